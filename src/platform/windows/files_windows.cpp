// Files on Windows. Drive letters have their meaning; the file system
// itself ignores letter case, and each component is still looked up so that
// a path always comes back in the spelling stored on disk (one file, one
// path).
#include <algorithm>
#include <cstdio>
#include <random>

#include "dos/dos_pattern.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/windows/common_windows.h"

#include <sddl.h>

namespace platform {

using windows::is_regular;
using windows::is_separator;
using windows::last_error;
using windows::widen;

namespace {

Status write_and_close(HANDLE handle, std::string_view bytes) {
  Status status = ::GetFileType(handle) == FILE_TYPE_DISK ? Status{} : Status{Status::kError, "not a regular file"};
  if (status) status = windows::write_handle(handle, bytes);
  if (status && !::FlushFileBuffers(handle)) status = last_error();
  if (!::CloseHandle(handle) && status) status = last_error();
  return status;
}

Status not_found() { return windows::status_for(ERROR_FILE_NOT_FOUND); }

// Windows' own rule for letter case in names, for every letter (CITT\u00c0
// is citt\u00e0): one UTF-16 unit against another, as the file system's
// upper-case table compares them.
bool same_letter(wchar_t a, wchar_t b) {
  return ::CompareStringOrdinal(&a, 1, &b, 1, TRUE) == CSTR_EQUAL;
}

// Moves the file over the target. Windows refuses to replace a file that is
// open at that moment (a reader of the record, another writer's move): that
// lasts a moment, so the move is tried again, for up to about a second.
Status move_over(const std::wstring& from, const std::wstring& to) {
  for (int attempt = 0;; ++attempt) {
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    DWORD error = ::GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt >= 200)
      return windows::status_for(error);
    ::Sleep(attempt < 20 ? 0 : 5);
  }
}

}  // namespace

std::optional<std::string> resolve_existing(std::string_view path) {
  return walk::resolve_existing(windows::folders(), path);
}

std::optional<std::string> resolve_for_create(std::string_view path) {
  return walk::resolve_for_create(windows::folders(), path);
}

Status read_file(std::string_view path, size_t limit, std::string* content, LinkRule) {
  auto resolved = resolve_existing(path);
  if (!resolved) return not_found();
  HANDLE handle = windows::open_existing(*resolved, GENERIC_READ);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  BY_HANDLE_FILE_INFORMATION info;
  if (!windows::handle_is_regular(handle, &info)) {
    ::CloseHandle(handle);
    return {Status::kError, "not a regular file"};
  }
  content->clear();
  // Room for the whole file at once: a file that holds a secret leaves no
  // copy behind in a buffer given up on the way.
  content->reserve(std::min<size_t>(limit, size_t{info.nFileSizeLow} + 1));
  char buffer[4096];
  Status status;
  while (content->size() < limit) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min(sizeof buffer, limit - content->size()));
    if (!::ReadFile(handle, buffer, want, &n, nullptr)) {
      status = last_error();
      break;
    }
    if (n == 0) break;
    content->append(buffer, n);
  }
  wipe_memory(buffer, sizeof buffer);  // the settings' bytes hold the password
  ::CloseHandle(handle);
  return status;
}

Status append_file(std::string_view path, std::string_view bytes, LinkRule) {
  auto resolved = resolve_for_create(path);
  if (!resolved) return not_found();
  HANDLE handle = ::CreateFileW(windows::long_path(*resolved).c_str(), FILE_APPEND_DATA | FILE_WRITE_DATA | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  if (::GetFileType(handle) != FILE_TYPE_DISK) return write_and_close(handle, bytes);
  // Bytes that cannot be written whole (a full disk) are taken back: half a
  // line would have the next one joined to it.
  LARGE_INTEGER before{};
  ::GetFileSizeEx(handle, &before);
  LARGE_INTEGER end{};
  ::SetFilePointerEx(handle, end, nullptr, FILE_END);
  Status status = windows::write_handle(handle, bytes);
  if (status && !::FlushFileBuffers(handle)) status = last_error();
  if (!status) {
    FILE_END_OF_FILE_INFO earlier{};
    earlier.EndOfFile = before;
    ::SetFileInformationByHandle(handle, FileEndOfFileInfo, &earlier, sizeof earlier);
  }
  if (!::CloseHandle(handle) && status) status = last_error();
  return status;
}

Status replace_file(std::string_view path, std::string_view bytes) {
  auto resolved = resolve_for_create(path);
  if (!resolved) return not_found();
  // Written whole under a temporary name in the same folder, then moved
  // over the old one: a reader meets the old content or the new, never an
  // empty file or two names spliced.
  size_t slash = resolved->find_last_of("\\:");
  const std::string folder = slash == std::string::npos ? "" : resolved->substr(0, slash + 1);
  // What a run killed between the write and the move left.
  windows::remove_stale_files(folder, ".zfx-", 12, "0123456789abcdef");
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".zfx-%08x%04x", random(), attempt);
    const std::wstring temp = windows::long_path(folder + suffix);
    HANDLE handle = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
    if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_EXISTS) continue;
    if (handle == INVALID_HANDLE_VALUE) return last_error();
    Status status = write_and_close(handle, bytes);
    if (status) status = move_over(temp, windows::long_path(*resolved));
    if (!status) ::DeleteFileW(temp.c_str());
    return status;
  }
  return windows::status_for(ERROR_FILE_EXISTS);
}

Status delete_file(std::string_view path) {
  auto resolved = resolve_existing(path);
  if (!resolved) return not_found();
  if (!is_regular(*resolved)) return {Status::kError, "not a regular file"};
  if (!::DeleteFileW(windows::long_path(*resolved).c_str())) return last_error();
  return {};
}

FolderLock::~FolderLock() {
  if (handle_ >= 0) ::CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle_)));  // the lock goes with it
}

Status FolderLock::lock(std::string_view folder, std::chrono::milliseconds wait) {
  if (held_) return {};
  busy_ = false;
  std::string prefix;
  if (!folder.empty() && folder != ".") {
    auto resolved = resolve_existing(folder);
    if (!resolved) return not_found();
    prefix = is_separator(resolved->back()) ? *resolved : *resolved + "\\";
  }
  const std::wstring path = windows::long_path(prefix + kLockFileName);
  // A file of its own, hidden from every pattern's matches, made with
  // access for its owner alone and opened as itself, never through a link.
  // The lock is the one open of it for writing, which shares reading alone:
  // a child that inherits the handle holds it too (a byte-range lock would
  // go with this process alone).
  SECURITY_ATTRIBUTES own{};
  own.nLength = sizeof own;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)(A;;FA;;;SY)", SDDL_REVISION_1,
                                                             &descriptor, nullptr))
    own.lpSecurityDescriptor = descriptor;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  HANDLE handle;
  Status status;
  for (;;) {
    handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, descriptor ? &own : nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle != INVALID_HANDLE_VALUE) break;
    const DWORD error = ::GetLastError();
    if (error != ERROR_SHARING_VIOLATION) {
      status = windows::status_for(error);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // Open for reading the holder's note.
      busy_ = true;
      status = {Status::kError, "held by another program"};
      handle = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      break;
    }
    ::Sleep(5);
  }
  if (descriptor) ::LocalFree(descriptor);
  if (handle == INVALID_HANDLE_VALUE) return status;
  BY_HANDLE_FILE_INFORMATION info;
  Status plain;
  if (!::GetFileInformationByHandle(handle, &info)) plain = last_error();
  else if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
           info.nNumberOfLinks != 1 || ::GetFileType(handle) != FILE_TYPE_DISK)
    plain = {Status::kError, "not a plain file"};
  if (!plain) {
    ::CloseHandle(handle);
    busy_ = false;
    return plain;
  }
  if (handle_ >= 0) ::CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle_)));
  handle_ = static_cast<long long>(reinterpret_cast<intptr_t>(handle));
  if (busy_) return status;
  held_ = true;
  return {};
}

Status FolderLock::write_note(std::string_view bytes) {
  if (!held_) return {Status::kError, "the lock is not held"};
  HANDLE handle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle_));
  LARGE_INTEGER start{};
  DWORD written = 0;
  if (!::SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle) ||
      !::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
    return last_error();
  if (written != bytes.size()) return windows::status_for(ERROR_DISK_FULL);
  return {};
}

Status FolderLock::read_note(size_t limit, std::string* content) const {
  content->clear();
  if (handle_ < 0) return {Status::kError, "the lock file is not open"};
  HANDLE handle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle_));
  content->resize(limit);
  OVERLAPPED at{};  // from the start, whatever the handle's position
  DWORD n = 0;
  if (!::ReadFile(handle, content->data(), static_cast<DWORD>(limit), &n, &at) && ::GetLastError() != ERROR_HANDLE_EOF) {
    content->clear();
    return last_error();
  }
  content->resize(n);
  return {};
}

bool is_regular_file(std::string_view path) {
  auto resolved = resolve_existing(path);
  return resolved && is_regular(*resolved);
}

bool is_same_file(std::string_view a, std::string_view b) {
  auto identity = [](std::string_view path, BY_HANDLE_FILE_INFORMATION* info) {
    auto resolved = resolve_existing(path);
    if (!resolved) return false;
    HANDLE handle = ::CreateFileW(windows::long_path(*resolved).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool known = ::GetFileInformationByHandle(handle, info);
    ::CloseHandle(handle);
    return known;
  };
  BY_HANDLE_FILE_INFORMATION one, other;
  return identity(a, &one) && identity(b, &other) && one.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
         one.nFileIndexHigh == other.nFileIndexHigh && one.nFileIndexLow == other.nFileIndexLow;
}

bool dos_is_folder(std::string_view path) {
  auto resolved = resolve_existing(path);
  if (!resolved) return false;
  DWORD attributes = ::GetFileAttributesW(windows::long_path(*resolved).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

char native_separator() { return '\\'; }

std::string path_from_utf8(std::string_view text) {
  if (text.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                nullptr, 0);
  if (n <= 0) return std::string(text);  // no UTF-8 after all: its bytes, as ANSI
  std::wstring wide(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return windows::system_path(wide);
}

std::string path_as_written(std::string_view path) {
  if (!path.empty() && path[0] == windows::kUtf8PathMark) path.remove_prefix(1);
  return std::string(path);
}

std::vector<FoundFile> find_ordinary_files(std::string_view pattern) {
  std::vector<FoundFile> found;
  auto in_folder = walk::resolve_pattern_folder(windows::folders(), pattern);
  if (!in_folder) return found;
  const std::string& prefix = in_folder->prefix;
  // The pattern as typed (in the code page), matched against the names as
  // the folder stores them, in wide characters: no name is left out for
  // being one the code page cannot spell.
  const std::wstring name_pattern = widen(in_folder->name);
  const std::wstring wide_prefix = widen(prefix);
  // Every entry is listed and matched here: Windows' own "*" and "?" differ
  // from DOS ("*" also matches dots, and short names are matched too).
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileExW(windows::long_path(prefix + "*").c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return found;
  do {
    constexpr DWORD kLeftOut =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE;
    if (data.dwFileAttributes & kLeftOut) continue;
    const std::wstring_view wide_name = data.cFileName;
    if (!dos_name_matches(name_pattern, wide_name, same_letter)) continue;
    // The name in UTF-8, as the archive stores it; the path in the code
    // page where it can spell it.
    const std::string name = windows::utf8(wide_name);
    const std::string path = windows::system_path(wide_prefix + std::wstring(wide_name));
    if (name.empty() || path.empty()) continue;  // no valid UTF-16: nothing can name it
    // A link counts when what it leads to is an ordinary file.
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && !is_regular(path)) continue;
    found.push_back({path, name});
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
  std::sort(found.begin(), found.end(), [](const FoundFile& a, const FoundFile& b) { return a.name < b.name; });
  return found;
}

}  // namespace platform
