#include "files/archive_name.h"

#include "dos/text.h"
#include "platform/files.h"

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

bool is_valid_archive_name(std::string_view name) {
  if (name.empty() || name[0] == '.') return false;
  for (char ch : name) {
    if (is_ascii_alnum(ch)) continue;
    if (std::string_view("_-!#&'()@^{}.").find(ch) == std::string_view::npos) return false;
  }
  return true;
}

std::string archive_dir_in_use(const Settings& settings) {
  const std::string dir =
      settings.utf8 ? platform::path_from_utf8(settings.archive_dir) : settings.archive_dir;
  if (dir.empty() || is_separator(dir.back()) || dir.back() == ':') return dir;
  if (!platform::dos_is_folder(dir)) return dir;
  const size_t last = dir.find_last_of("/\\");
  return dir + (last == std::string::npos ? platform::native_separator() : dir[last]);
}

std::optional<std::string> archive_file_path(const Settings& settings,
                                             std::string_view archive_name) {
  std::string path = archive_dir_in_use(settings);
  path += archive_name;
  if (path.size() > kMaxArchiveFile) return std::nullopt;
  return path;
}

std::optional<std::string> missing_archive_folder(std::string_view archive_file) {
  if (platform::resolve_for_create(archive_file)) return std::nullopt;
  size_t last = archive_file.find_last_of("/\\");
  if (last == std::string_view::npos && archive_file.size() >= 2 && archive_file[1] == ':') last = 1;
  return std::string(last == std::string_view::npos ? archive_file : archive_file.substr(0, last + 1));
}
