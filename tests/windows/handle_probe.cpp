// handle_probe HANDLE: exits 0 when the handle value (hexadecimal) names an
// open handle in this process, 1 when it does not: a child tells its parent
// which of the parent's handles it inherited.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  HANDLE handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(argv[1], nullptr, 16)));
  DWORD flags;
  return ::GetHandleInformation(handle, &flags) ? 0 : 1;
}
