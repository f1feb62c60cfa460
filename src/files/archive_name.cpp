#include "files/archive_name.h"

#include "dos/text.h"

bool is_valid_archive_name(std::string_view name) {
  if (name.empty() || name[0] == '.') return false;
  for (char ch : name) {
    if (is_ascii_alnum(ch)) continue;
    if (std::string_view("_-!#&'()@^{}.").find(ch) == std::string_view::npos) return false;
  }
  return true;
}

std::optional<std::string> archive_file_path(const Settings& settings,
                                             std::string_view archive_name) {
  std::string path = settings.archive_dir;
  path += archive_name;
  if (path.size() > kMaxArchiveFile) return std::nullopt;
  return path;
}
