// The walk of a DOS-style path through the system's folders, written once
// for Linux and Windows: the path taken apart at "\" and "/", each component
// looked up in the folder before it, and the folder checked. What the two
// systems do differently (the roots a path may begin with, the separator,
// how one name is looked up and how a folder is listed) comes through
// Folders, which each system implements with its own calls and the tests
// fake. Not part of the platform interface: the files of both systems use
// it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::walk {

// What the walk asks of the system. Paths are system paths: the prefixes
// the walk builds, "" for the working folder, otherwise ending in a root
// or in separator().
class Folders {
 public:
  virtual ~Folders() = default;

  /// The root that the path begins with ("" for none, then relative to the
  /// working folder) and the number of its bytes that root takes; false when
  /// the path can name nothing on this system at all.
  virtual bool take_root(std::string_view path, std::string* root, size_t* length) const = 0;

  /// The separator put after each folder of a prefix.
  virtual char separator() const = 0;

  /// False for a component that no stored name can hold and that the
  /// system's own lookup would take for something else (a pattern).
  virtual bool may_name(std::string_view component) const = 0;

  /// The name, as the folder at prefix stores it, of the entry that the
  /// system itself takes the component to name (links not followed), or
  /// nullopt when it finds none. "." and ".." included.
  virtual std::optional<std::string> stored_name(const std::string& prefix,
                                                 const std::string& component) const = 0;

  /// Calls `each` with the name of every entry of the folder at prefix;
  /// none when it cannot be listed. A system whose own lookup ignores
  /// letter case already lists none: there is nothing more to find.
  virtual void list(const std::string& prefix,
                    const std::function<void(std::string_view name)>& each) const = 0;

  /// True when the system path names an existing folder (links followed).
  virtual bool is_folder(const std::string& path) const = 0;
};

// A DOS-style path taken apart: the root it begins at ("" for the working
// folder) and its non-empty components.
struct DosPath {
  std::string root;
  std::vector<std::string> components;
};

// nullopt when the system says the path can name nothing (a drive on
// Linux).
std::optional<DosPath> parse_dos_path(const Folders& folders, std::string_view path);

// The entry of the folder at prefix that the component names, as prefix and
// its stored name: the one the system itself finds; else, where its lookup
// heeds letter case, the entries that differ from the component only in
// ASCII letter case, the first in byte order. "." and ".." keep their
// meaning and are never matched by case.
std::optional<std::string> match_in_folder(const Folders& folders, const std::string& prefix,
                                           const std::string& component);

// The first `count` components resolved to a folder prefix (the root, and
// each folder followed by the separator), or nullopt when one of them is
// missing or the prefix is no folder.
std::optional<std::string> resolve_folder_prefix(const Folders& folders, const DosPath& path,
                                                 size_t count);

// The prefix of a path's folder and its last component as given.
struct InFolder {
  std::string prefix;
  std::string name;
};

// The folder of the path's last component resolved; nullopt when the path
// names nothing, has no component, or its folder does not exist.
std::optional<InFolder> resolve_folder_of(const Folders& folders, std::string_view path);

// The system path of the existing entry that the DOS-style path names (a
// root alone names itself when it ends in the separator), or nullopt.
std::optional<std::string> resolve_existing(const Folders& folders, std::string_view path);

// The system path under which the file the DOS-style path names is created
// or replaced: the existing entry it matches, or else its folder and the
// last component as given. nullopt when its folder does not exist, or when
// that component is "." or "..", or no name the system can store.
std::optional<std::string> resolve_for_create(const Folders& folders, std::string_view path);

// The folder of a pattern, whose last component may hold wildcards, and
// that component; nullopt when the pattern ends in a separator (it names a
// folder, never files) or its folder does not exist.
std::optional<InFolder> resolve_pattern_folder(const Folders& folders, std::string_view pattern);

}  // namespace platform::walk
