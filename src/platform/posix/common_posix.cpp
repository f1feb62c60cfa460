#include "platform/posix/common_posix.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "dos/ascii_case.h"

namespace platform::posix {

Status status_for(int error_number) {
  return {error_number == ENOENT ? Status::kNotFound : Status::kError, std::strerror(error_number)};
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return status_for(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

bool is_regular(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

const char* folder_for_listing(const std::string& prefix) {
  return prefix.empty() ? "." : prefix.c_str();
}

namespace {

class LinuxFolders : public walk::Folders {
 public:
  bool take_root(std::string_view path, std::string* root, size_t* length) const override {
    if (path.size() >= 2 && path[1] == ':' && ascii::is_letter(path[0]))
      return false;  // a drive has no meaning here
    const bool absolute = !path.empty() && (path[0] == '/' || path[0] == '\\');
    *root = absolute ? "/" : "";
    *length = absolute ? 1 : 0;
    return true;
  }

  char separator() const override { return '/'; }

  // Every byte but the separators and NUL can be stored in a name; "*" and
  // "?" are letters like any other to lstat.
  bool may_name(std::string_view) const override { return true; }

  std::optional<std::string> stored_name(const std::string& prefix,
                                         const std::string& component) const override {
    struct stat st;
    if (::lstat((prefix + component).c_str(), &st) != 0) return std::nullopt;
    return component;
  }

  void list(const std::string& prefix, const std::function<void(std::string_view)>& each) const override {
    DIR* dir = ::opendir(folder_for_listing(prefix));
    if (!dir) return;
    while (dirent* entry = ::readdir(dir)) each(entry->d_name);
    ::closedir(dir);
  }

  bool is_folder(const std::string& path) const override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
};

}  // namespace

const walk::Folders& folders() {
  static const LinuxFolders linux_folders;
  return linux_folders;
}

void remove_stale_files(const std::string& folder, std::string_view prefix, size_t length,
                        std::string_view alphabet) {
  DIR* dir = ::opendir(folder_for_listing(folder));
  if (!dir) return;
  const time_t now = ::time(nullptr);
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name.size() != prefix.size() + length || name.substr(0, prefix.size()) != prefix) continue;
    if (name.substr(prefix.size()).find_first_not_of(alphabet) != std::string_view::npos) continue;
    const std::string path = folder + std::string(name);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_mtime > now - 60) continue;
    ::unlink(path.c_str());
  }
  ::closedir(dir);
}

std::vector<char*> argv_pointers(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  return args;
}

RunResult wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {RunResult::kNotStarted, 0};
  }
  if (WIFSIGNALED(status)) return {RunResult::kKilled, WTERMSIG(status)};
  return {RunResult::kExited, WEXITSTATUS(status)};
}

}  // namespace platform::posix
