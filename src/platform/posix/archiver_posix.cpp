// The archiver's services on Linux: file information, ranged reads, the
// processor count, the archive file written in one piece.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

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

Status AtomicFile::open(const std::string& final_path) {
  final_path_ = final_path;
  size_t slash = final_path.rfind('/');
  std::string folder = slash == std::string::npos ? "" : final_path.substr(0, slash + 1);
  std::string name = folder + ".oldzip-XXXXXX";
  if (name.size() >= sizeof pending_temp) return status_for(ENAMETOOLONG);
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) return status_for(errno);
  temp_path_ = name;
  std::memcpy(pending_temp, name.c_str(), name.size() + 1);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, remove_pending_temp);
  return {};
}

Status AtomicFile::write(std::string_view bytes) {
  Status status = write_at(position_, bytes);
  if (status) position_ += bytes.size();
  return status;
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

Status AtomicFile::truncate_to(uint64_t offset) {
  if (::ftruncate(fd_, static_cast<off_t>(offset)) != 0) return status_for(errno);
  position_ = offset;
  return {};
}

Status AtomicFile::commit() {
  // The archive replaces an earlier one with ordinary permissions.
  mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd_, 0666 & ~mask) != 0 || ::fsync(fd_) != 0) return status_for(errno);
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return status_for(errno);
  if (::rename(temp_path_.c_str(), final_path_.c_str()) != 0) return status_for(errno);
  temp_path_.clear();
  pending_temp[0] = '\0';
  return {};
}

// /proc/PID/cmdline reads the argument strings themselves.
void wipe_argument(char* argument) { std::memset(argument, 0, std::strlen(argument)); }

}  // namespace platform

