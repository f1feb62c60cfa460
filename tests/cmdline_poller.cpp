// cmdline_poller MARKER SECRET...
//
// Reads the command lines of the processes in /proc, as fast as it can and
// as any local user may, and their environments (which only the same user
// or root may read), until its standard input ends; then prints
// "seen N leaked M1 M2 ...": N reads of a command line holding MARKER, Mi
// of a command line or an environment holding the i-th SECRET. New
// processes are looked for first, at the process ids that come next.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

long seen = 0;
std::vector<const char*> secrets;
std::vector<long> leaked;

bool contains(const char* data, size_t size, const char* what) {
  const size_t n = std::strlen(what);
  for (size_t i = 0; i + n <= size; ++i)
    if (std::memcmp(data + i, what, n) == 0) return true;
  return false;
}

// Reads one process's command line; false when there is no such process.
bool read_cmdline(long pid, const char* marker) {
  static const long self = static_cast<long>(::getpid());  // its own holds both
  if (pid == self) return true;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/cmdline", pid);
  int fd = ::open(path, O_RDONLY);
  if (fd < 0) return false;
  static char buffer[65536];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n <= 0) return true;
  bool marked = contains(buffer, static_cast<size_t>(n), marker);
  if (marked) ++seen;
  std::vector<bool> hit(secrets.size());
  for (size_t i = 0; i < secrets.size(); ++i)
    hit[i] = contains(buffer, static_cast<size_t>(n), secrets[i]);
  if (marked) {  // the environment too, of the processes that matter
    std::snprintf(path, sizeof path, "/proc/%ld/environ", pid);
    fd = ::open(path, O_RDONLY);
    n = fd < 0 ? 0 : ::read(fd, buffer, sizeof buffer);
    if (fd >= 0) ::close(fd);
    for (size_t i = 0; i < secrets.size() && n > 0; ++i)
      hit[i] = hit[i] || contains(buffer, static_cast<size_t>(n), secrets[i]);
  }
  for (size_t i = 0; i < secrets.size(); ++i) leaked[i] += hit[i];
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  secrets.assign(argv + 2, argv + argc);
  leaked.assign(secrets.size(), 0);
  long highest = 0;
  for (long round = 0;; ++round) {
    if (round % 64 == 0) {
      pollfd in{0, POLLIN, 0};
      if (::poll(&in, 1, 0) > 0) {
        char c;
        if (::read(0, &c, 1) <= 0) break;
      }
      DIR* proc = ::opendir("/proc");
      if (!proc) return 1;
      while (dirent* e = ::readdir(proc)) {
        long pid = std::strtol(e->d_name, nullptr, 10);
        if (pid <= 0) continue;
        if (pid > highest) highest = pid;
        read_cmdline(pid, argv[1]);
      }
      ::closedir(proc);
    }
    for (long pid = highest + 1; pid <= highest + 8; ++pid) read_cmdline(pid, argv[1]);
  }
  std::printf("seen %ld leaked", seen);
  for (long n : leaked) std::printf(" %ld", n);
  std::printf("\n");
  return 0;
}
