// The stand-in host's services on Linux.
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <grp.h>
#include <pwd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "dos/cp437.h"
#include "platform/host.h"
#include "platform/posix/common_posix.h"

extern char** environ;

namespace platform {

using group_t = struct group;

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

Status enter_folder(const std::string& system_path) {
  if (::chdir(system_path.c_str()) != 0) return posix::status_for(errno);
  return {};
}

bool system_is_folder(const std::string& system_path) {
  struct stat st;
  return ::stat(system_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool same_entry(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

std::optional<bool> readable_by_others(const std::string& system_path) {
  struct stat st;
  if (::stat(system_path.c_str(), &st) != 0) return std::nullopt;
  return (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

Status check_writable_folder(const std::string& system_path) {
  // The permission as the system grants it to this user, without creating
  // anything.
  if (::access(system_path.c_str(), W_OK | X_OK) != 0) return posix::status_for(errno);
  return {};
}

std::optional<uint64_t> free_bytes(const std::string& system_path) {
  struct statvfs fs;
  if (::statvfs(system_path.c_str(), &fs) != 0) return std::nullopt;
  return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
}

std::optional<EntryMode> entry_mode(const std::string& system_path, bool follow_link) {
  struct stat st;
  if ((follow_link ? ::stat(system_path.c_str(), &st) : ::lstat(system_path.c_str(), &st)) != 0)
    return std::nullopt;
  EntryMode mode;
  mode.bits = st.st_mode & 07777;
  mode.owner = st.st_uid;
  mode.group = st.st_gid;
  mode.folder = S_ISDIR(st.st_mode);
  mode.regular = S_ISREG(st.st_mode);
  mode.link = S_ISLNK(st.st_mode);
  return mode;
}

std::optional<std::pair<uint64_t, uint64_t>> entry_identity(const std::string& system_path) {
  struct stat st;
  if (::stat(system_path.c_str(), &st) != 0) return std::nullopt;
  return std::make_pair(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
}

namespace {

UserAccount account_of(const passwd& entry) {
  return {static_cast<unsigned>(entry.pw_uid), static_cast<unsigned>(entry.pw_gid), entry.pw_name};
}

}  // namespace

std::optional<UserAccount> user_named(const std::string& name) {
  const passwd* entry = ::getpwnam(name.c_str());
  if (!entry) return std::nullopt;
  return account_of(*entry);
}

std::optional<UserAccount> user_with_id(unsigned id) {
  const passwd* entry = ::getpwuid(id);
  if (!entry) return std::nullopt;
  return account_of(*entry);
}

std::optional<unsigned> current_user() { return ::geteuid(); }

bool group_has_others(unsigned group, unsigned user) {
  const std::optional<UserAccount> self = user_with_id(user);
  if (const group_t* entry = ::getgrgid(group)) {
    for (char** member = entry->gr_mem; *member; ++member) {
      if (std::string(*member) != "root" && (!self || self->name != *member)) return true;
    }
  }
  ::setpwent();
  bool others = false;
  while (const passwd* entry = ::getpwent()) {
    if (entry->pw_gid == group && entry->pw_uid != user && entry->pw_uid != 0) {
      others = true;
      break;
    }
  }
  ::endpwent();
  return others;
}

std::string group_name(unsigned group) {
  const group_t* entry = ::getgrgid(group);
  return entry ? entry->gr_name : std::to_string(group);
}

Status become_user(const UserAccount& user) {
  // The groups first: once the id is the user's, they can no longer change.
  if (::initgroups(user.name.c_str(), user.group) != 0 || ::setgid(user.group) != 0 ||
      ::setuid(user.id) != 0)
    return posix::status_for(errno);
  return {};
}

std::vector<RunningProcess> processes_named(const std::string& program_name) {
  std::vector<RunningProcess> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (struct dirent* entry = ::readdir(proc)) {
    std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string at = "/proc/" + pid;
    std::ifstream status(at + "/status");
    std::string line, name;
    while (std::getline(status, line)) {
      if (line.rfind("Name:", 0) == 0) name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.rfind("Uid:", 0) != 0 || name != program_name) continue;
      RunningProcess process;
      process.pid = static_cast<unsigned>(std::stoul(pid));
      // The effective id, the second of the four.
      std::istringstream ids(line.substr(4));
      unsigned real = 0, effective = 0;
      ids >> real >> effective;
      process.user = ids ? effective : real;
      process.root = at + "/root";
      std::ifstream environment(at + "/environ", std::ios::binary);
      if (environment) {
        std::vector<std::string> variables;
        std::string variable;
        while (std::getline(environment, variable, '\0')) variables.push_back(variable);
        if (!environment.bad()) process.environment = variables;
      }
      found.push_back(process);
      break;
    }
  }
  ::closedir(proc);
  std::sort(found.begin(), found.end(),
            [](const RunningProcess& a, const RunningProcess& b) { return a.pid < b.pid; });
  return found;
}

std::string native_line_ends(std::string_view text) { return std::string(text); }

void write_terminal_text(std::string_view cp437) { posix::write_all(1, cp437_text_to_utf8(cp437)); }

}  // namespace platform
