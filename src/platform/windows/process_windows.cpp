// The process's own set-up on Windows: standard handles, no crash dump,
// wiping.
#include <fcntl.h>
#include <io.h>

#include "platform/process.h"
#include "platform/windows/common_windows.h"

namespace platform {

namespace {

bool handle_is_open(HANDLE handle) {
  if (!handle || handle == INVALID_HANDLE_VALUE) return false;
  ::SetLastError(NO_ERROR);
  // An unknown type with no error is a handle of a kind of its own; a
  // handle that names nothing fails.
  return ::GetFileType(handle) != FILE_TYPE_UNKNOWN || ::GetLastError() == NO_ERROR;
}

// Ends the process at once with the exception's status: the error
// reporting that would follow, and the dump it may write, never run.
LONG WINAPI end_without_report(EXCEPTION_POINTERS* exception) {
  ::TerminateProcess(::GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

Status ensure_standard_handles() {
  // A handle value that names nothing here (closed, or never given) would
  // be the value of the next file opened: output meant for the console
  // would go into it.
  const struct {
    DWORD which;
    int fd;
    DWORD access;
  } standard[] = {{STD_INPUT_HANDLE, 0, GENERIC_READ},
                  {STD_OUTPUT_HANDLE, 1, GENERIC_WRITE},
                  {STD_ERROR_HANDLE, 2, GENERIC_WRITE}};
  for (const auto& s : standard) {
    if (handle_is_open(::GetStdHandle(s.which))) continue;
    HANDLE null = ::CreateFileW(L"NUL", s.access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (null == INVALID_HANDLE_VALUE) return windows::last_error();
    // The C runtime's descriptor too, which stdio writes through.
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(null), s.fd == 0 ? _O_RDONLY : 0);
    if (fd < 0) {
      ::SetStdHandle(s.which, null);
      continue;
    }
    if (fd != s.fd) {
      ::_dup2(fd, s.fd);
      ::_close(fd);
    }
    ::SetStdHandle(s.which, reinterpret_cast<HANDLE>(::_get_osfhandle(s.fd)));
    ::_setmode(s.fd, _O_BINARY);
  }
  return {};
}

Status keep_memory_private() {
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  ::SetUnhandledExceptionFilter(end_without_report);
  return {};
}

void wipe_memory(void* data, size_t size) {
  if (size > 0) ::SecureZeroMemory(data, size);
}

}  // namespace platform
