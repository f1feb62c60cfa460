// An OLDZIP stand-in for the tests: records its argv in ARGS.TXT of the
// working directory (one argument a line, argv[0] first), prints a line,
// makes "$1.ZIP" (a backslash taken for a slash) unless
// FAKE_OLDZIP_NO_ARCHIVE is set, and exits with FAKE_OLDZIP_STATUS (0 when
// unset).
#include <cstdio>
#include <cstdlib>
#include <string>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);  // the same bytes as on Linux
#endif
  FILE* args = std::fopen("ARGS.TXT", "wb");
  if (!args) return 99;
  for (int i = 0; i < argc; ++i) std::fprintf(args, "%s\n", argv[i]);
  std::fclose(args);
  std::fputs("fake archiver ran\r\n", stdout);
  std::fflush(stdout);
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
