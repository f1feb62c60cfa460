// The walk of DOS-style paths against a folder tree in memory: the rules
// that both systems share, with what each system answers faked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/path_walk.h"

namespace {

using platform::walk::Folders;

// A tree of folders and files kept by absolute name ("/work/Sub/x"), the
// working folder being /work. As Linux: a path may begin at "/" but never
// at a drive, and names are looked up as given. As Windows (windows_like):
// "C:\" is the root and "C:" the working folder, "\" separates, "*", "?"
// and '"' name nothing, and the lookup ignores case itself, answering with
// the stored spelling. Every lookup and listing is recorded.
class FakeFolders : public Folders {
 public:
  explicit FakeFolders(bool windows_like = false) : windows_like_(windows_like) {
    entries_["/"] = {true, true};
    entries_["/work"] = {true, true};
  }

  // Not listable: the folder can be searched for a name but not listed.
  void add_folder(const std::string& path, bool listable = true) { entries_[path] = {true, listable}; }
  void add_file(const std::string& path) { entries_[path] = {false, false}; }

  bool take_root(std::string_view path, std::string* root, size_t* length) const override {
    const bool drive = path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
    if (!windows_like_) {
      if (drive) return false;
      const bool absolute = !path.empty() && is_separator(path[0]);
      *root = absolute ? "/" : "";
      *length = absolute ? 1 : 0;
      return true;
    }
    *root = "";
    *length = 0;
    if (drive) {
      *root = "C:";
      *length = 2;
      if (path.size() > 2 && is_separator(path[2])) {
        *root += '\\';
        *length = 3;
      }
    }
    return true;
  }

  char separator() const override { return windows_like_ ? '\\' : '/'; }

  bool may_name(std::string_view component) const override {
    return !windows_like_ || component.find_first_of("*?\"") == std::string_view::npos;
  }

  std::optional<std::string> stored_name(const std::string& prefix, const std::string& component) const override {
    lookups.push_back(prefix + component);
    auto folder = entry_of(prefix);
    if (!folder || !entries_.at(*folder).folder) return std::nullopt;
    if (component == "." || component == "..") {
      if (!entry_of(prefix + component)) return std::nullopt;
      return component;
    }
    const std::string base = *folder == "/" ? "/" : *folder + "/";
    if (entries_.count(base + component)) return component;
    if (!windows_like_) return std::nullopt;
    for (const auto& [path, entry] : entries_) {
      if (path.size() <= base.size() || path.compare(0, base.size(), base) != 0) continue;
      const std::string name = path.substr(base.size());
      if (name.find('/') == std::string::npos && same_ascii(name, component)) return name;
    }
    return std::nullopt;
  }

  void list(const std::string& prefix, const std::function<void(std::string_view)>& each) const override {
    ++listings;
    if (windows_like_) return;  // the lookup has ignored case already
    auto folder = entry_of(prefix);
    if (!folder || !entries_.at(*folder).folder || !entries_.at(*folder).listable) return;
    const std::string base = *folder == "/" ? "/" : *folder + "/";
    each(".");
    each("..");
    for (const auto& [path, entry] : entries_) {
      if (path.size() <= base.size() || path.compare(0, base.size(), base) != 0) continue;
      const std::string name = path.substr(base.size());
      if (name.find('/') == std::string::npos) each(name);
    }
  }

  bool is_folder(const std::string& path) const override {
    auto entry = entry_of(path);
    return entry && entries_.at(*entry).folder;
  }

  mutable std::vector<std::string> lookups;
  mutable int listings = 0;

 private:
  struct Entry {
    bool folder;
    bool listable;
  };

  static bool is_separator(char c) { return c == '/' || c == '\\'; }

  static bool same_ascii(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
        return false;
    return true;
  }

  // The absolute name of the entry that a system path names, as the system
  // would find it: each component but the last must be an existing folder
  // (a file has no "..": ENOTDIR); nullopt when there is none.
  std::optional<std::string> entry_of(std::string path) const {
    std::vector<std::string> parts;
    if (windows_like_ && path.rfind("C:\\", 0) == 0) {
      path = path.substr(3);
    } else if (windows_like_ && path.rfind("C:", 0) == 0) {
      path = "/work/" + path.substr(2);
    } else if (path.empty() || !is_separator(path[0])) {
      path = "/work/" + path;
    }
    std::string current;
    std::string at = "/";
    auto step = [&](const std::string& part) -> bool {
      if (!entries_.at(at).folder) return false;
      if (part == ".") return true;
      if (part == "..") {
        at = at == "/" ? "/" : at.substr(0, std::max<size_t>(1, at.rfind('/')));
        return true;
      }
      const std::string next = at == "/" ? "/" + part : at + "/" + part;
      // Windows' file system ignores case; Linux's does not.
      for (const auto& [name, entry] : entries_) {
        if (windows_like_ ? same_ascii(name, next) : name == next) {
          at = name;
          return true;
        }
      }
      return false;
    };
    for (char c : path + "/") {
      if (!is_separator(c)) {
        current += c;
        continue;
      }
      if (!current.empty() && !step(current)) return std::nullopt;
      current.clear();
    }
    // A trailing separator names a folder only.
    if (!path.empty() && is_separator(path.back()) && !entries_.at(at).folder) return std::nullopt;
    return at;
  }

  bool windows_like_;
  std::map<std::string, Entry> entries_;
};

// The tree of the Linux-like cases.
void plant(FakeFolders* folders) {
  folders->add_file("/work/README.TXT");
  folders->add_file("/work/abc");
  folders->add_file("/work/ABC");
  folders->add_file("/work/Abc");
  folders->add_folder("/work/Comunica");
  folders->add_file("/work/Comunica/prgpack.doc");
  folders->add_folder("/work/Sub");
  folders->add_file("/work/FILE.TXT");
  folders->add_folder("/work/Search", /*listable=*/false);  // x without r
  folders->add_file("/work/Search/Secret.txt");
  folders->add_file("/work/caf\xc3\xa9");  // UTF-8: e with an acute accent
  folders->add_file("/work/a*b");
  folders->add_folder("/Top");
  folders->add_file("/Top/x.txt");
}

struct Case {
  const char* path;
  std::optional<std::string> existing;  // resolve_existing
  std::optional<std::string> create;    // resolve_for_create
};

TEST(PathWalk, ResolvesAsDosWithoutRegardToAsciiCase) {
  const Case cases[] = {
      // The stored spelling comes back, whatever the case typed.
      {"readme.txt", "README.TXT", "README.TXT"},
      {"COMUNICA\\PRGPACK.DOC", "Comunica/prgpack.doc", "Comunica/prgpack.doc"},
      {"comunica//\\prgpack.doc", "Comunica/prgpack.doc", "Comunica/prgpack.doc"},
      // Names that differ only in case: the exact one wins (though it sorts
      // last), then the first in byte order.
      {"abc", "abc", "abc"},
      {"aBc", "ABC", "ABC"},
      {"Abc", "Abc", "Abc"},
      // A new file keeps the spelling given; its folder the stored one.
      {"new.TXT", std::nullopt, "new.TXT"},
      {"comunica\\New.Doc", std::nullopt, "Comunica/New.Doc"},
      // A folder that is missing, or a file where a folder is expected.
      {"NOWHERE/PRGPACK.DOC", std::nullopt, std::nullopt},
      {"FILE.TXT/X", std::nullopt, std::nullopt},
      {"FILE.TXT/../README.TXT", std::nullopt, std::nullopt},
      // "." and ".." keep their meaning, and no file is made under either.
      {"SUB\\..\\sub\\x", std::nullopt, "Sub/../Sub/x"},
      {"sub/./../README.TXT", "Sub/./../README.TXT", "Sub/./../README.TXT"},
      {"..", "..", std::nullopt},
      {"SUB/.", "Sub/.", std::nullopt},
      // Only ASCII letters have a case: "É" is no "é".
      {"CAF\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"CAF\xc3\x89", std::nullopt, "CAF\xc3\x89"},
      // "*" and "?" are bytes of a name like any other here.
      {"A*B", "a*b", "a*b"},
      // A folder that may be searched but not listed: only the exact name.
      {"SEARCH/Secret.txt", "Search/Secret.txt", "Search/Secret.txt"},
      {"SEARCH/SECRET.TXT", std::nullopt, "Search/SECRET.TXT"},
      // From the root.
      {"\\TOP\\X.TXT", "/Top/x.txt", "/Top/x.txt"},
      {"/", "/", std::nullopt},
      {"\\\\", "/", std::nullopt},
      // A drive names nothing; an empty path neither.
      {"X:README.TXT", std::nullopt, std::nullopt},
      {"c:\\README.TXT", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  FakeFolders folders;
  plant(&folders);
  for (const Case& c : cases) {
    EXPECT_EQ(platform::walk::resolve_existing(folders, c.path), c.existing) << "existing: " << c.path;
    EXPECT_EQ(platform::walk::resolve_for_create(folders, c.path), c.create) << "create: " << c.path;
  }
}

TEST(PathWalk, AnExactNameIsNeverLookedForInAListing) {
  FakeFolders folders;
  plant(&folders);
  EXPECT_EQ(platform::walk::resolve_existing(folders, "Comunica/prgpack.doc"), "Comunica/prgpack.doc");
  EXPECT_EQ(folders.listings, 0);
  // ".." that is not there is not matched by case either.
  EXPECT_EQ(platform::walk::match_in_folder(folders, "FILE.TXT/", ".."), std::nullopt);
  EXPECT_EQ(folders.listings, 0);
}

TEST(PathWalk, PatternFolder) {
  const struct {
    const char* pattern;
    std::optional<std::string> prefix;  // nullopt: no folder to search
    const char* name;
  } cases[] = {
      {"COMUNICA\\*.DOC", "Comunica/", "*.DOC"},
      {"*.*", "", "*.*"},
      {"\\top\\*", "/Top/", "*"},
      {"COMUNICA\\", std::nullopt, ""},  // a folder, never files
      {"COMUNICA/", std::nullopt, ""},
      {"NOWHERE/*.*", std::nullopt, ""},
      {"FILE.TXT/*.*", std::nullopt, ""},
      {"C:\\COMUNICA\\*.*", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  FakeFolders folders;
  plant(&folders);
  for (const auto& c : cases) {
    auto found = platform::walk::resolve_pattern_folder(folders, c.pattern);
    ASSERT_EQ(found.has_value(), c.prefix.has_value()) << c.pattern;
    if (!found) continue;
    EXPECT_EQ(found->prefix, *c.prefix) << c.pattern;
    EXPECT_EQ(found->name, c.name) << c.pattern;
  }
}

// A system whose own lookup ignores case and knows drives (Windows).
TEST(PathWalk, WhereTheSystemIgnoresCaseItself) {
  FakeFolders folders(/*windows_like=*/true);
  folders.add_file("/work/README.TXT");
  folders.add_folder("/work/Comunica");
  folders.add_file("/work/Comunica/PrgPack.doc");
  folders.add_folder("/Top");
  folders.add_file("/Top/x.txt");
  const Case cases[] = {
      {"readme.txt", "README.TXT", "README.TXT"},
      {"comunica/prgpack.DOC", "Comunica\\PrgPack.doc", "Comunica\\PrgPack.doc"},
      {"c:\\TOP\\X.TXT", "C:\\Top\\x.txt", "C:\\Top\\x.txt"},
      {"C:readme.txt", "C:README.TXT", "C:README.TXT"},
      {"c:\\", "C:\\", std::nullopt},
      // "C:" alone is the drive's working folder, not a root of its own.
      {"C:", std::nullopt, std::nullopt},
      // What the system would take for a pattern names nothing.
      {"READ*.TXT", std::nullopt, std::nullopt},
      {"README.TX?", std::nullopt, std::nullopt},
      {"COMUNICA\\\"PRGPACK\".DOC", std::nullopt, std::nullopt},
      {"C*\\README.TXT", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::walk::resolve_existing(folders, c.path), c.existing) << "existing: " << c.path;
    EXPECT_EQ(platform::walk::resolve_for_create(folders, c.path), c.create) << "create: " << c.path;
  }
  for (const std::string& looked_up : folders.lookups)
    EXPECT_EQ(looked_up.find_first_of("*?\""), std::string::npos) << looked_up;
}

}  // namespace
