// A program that crashes at once, with an access violation, as a broken
// archiver would: its end must come back as a crash, with no debugger's
// dump in anybody's output. "crash_probe private" first does what ZFX and
// oldzip do to keep their memory (the password) out of any dump.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>

#include "platform/process.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "private") == 0) platform::keep_memory_private();
  ::RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  return 0;
}
