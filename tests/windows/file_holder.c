/* file_holder FILE: holds FILE open as Windows holds a running program's
   file (others may read it, none may write, delete or rename it), prints
   "held" and a line end once it does, and lets go when its standard input
   ends. Exits 1 when the file cannot be opened. */
#include <stdio.h>
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    printf("cannot open: error %lu\n", GetLastError());
    return 1;
  }
  printf("held\n");
  fflush(stdout);
  char buffer[64];
  while (fgets(buffer, sizeof buffer, stdin)) {
  }
  CloseHandle(file);
  return 0;
}
