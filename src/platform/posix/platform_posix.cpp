// Linux implementation of platform.h.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/dos_pattern.h"
#include "platform/platform.h"

extern char** environ;

namespace platform {
namespace {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// A DOS-style path taken apart: whether it starts at the root, and its
// non-empty components.
struct DosPath {
  bool absolute = false;
  std::vector<std::string> components;
};

std::optional<DosPath> parse_dos_path(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
    return std::nullopt;  // a drive has no meaning here
  DosPath parsed;
  parsed.absolute = !path.empty() && (path[0] == '/' || path[0] == '\\');
  std::string current;
  for (char c : path) {
    if (c == '/' || c == '\\') {
      if (!current.empty()) parsed.components.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) parsed.components.push_back(current);
  return parsed;
}

// The folder prefix as a system path to open: "" stands for the working
// directory.
const char* folder_for_listing(const std::string& prefix) {
  return prefix.empty() ? "." : prefix.c_str();
}

// The entry of the folder at prefix that the component names, matched
// without regard to case: an exact match wins, then the first in byte order.
std::optional<std::string> match_in_folder(const std::string& prefix,
                                           const std::string& component) {
  struct stat st;
  std::string exact = prefix + component;
  if (::lstat(exact.c_str(), &st) == 0) return exact;
  if (component == "." || component == "..") return std::nullopt;
  DIR* dir = ::opendir(folder_for_listing(prefix));
  if (!dir) return std::nullopt;
  std::optional<std::string> best;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (!ascii_equal_ignoring_case(name, component)) continue;
    if (!best || name < *best) best = std::string(name);
  }
  ::closedir(dir);
  if (!best) return std::nullopt;
  return prefix + *best;
}

// Resolves the first `count` components to a folder prefix ("" for the
// working directory, otherwise ending in "/").
std::optional<std::string> resolve_folder_prefix(const DosPath& path,
                                                 size_t count) {
  std::string prefix = path.absolute ? "/" : "";
  for (size_t i = 0; i < count; ++i) {
    auto next = match_in_folder(prefix, path.components[i]);
    if (!next) return std::nullopt;
    prefix = *next + "/";
  }
  struct stat st;
  if (!prefix.empty() && (::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
    return std::nullopt;
  return prefix;
}

bool is_regular(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool write_to(const std::string& path, int flags, std::string_view bytes) {
  int fd = ::open(path.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = write_all(fd, bytes);
  if (::close(fd) != 0) ok = false;
  return ok;
}

// The argv of a child as posix_spawn takes it: pointers into the strings.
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

}  // namespace

bool write_stdout(std::string_view bytes) { return write_all(1, bytes); }

std::optional<std::string> resolve_existing(std::string_view path) {
  auto parsed = parse_dos_path(path);
  if (!parsed || (path.empty())) return std::nullopt;
  if (parsed->components.empty()) return parsed->absolute ? std::optional<std::string>("/") : std::nullopt;
  size_t last = parsed->components.size() - 1;
  auto prefix = resolve_folder_prefix(*parsed, last);
  if (!prefix) return std::nullopt;
  return match_in_folder(*prefix, parsed->components[last]);
}

std::optional<std::string> resolve_for_create(std::string_view path) {
  auto parsed = parse_dos_path(path);
  if (!parsed || parsed->components.empty()) return std::nullopt;
  size_t last = parsed->components.size() - 1;
  const std::string& name = parsed->components[last];
  if (name == "." || name == "..") return std::nullopt;
  auto prefix = resolve_folder_prefix(*parsed, last);
  if (!prefix) return std::nullopt;
  auto existing = match_in_folder(*prefix, name);
  return existing ? *existing : *prefix + name;
}

ReadStatus read_file(std::string_view path, std::string* content) {
  auto resolved = resolve_existing(path);
  if (!resolved) return ReadStatus::kNotFound;
  int fd = ::open(resolved->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReadStatus::kNotFound : ReadStatus::kError;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return ReadStatus::kError;
  }
  content->clear();
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return ReadStatus::kError;
    }
    if (n == 0) break;
    content->append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return ReadStatus::kOk;
}

bool append_file(std::string_view path, std::string_view bytes) {
  auto resolved = resolve_for_create(path);
  return resolved && write_to(*resolved, O_APPEND, bytes);
}

bool replace_file(std::string_view path, std::string_view bytes) {
  auto resolved = resolve_for_create(path);
  return resolved && write_to(*resolved, O_TRUNC, bytes);
}

bool delete_file(std::string_view path) {
  auto resolved = resolve_existing(path);
  return resolved && ::unlink(resolved->c_str()) == 0;
}

bool is_regular_file(std::string_view path) {
  auto resolved = resolve_existing(path);
  return resolved && is_regular(*resolved);
}

std::vector<FoundFile> find_ordinary_files(std::string_view pattern) {
  std::vector<FoundFile> found;
  auto parsed = parse_dos_path(pattern);
  if (!parsed || parsed->components.empty()) return found;
  size_t last = parsed->components.size() - 1;
  // A trailing separator names a folder, never files.
  char tail = pattern.back();
  if (tail == '/' || tail == '\\') return found;
  auto prefix = resolve_folder_prefix(*parsed, last);
  if (!prefix) return found;
  const std::string& name_pattern = parsed->components[last];
  DIR* dir = ::opendir(folder_for_listing(*prefix));
  if (!dir) return found;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;
    if (!dos_name_matches(name_pattern, name)) continue;
    std::string path = *prefix + name;
    if (is_regular(path)) found.push_back({path, name});
  }
  ::closedir(dir);
  std::sort(found.begin(), found.end(),
            [](const FoundFile& a, const FoundFile& b) { return a.name < b.name; });
  return found;
}

std::optional<std::string> find_program(std::string_view name) {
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
  const std::string base(name);
  for (const std::string& folder : folders) {
    for (const char* extension : {"", ".COM", ".EXE"}) {
      auto hit = match_in_folder(folder, base + extension);
      if (hit && is_regular(*hit)) return folder.empty() ? "./" + *hit : *hit;
    }
  }
  return std::nullopt;
}

RunResult run_program(const std::string& path,
                      const std::vector<std::string>& argv) {
  std::vector<char*> args = argv_pointers(argv);
  pid_t pid;
  if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, args.data(), environ) != 0)
    return {RunResult::kNotStarted, 0};
  return wait_for(pid);
}

}  // namespace platform

// Services of the archiver: file information, ranged reads, the atomic
// archive file.
#include <csignal>
#include <sched.h>

namespace platform {

std::optional<FileInfo> file_info(const std::string& system_path) {
  struct stat st;
  if (::stat(system_path.c_str(), &st) != 0) return std::nullopt;
  return FileInfo{static_cast<uint64_t>(st.st_size), static_cast<int64_t>(st.st_mtime)};
}

bool read_range(const std::string& system_path, uint64_t offset, size_t length,
                std::string* out) {
  int fd = ::open(system_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out->resize(length);
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, out->data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int saved = errno;
      ::close(fd);
      errno = saved;
      return false;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  out->resize(done);
  ::close(fd);
  return true;
}

unsigned processor_count() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

namespace {

// The temporary file to remove when a signal ends the process. A fixed
// buffer: the handler may only touch what needs no allocation.
char pending_temp[4096];

void remove_pending_temp(int signal_number) {
  if (pending_temp[0]) ::unlink(pending_temp);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

}  // namespace

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
  pending_temp[0] = '\0';
}

bool AtomicFile::fail() {
  error_ = std::strerror(errno);
  return false;
}

bool AtomicFile::open(const std::string& final_path) {
  final_path_ = final_path;
  size_t slash = final_path.rfind('/');
  std::string folder = slash == std::string::npos ? "" : final_path.substr(0, slash + 1);
  std::string name = folder + ".oldzip-XXXXXX";
  if (name.size() >= sizeof pending_temp) {
    errno = ENAMETOOLONG;
    return fail();
  }
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) return fail();
  temp_path_ = name;
  std::memcpy(pending_temp, name.c_str(), name.size() + 1);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, remove_pending_temp);
  return true;
}

bool AtomicFile::write(std::string_view bytes) {
  if (!write_at(position_, bytes)) return false;
  position_ += bytes.size();
  return true;
}

bool AtomicFile::write_at(uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail();
    bytes.remove_prefix(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool AtomicFile::truncate_to(uint64_t offset) {
  if (::ftruncate(fd_, static_cast<off_t>(offset)) != 0) return fail();
  position_ = offset;
  return true;
}

bool AtomicFile::commit() {
  // The archive replaces an earlier one with ordinary permissions.
  mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd_, 0666 & ~mask) != 0 || ::fsync(fd_) != 0) return fail();
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fail();
  if (::rename(temp_path_.c_str(), final_path_.c_str()) != 0) return fail();
  temp_path_.clear();
  pending_temp[0] = '\0';
  return true;
}

}  // namespace platform

// Services of the stand-in host.
#include <sys/types.h>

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
  std::vector<char*> args = argv_pointers(argv);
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
  return wait_for(pid);
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

std::optional<std::string> absolute_path(const std::string& system_path) {
  char* resolved = ::realpath(system_path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string result = resolved;
  std::free(resolved);
  return result;
}

bool make_folder(const std::string& system_path) {
  std::string partial;
  for (size_t i = 0; i <= system_path.size(); ++i) {
    if (i == system_path.size() || (system_path[i] == '/' && i > 0)) {
      partial = system_path.substr(0, i);
      if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  struct stat st;
  return ::stat(system_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<CommandLine> unsplit_command_line() { return std::nullopt; }

// /proc/PID/cmdline reads the argument strings themselves.
void wipe_argument(char* argument) { std::memset(argument, 0, std::strlen(argument)); }

std::string native_line_ends(std::string_view text) { return std::string(text); }

}  // namespace platform
