/*
 * Turns a path typed with either slash into a system path, one folder at a time, asking the system
 * only through Folders. The text is split into a root and components; each folder component is
 * then looked up under the prefix built so far, which grows by the name as stored, not as typed.
 * The resolvers differ in the last component: it must exist, may be missing, or is handed back
 * unmatched.
 */
#include "platform/path_walk.h"

#include "dos/ascii_case.h"

namespace platform::walk {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_dot_name(std::string_view name) { return name == "." || name == ".."; }

}  // namespace

std::optional<DosPath> parse_dos_path(const Folders& folders, std::string_view path) {
  DosPath parsed;
  size_t length = 0;
  if (!folders.take_root(path, &parsed.root, &length)) return std::nullopt;
  std::string current;
  // Empty pieces are dropped, so "a//b\" gives "a" and "b", and a trailing separator leaves no
  // trace in the result.
  for (char c : path.substr(length)) {
    if (is_separator(c)) {
      if (!current.empty()) parsed.components.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) parsed.components.push_back(current);
  return parsed;
}

std::optional<std::string> match_in_folder(const Folders& folders, const std::string& prefix,
                                           const std::string& component) {
  if (!folders.may_name(component)) return std::nullopt;
  if (auto stored = folders.stored_name(prefix, component)) return prefix + *stored;
  if (is_dot_name(component)) return std::nullopt;
  // The system's own lookup heeds case: the entries that differ only in
  // ASCII letter case, as DOS would have matched them.
  std::optional<std::string> best;
  folders.list(prefix, [&](std::string_view name) {
    // Keeping the smallest name makes the result independent of listing order: for "ab", stored
    // "Ab" beats "aB".
    if (ascii::equal_ignoring_case(name, component) && (!best || name < *best)) best = std::string(name);
  });
  if (!best) return std::nullopt;
  return prefix + *best;
}

std::optional<std::string> resolve_folder_prefix(const Folders& folders, const DosPath& path,
                                                 size_t count) {
  std::string prefix = path.root;
  // With root "/" and stored folders srv and doc, "SRV", "Doc" grow the prefix from "/" to "/srv/"
  // to "/srv/doc/".
  for (size_t i = 0; i < count && i < path.components.size(); ++i) {
    auto next = match_in_folder(folders, prefix, path.components[i]);
    if (!next) return std::nullopt;
    prefix = *next + folders.separator();
  }
  // A matched component may be a plain file, so the finished prefix is checked here; an empty one
  // is the working folder.
  if (!prefix.empty() && !folders.is_folder(prefix)) return std::nullopt;
  return prefix;
}

namespace {

// The folder of the parsed path's last component resolved, and that
// component.
std::optional<InFolder> folder_of_last(const Folders& folders, const DosPath& path) {
  // Without this test, size() - 1 below would wrap round.
  if (path.components.empty()) return std::nullopt;
  const size_t last = path.components.size() - 1;
  auto prefix = resolve_folder_prefix(folders, path, last);
  if (!prefix) return std::nullopt;
  return InFolder{*prefix, path.components[last]};
}

}  // namespace

std::optional<InFolder> resolve_folder_of(const Folders& folders, std::string_view path) {
  auto parsed = parse_dos_path(folders, path);
  if (!parsed) return std::nullopt;
  return folder_of_last(folders, *parsed);
}

std::optional<std::string> resolve_existing(const Folders& folders, std::string_view path) {
  auto parsed = parse_dos_path(folders, path);
  if (!parsed) return std::nullopt;
  if (parsed->components.empty()) {
    // "C:" alone is the drive's working folder, not its root: it names
    // nothing here.
    if (parsed->root.empty() || parsed->root.back() != folders.separator()) return std::nullopt;
    return resolve_folder_prefix(folders, *parsed, 0);
  }
  auto in_folder = folder_of_last(folders, *parsed);
  if (!in_folder) return std::nullopt;
  return match_in_folder(folders, in_folder->prefix, in_folder->name);
}

std::optional<std::string> resolve_for_create(const Folders& folders, std::string_view path) {
  auto parsed = parse_dos_path(folders, path);
  if (!parsed || parsed->components.empty()) return std::nullopt;
  const std::string& name = parsed->components.back();
  // Tested before the lookup: a name that match_in_folder refuses would otherwise be taken below
  // as merely missing, and "." could match a folder.
  if (is_dot_name(name) || !folders.may_name(name)) return std::nullopt;
  auto in_folder = folder_of_last(folders, *parsed);
  if (!in_folder) return std::nullopt;
  auto existing = match_in_folder(folders, in_folder->prefix, name);
  return existing ? *existing : in_folder->prefix + name;
}

std::optional<InFolder> resolve_pattern_folder(const Folders& folders, std::string_view pattern) {
  // Tested on the raw text, since parsing would turn "doc/" into the pattern "doc".
  if (pattern.empty() || is_separator(pattern.back())) return std::nullopt;
  return resolve_folder_of(folders, pattern);
}

}  // namespace platform::walk
