// Standard output and the start of a child program on Linux.
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/posix/common_posix.h"
#include "platform/program.h"

extern char** environ;

namespace platform {

using posix::is_regular;

Status write_stdout(std::string_view bytes) { return posix::write_all(1, bytes); }

std::optional<std::string> find_program(std::string_view name) {
  // The running program's own folder, as the system knows it (links
  // resolved), whatever its argv[0] says.
  std::string own_folder;
  char self[4096];
  ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length > 0) {
    std::string program(self, static_cast<size_t>(length));
    size_t slash = program.rfind('/');
    if (slash != std::string::npos) own_folder = program.substr(0, slash + 1);
  }
  return find_program_as(name, own_folder);
}

std::optional<std::string> find_program_as(std::string_view name, const std::string& own_folder) {
  std::vector<std::string> folders = {""};
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    for (;;) {
      size_t colon = rest.find(':');
      std::string entry(rest.substr(0, colon));
      folders.push_back(entry.empty() || entry.back() == '/' ? entry : entry + "/");
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (!own_folder.empty()) folders.push_back(own_folder.back() == '/' ? own_folder : own_folder + "/");
  const std::string base(name);
  for (const std::string& folder : folders) {
    for (const char* extension : {"", ".COM", ".EXE"}) {
      auto hit = walk::match_in_folder(posix::folders(), folder, base + extension);
      if (hit && is_regular(*hit)) return folder.empty() ? "./" + *hit : *hit;
    }
  }
  return std::nullopt;
}

RunResult run_program(const std::string& path,
                      const std::vector<std::string>& argv) {
  std::vector<char*> args = posix::argv_pointers(argv);
  pid_t pid;
  if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, args.data(), environ) != 0)
    return {RunResult::kNotStarted, 0};
  return posix::wait_for(pid);
}

RunResult run_program_with_secret(const std::string& path, std::vector<std::string> argv,
                                  std::string_view secret, const FolderLock* shared_lock) {
  if (secret.size() > kMaxSecret) return {RunResult::kNotStarted, 0};
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {RunResult::kNotStarted, 0};
  // The pipe holds the whole secret (PIPE_BUF is at least 4096 bytes): it
  // is written and its end closed before the child starts, which then reads
  // it to its end.
  bool written = posix::write_all(pipe_fds[1], secret).ok();
  ::close(pipe_fds[1]);
  // Only the read end goes to the child; this program starts no other child
  // meanwhile, and has no other thread.
  if (!written || ::fcntl(pipe_fds[0], F_SETFD, 0) != 0) {
    ::close(pipe_fds[0]);
    return {RunResult::kNotStarted, 0};
  }
  argv.push_back(std::to_string(pipe_fds[0]));
  std::vector<char*> args = posix::argv_pointers(argv);
  // An flock belongs to the open file, which the child then shares: it is
  // released when the last of the two descriptors closes.
  const int lock_fd = shared_lock && shared_lock->held() ? static_cast<int>(shared_lock->native_handle()) : -1;
  if (lock_fd >= 0 && ::fcntl(lock_fd, F_SETFD, 0) != 0) {
    ::close(pipe_fds[0]);
    return {RunResult::kNotStarted, 0};
  }
  pid_t pid;
  const int spawned = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, args.data(), environ);
  if (lock_fd >= 0) ::fcntl(lock_fd, F_SETFD, FD_CLOEXEC);
  ::close(pipe_fds[0]);
  if (spawned != 0) return {RunResult::kNotStarted, 0};
  return posix::wait_for(pid);
}

std::optional<CommandLine> unsplit_command_line() { return std::nullopt; }

}  // namespace platform
