// The stand-in host's services on Linux.
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/cp437.h"
#include "platform/host.h"
#include "platform/posix/common_posix.h"

extern char** environ;

namespace platform {

RunResult run_captured(const std::string& path, const std::vector<std::string>& argv,
                       const std::string& folder, std::string* output) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {RunResult::kNotStarted, 0};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::vector<char*> args = posix::argv_pointers(argv);
  pid_t pid;
  int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return {RunResult::kNotStarted, 0};
  }
  output->clear();
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output->append(buffer, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  return posix::wait_for(pid);
}

bool programs_split_their_command_line() { return false; }

RunResult run_captured_line(const std::string&, const std::string&, const std::string&, std::string*) {
  return {RunResult::kNotStarted, 0};
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

std::optional<std::string> absolute_path(const std::string& system_path) {
  char* resolved = ::realpath(system_path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string result = resolved;
  std::free(resolved);
  return result;
}

Status make_folder(const std::string& system_path) {
  std::string partial;
  for (size_t i = 0; i <= system_path.size(); ++i) {
    if (i == system_path.size() || (system_path[i] == '/' && i > 0)) {
      partial = system_path.substr(0, i);
      if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return posix::status_for(errno);
    }
  }
  struct stat st;
  if (::stat(system_path.c_str(), &st) != 0) return posix::status_for(errno);
  if (!S_ISDIR(st.st_mode)) return posix::status_for(ENOTDIR);
  return {};
}

std::string native_line_ends(std::string_view text) { return std::string(text); }

void write_terminal_text(std::string_view cp437) { posix::write_all(1, cp437_text_to_utf8(cp437)); }

}  // namespace platform
