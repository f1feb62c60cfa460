// The process's own set-up on Linux: standard descriptors, no core dump,
// wiping.
#include <errno.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>

#include "platform/posix/common_posix.h"
#include "platform/process.h"

namespace platform {

Status ensure_standard_handles() {
  // open() takes the lowest free descriptor: a closed 0, 1 or 2 is filled
  // by /dev/null, in order.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null < 0) return posix::status_for(errno);
    if (null != fd) {  // cannot happen while the lower ones are open
      ::close(null);
      return {Status::kError, "standard descriptor not restored"};
    }
  }
  return {};
}

Status keep_memory_private() {
  const struct rlimit none = {0, 0};
  Status status;
  if (::setrlimit(RLIMIT_CORE, &none) != 0) status = posix::status_for(errno);
  // Not dumpable: no core dump whatever the limit says, and /proc/PID/mem
  // and ptrace closed to other processes of the same user.
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0 && status) status = posix::status_for(errno);
  return status;
}

void wipe_memory(void* data, size_t size) {
  if (size > 0) ::explicit_bzero(data, size);
}

}  // namespace platform
