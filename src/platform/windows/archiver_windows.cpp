// The archiver's services on Windows: file information, ranged reads, the
// parent's end, the processor count, the archive file written in one piece,
// the password off the command line.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <random>

#include "platform/archiver.h"
#include "platform/windows/common_windows.h"

#include <tlhelp32.h>

namespace platform {

using windows::last_error;
using windows::widen;

Status file_info(const std::string& system_path, FileInfo* info) {
  HANDLE handle = windows::open_existing(system_path, FILE_READ_ATTRIBUTES);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  BY_HANDLE_FILE_INFORMATION data;
  bool regular = windows::handle_is_regular(handle, &data);
  ::CloseHandle(handle);
  if (!regular) return {Status::kError, "not a regular file"};
  uint64_t ticks = (uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
  // FILETIME counts 100 ns from 1601; 11644473600 s lie between 1601 and 1970.
  int64_t seconds = static_cast<int64_t>(ticks / 10000000u) - 11644473600LL;
  *info = FileInfo{(uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow, seconds};
  return {};
}

namespace {

// Reads through an open handle at explicit offsets; a short read only at
// the file's end. On failure `out` is emptied.
Status read_handle_at(HANDLE handle, uint64_t offset, size_t length, std::string* out) {
  out->resize(length);
  size_t done = 0;
  while (done < length) {
    OVERLAPPED at{};
    uint64_t position = offset + done;
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD n = 0;
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(length - done, 1u << 30));
    if (!::ReadFile(handle, out->data() + done, chunk, &n, &at)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      Status status = last_error();
      out->clear();
      return status;
    }
    if (n == 0) break;
    done += n;
  }
  out->resize(done);
  return {};
}

}  // namespace

Status read_range(const std::string& system_path, uint64_t offset, size_t length, std::string* out) {
  HANDLE handle = windows::open_existing(system_path, GENERIC_READ);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  Status status = read_handle_at(handle, offset, length, out);
  ::CloseHandle(handle);
  return status;
}

// Windows keeps the id of the process that started this one in the process
// list, also once that process has ended (there is no re-parenting).
long parent_process_id() {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  const DWORD self = ::GetCurrentProcessId();
  long parent = 0;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self) {
      parent = static_cast<long>(entry.th32ParentProcessID);
      break;
    }
  }
  ::CloseHandle(snapshot);
  return parent;
}

namespace {

// Held from the moment commit() takes the temporary file's delete
// disposition away until its rename is done: a process ended in between
// would leave the file behind under its temporary name.
SRWLOCK commit_lock = SRWLOCK_INIT;

constexpr UINT kParentEndedStatus = 1;  // the archive was not made

// Waits for the parent to end, then ends this process at once. The
// temporary archive goes with its last handle, as when the process is
// killed; a finished archive is already in place.
DWORD WINAPI end_when_parent_ends(void* parent) {
  ::WaitForSingleObject(static_cast<HANDLE>(parent), INFINITE);
  ::AcquireSRWLockExclusive(&commit_lock);
  ::TerminateProcess(::GetCurrentProcess(), kParentEndedStatus);
  return 0;
}

bool created_after(HANDLE a, HANDLE b) {
  FILETIME created_a, created_b, unused1, unused2, unused3;
  return ::GetProcessTimes(a, &created_a, &unused1, &unused2, &unused3) &&
         ::GetProcessTimes(b, &created_b, &unused1, &unused2, &unused3) &&
         ::CompareFileTime(&created_a, &created_b) > 0;
}

}  // namespace

// Windows has no signal for a parent's end: a thread of this process waits
// on the parent's process handle. The archiver sees to it itself, whoever
// started it, as it does on Linux.
bool end_with_parent(long parent_id) {
  // Started by no Windows process (under Wine: from a Unix one): nothing
  // to follow.
  if (parent_id <= 0) return true;
  HANDLE parent = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                static_cast<DWORD>(parent_id));
  if (!parent) {
    // No process has that id any more. A parent that may not be watched
    // (of higher rights) cannot be followed: run on.
    return ::GetLastError() != ERROR_INVALID_PARAMETER;
  }
  // Ids are reused: a process of that id that started after this one is
  // not the parent. One that has ended may still be held open by others.
  if (created_after(parent, ::GetCurrentProcess()) || ::WaitForSingleObject(parent, 0) == WAIT_OBJECT_0) {
    ::CloseHandle(parent);
    return false;
  }
  HANDLE watcher = ::CreateThread(nullptr, 64 * 1024, end_when_parent_ends, parent,
                                  STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!watcher) {
    ::CloseHandle(parent);
    return true;  // as on a system without the means: run on
  }
  ::CloseHandle(watcher);
  return true;
}

bool console_spelling(std::string_view text, bool utf8, std::string* out) {
  // The console the report is written to, or the one a console of this
  // system starts with (OEM: the BBS's console) when the output is a pipe.
  UINT code_page = ::GetConsoleOutputCP();
  if (code_page == 0) code_page = ::GetOEMCP();
  CPINFO info;
  if (!::GetCPInfo(code_page, &info) || info.MaxCharSize != 1) return false;
  std::wstring wide;
  if (utf8) {
    int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    wide.resize(static_cast<size_t>(n));
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  } else {
    wide = widen(text);
  }
  out->clear();
  for (size_t i = 0; i < wide.size(); ++i) {
    const wchar_t c = wide[i];
    // One character beyond the first plane (two units): one "?".
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000) ++i;
    char byte = '?';
    BOOL lossy = FALSE;
    // No best fit: an "a" in the place of an "\u0101" would name another file.
    if (::WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, &c, 1, &byte, 1, nullptr, &lossy) != 1 || lossy)
      byte = '?';
    *out += byte;
  }
  return true;
}

unsigned processor_count() {
  DWORD_PTR process_mask = 0, system_mask = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) && process_mask) {
    unsigned n = 0;
    for (; process_mask; process_mask &= process_mask - 1) ++n;
    return n;
  }
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

// The temporary file is open with its delete disposition set: the system
// removes it when its last handle closes, also when the process is killed.
// commit() clears the disposition and renames the file through its handle.
// fd_ holds the file's handle (kernel handles fit in 32 bits).

namespace {

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd)); }

bool set_delete_disposition(HANDLE handle, bool remove) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

}  // namespace

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::CloseHandle(handle_of(fd_));
}

Status AtomicFile::open(const std::string& final_path) {
  final_path_ = final_path;
  size_t slash = final_path.find_last_of("\\/:");
  std::string folder = slash == std::string::npos ? "" : final_path.substr(0, slash + 1);
  // A finished archive that a run killed between giving up its delete
  // disposition and its rename left under its temporary name.
  windows::remove_stale_files(folder, ".oldzip-", 6, "0123456789ABCDEF");
  std::random_device device;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%06X", static_cast<unsigned>(device() & 0xFFFFFF));
    std::string name = folder + ".oldzip-" + suffix;
    HANDLE handle = ::CreateFileW(windows::long_path(name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (::GetLastError() == ERROR_FILE_EXISTS) continue;
      return last_error();
    }
    if (!set_delete_disposition(handle, true)) {
      Status status = last_error();
      ::CloseHandle(handle);
      ::DeleteFileW(windows::long_path(name).c_str());
      return status;
    }
    fd_ = static_cast<int>(reinterpret_cast<intptr_t>(handle));
    temp_path_ = name;
    return {};
  }
  return windows::status_for(ERROR_FILE_EXISTS);
}

Status AtomicFile::write_at(uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(handle_of(fd_), bytes.data(), chunk, &written, &at)) return last_error();
    bytes.remove_prefix(written);
    offset += written;
  }
  return {};
}

// The file is delete-pending: opening it again by name would fail, so it
// is read through the handle it was written through.
Status AtomicFile::read_at(uint64_t offset, size_t length, std::string* out) {
  return read_handle_at(handle_of(fd_), offset, length, out);
}

Status AtomicFile::truncate_to(uint64_t offset) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFileInformationByHandle(handle_of(fd_), FileEndOfFileInfo, &end, sizeof end)) return last_error();
  position_ = offset;
  return {};
}

Status AtomicFile::commit() {
  HANDLE handle = handle_of(fd_);
  if (!::FlushFileBuffers(handle)) return last_error();
  // The system call takes a full path of its own kind: \??\C:\... or
  // \??\UNC\server\share\...
  std::wstring final_wide = widen(final_path_);
  DWORD size = ::GetFullPathNameW(final_wide.c_str(), 0, nullptr, nullptr);
  std::wstring full(size, L'\0');
  full.resize(size ? ::GetFullPathNameW(final_wide.c_str(), size, full.data(), nullptr) : 0);
  if (full.empty()) return last_error();
  std::wstring target = full.compare(0, 2, L"\\\\") == 0 ? L"\\??\\UNC\\" + full.substr(2) : L"\\??\\" + full;
  std::vector<char> storage(sizeof(FILE_RENAME_INFO) + (target.size() + 1) * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::memcpy(rename->FileName, target.c_str(), (target.size() + 1) * sizeof(wchar_t));
  ::AcquireSRWLockExclusive(&commit_lock);
  if (!set_delete_disposition(handle, false)) {
    Status status = last_error();
    ::ReleaseSRWLockExclusive(&commit_lock);
    return status;
  }
  if (!::SetFileInformationByHandle(handle, FileRenameInfo, rename, static_cast<DWORD>(storage.size()))) {
    Status status = last_error();
    set_delete_disposition(handle, true);  // still the temporary file: let it go
    ::ReleaseSRWLockExclusive(&commit_lock);
    return status;
  }
  ::ReleaseSRWLockExclusive(&commit_lock);
  // The archive is an ordinary file now, no longer a temporary one.
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  ::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
  fd_ = -1;
  temp_path_.clear();
  if (!::CloseHandle(handle)) return last_error();
  return {};
}

Status read_secret_from(const char* number, size_t limit, std::string* secret) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(number, &end, 10);
  if (errno != 0 || end == number || *end != '\0' || value == 0)
    return {Status::kError, "not a handle number"};
  HANDLE handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
  const DWORD type = ::GetFileType(handle);
  if (type != FILE_TYPE_PIPE && type != FILE_TYPE_DISK) return {Status::kError, "not an open pipe or file"};
  secret->clear();
  secret->reserve(limit + 1);  // no copy left behind by a reallocation
  char buffer[512];
  Status status;
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(handle, buffer, sizeof buffer, &n, nullptr)) {
      if (::GetLastError() != ERROR_BROKEN_PIPE) status = last_error();  // the writer's end: all read
      break;
    }
    if (n == 0) break;
    if (secret->size() + n > limit) {
      status = {Status::kError, "too long"};
      break;
    }
    secret->append(buffer, n);
  }
  ::SecureZeroMemory(buffer, sizeof buffer);
  if (!status) {
    ::SecureZeroMemory(secret->data(), secret->size());
    secret->clear();
  }
  ::CloseHandle(handle);
  return status;
}

void wipe_argument(char* argument) {
  const std::string secret = argument;
  std::memset(argument, 0, secret.size());
  if (secret.empty()) return;
  // The process's own command line, which other processes can read, and the
  // code-page copy that kernel32 and the C runtime made of it.
  std::wstring wide = widen(secret);
  if (wchar_t* line = ::GetCommandLineW()) {
    for (wchar_t* hit = std::wcsstr(line, wide.c_str()); hit; hit = std::wcsstr(hit, wide.c_str()))
      std::fill(hit, hit + wide.size(), L'*');
  }
  if (char* line = ::GetCommandLineA()) {
    for (char* hit = std::strstr(line, secret.c_str()); hit; hit = std::strstr(hit, secret.c_str()))
      std::fill(hit, hit + secret.size(), '*');
  }
}

}  // namespace platform
