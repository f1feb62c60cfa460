// An OLDZIP stand-in for the tests: records its argv in ARGS.TXT of the
// working directory (one argument a line, argv[0] first; for
// "--password-fd N" the line "--password-fd" and then "pipe: " and what it
// read from N, where N is an inherited descriptor, on Windows a handle),
// prints a line, waits FAKE_OLDZIP_SLEEP_MS milliseconds when set (a slow
// archiver), makes "$1.ZIP" (a backslash taken for a slash) unless
// FAKE_OLDZIP_NO_ARCHIVE is set, and exits with FAKE_OLDZIP_STATUS (0 when
// unset). On Linux it also writes its core file size limit (inherited from
// ZFX) to CORE.TXT.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

std::string read_inherited(const char* number) {
  std::string out;
  char buffer[256];
#ifdef _WIN32
  HANDLE handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(number, nullptr, 10)));
  DWORD n = 0;
  while (::ReadFile(handle, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
#else
  int fd = std::atoi(number);
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  if (n < 0) out = "(unreadable)";
#endif
  return out;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);  // the same bytes as on Linux
#endif
  FILE* args = std::fopen("ARGS.TXT", "wb");
  if (!args) return 99;
  for (int i = 0; i < argc; ++i) {
    if (i == 4 && std::strcmp(argv[3], "--password-fd") == 0)
      std::fprintf(args, "pipe: %s\n", read_inherited(argv[4]).c_str());
    else
      std::fprintf(args, "%s\n", argv[i]);
  }
  std::fclose(args);
#ifndef _WIN32
  struct rlimit core;
  if (::getrlimit(RLIMIT_CORE, &core) == 0) {
    if (FILE* f = std::fopen("CORE.TXT", "w")) {
      std::fprintf(f, "%llu\n", static_cast<unsigned long long>(core.rlim_cur));
      std::fclose(f);
    }
  }
#endif
  std::fputs("fake archiver ran\r\n", stdout);
  std::fflush(stdout);
  if (const char* pause = std::getenv("FAKE_OLDZIP_SLEEP_MS")) {
#ifdef _WIN32
    ::Sleep(static_cast<DWORD>(std::atoi(pause)));
#else
    ::usleep(static_cast<useconds_t>(std::atoi(pause)) * 1000);
#endif
  }
  if (argc > 1 && !std::getenv("FAKE_OLDZIP_NO_ARCHIVE")) {
    // Either separator separates folders in ZFX's paths, as in oldzip's.
    std::string path = std::string(argv[1]) + ".ZIP";
    for (char& c : path)
      if (c == '\\') c = '/';
    FILE* archive = std::fopen(path.c_str(), "wb");
    if (archive) {
      std::fputs("zip", archive);
      std::fclose(archive);
    }
  }
  const char* status = std::getenv("FAKE_OLDZIP_STATUS");
  return status ? std::atoi(status) : 0;
}
