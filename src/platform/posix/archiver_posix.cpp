// The archiver's services on Linux: file information, ranged reads, the
// processor count, the archive file written in one piece.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/archiver.h"
#include "platform/posix/common_posix.h"

namespace platform {

using posix::status_for;

Status file_info(const std::string& system_path, FileInfo* info) {
  struct stat st;
  if (::stat(system_path.c_str(), &st) != 0) return status_for(errno);
  *info = FileInfo{static_cast<uint64_t>(st.st_size), static_cast<int64_t>(st.st_mtime)};
  return {};
}

Status read_range(const std::string& system_path, uint64_t offset, size_t length,
                  std::string* out) {
  int fd = ::open(system_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return status_for(errno);
  out->resize(length);
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, out->data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Status status = status_for(errno);
      ::close(fd);
      return status;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  out->resize(done);
  ::close(fd);
  return {};
}

long parent_process_id() { return static_cast<long>(::getppid()); }

bool end_with_parent(long parent_id) {
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) return true;  // not on this system: run on
  // A parent that ended before the request was made sends nothing.
  return static_cast<long>(::getppid()) == parent_id;
}

bool console_spelling(std::string_view, bool, std::string*) { return false; }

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

namespace {

// The archive is never written through a standard descriptor: what is
// printed there would go into it.
int above_standard(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

}  // namespace

Status AtomicFile::open(const std::string& final_path) {
  final_path_ = final_path;
  size_t slash = final_path.rfind('/');
  folder_ = slash == std::string::npos ? "" : final_path.substr(0, slash + 1);
  std::string name = folder_ + ".oldzip-XXXXXX";
  if (name.size() >= sizeof pending_temp) return status_for(ENAMETOOLONG);
  // A finished archive that a run killed between its link and its rename
  // left under its temporary name.
  posix::remove_stale_files(folder_, ".oldzip-", 6,
                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
  for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, remove_pending_temp);
  // An unnamed file where the file system has them: nothing shows in the
  // folder, and nothing is left there whatever ends the process, until
  // commit() links the finished file in. It is linked through /proc, so
  // that must be there too.
  fd_ = above_standard(::open(folder_.empty() ? "." : folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd_ >= 0) {
    if (::access(("/proc/self/fd/" + std::to_string(fd_)).c_str(), F_OK) == 0) return {};
    ::close(fd_);
  }
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ >= 0 && fd_ <= 2) {
    const int error = (fd_ = above_standard(fd_)) < 0 ? errno : 0;
    if (fd_ < 0) {
      ::unlink(name.c_str());
      return status_for(error);
    }
  }
  if (fd_ < 0) return status_for(errno);
  temp_path_ = name;
  std::memcpy(pending_temp, name.c_str(), name.size() + 1);
  return {};
}

Status AtomicFile::link_unnamed() {
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  std::random_device device;
  for (int attempt = 0; attempt < 100; ++attempt) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = folder_ + ".oldzip-";
    for (int i = 0; i < 6; ++i) name += kLetters[device() % (sizeof kLetters - 1)];
    // Named before it exists: a signal from here on removes it.
    std::memcpy(pending_temp, name.c_str(), name.size() + 1);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temp_path_ = name;
      return {};
    }
    pending_temp[0] = '\0';
    if (errno != EEXIST) return status_for(errno);
  }
  return status_for(EEXIST);
}

Status AtomicFile::write_at(uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return status_for(errno);
    bytes.remove_prefix(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return {};
}

Status AtomicFile::read_at(uint64_t offset, size_t length, std::string* out) {
  out->resize(length);
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd_, out->data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Status status = status_for(errno);
      out->clear();
      return status;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  out->resize(done);
  return {};
}

Status AtomicFile::truncate_to(uint64_t offset) {
  if (::ftruncate(fd_, static_cast<off_t>(offset)) != 0) return status_for(errno);
  position_ = offset;
  return {};
}

Status AtomicFile::commit() {
  // The archive is for its owner alone: the BBS that serves it runs as the
  // same user, and no other user of the machine may read what it holds.
  if (::fchmod(fd_, 0600) != 0 || ::fsync(fd_) != 0) return status_for(errno);
  // rename() replaces an earlier archive at once; linkat() cannot.
  if (temp_path_.empty()) {
    if (Status linked = link_unnamed(); !linked) return linked;
  }
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return status_for(errno);
  if (::rename(temp_path_.c_str(), final_path_.c_str()) != 0) return status_for(errno);
  temp_path_.clear();
  pending_temp[0] = '\0';
  return {};
}

Status read_secret_from(const char* number, size_t limit, std::string* secret) {
  char* end = nullptr;
  errno = 0;
  const long fd = std::strtol(number, &end, 10);
  if (errno != 0 || end == number || *end != '\0' || fd < 0 || fd > 1 << 20)
    return {Status::kError, "not a descriptor number"};
  secret->clear();
  secret->reserve(limit + 1);  // no copy left behind by a reallocation
  char buffer[512];
  Status status;
  for (;;) {
    ssize_t n = ::read(static_cast<int>(fd), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      status = status_for(errno);
      break;
    }
    if (n == 0) break;
    if (secret->size() + static_cast<size_t>(n) > limit) {
      status = {Status::kError, "too long"};
      break;
    }
    secret->append(buffer, static_cast<size_t>(n));
  }
  ::explicit_bzero(buffer, sizeof buffer);
  if (!status) {
    ::explicit_bzero(secret->data(), secret->size());
    secret->clear();
  }
  ::close(static_cast<int>(fd));
  return status;
}

// /proc/PID/cmdline reads the argument strings themselves.
void wipe_argument(char* argument) { std::memset(argument, 0, std::strlen(argument)); }

}  // namespace platform

