// The stand-in host's services on Windows.
#include <io.h>

#include <utility>

#include "dos/cp437.h"
#include "platform/host.h"
#include "platform/windows/common_windows.h"

namespace platform {

namespace {

RunResult run_with_pipe(const std::string& path, std::wstring command_line, const std::string& folder,
                        std::string* output) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end, write_end;
  if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) return {RunResult::kNotStarted, 0};
  HANDLE null_in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr);
  HANDLE process = windows::start_process_line(path, std::move(command_line), folder.c_str(), null_in, write_end,
                                               ::GetStdHandle(STD_ERROR_HANDLE));
  ::CloseHandle(write_end);
  if (null_in != INVALID_HANDLE_VALUE) ::CloseHandle(null_in);
  if (!process) {
    ::CloseHandle(read_end);
    return {RunResult::kNotStarted, 0};
  }
  output->clear();
  char buffer[4096];
  DWORD n = 0;
  while (::ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) && n > 0) output->append(buffer, n);
  ::CloseHandle(read_end);
  return windows::wait_for(process);
}

}  // namespace

RunResult run_captured(const std::string& path, const std::vector<std::string>& argv, const std::string& folder,
                       std::string* output) {
  return run_with_pipe(path, windows::command_line_for(argv), folder, output);
}

bool programs_split_their_command_line() { return true; }

RunResult run_captured_line(const std::string& path, const std::string& command_line, const std::string& folder,
                            std::string* output) {
  return run_with_pipe(path, windows::widen(command_line), folder, output);
}

bool is_terminal(int fd) {
  HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  DWORD mode;
  return handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) == FILE_TYPE_CHAR &&
         ::GetConsoleMode(handle, &mode);
}

std::optional<std::string> absolute_path(const std::string& system_path) {
  std::wstring wide = windows::widen(system_path);
  DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return std::nullopt;
  std::wstring full(size, L'\0');
  full.resize(::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr));
  if (::GetFileAttributesW(full.c_str()) == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  return windows::narrow(full);
}

Status make_folder(const std::string& system_path) {
  std::wstring wide = windows::widen(system_path);
  for (size_t i = 0; i <= wide.size(); ++i) {
    bool separator = i < wide.size() && (wide[i] == L'\\' || wide[i] == L'/');
    // Each folder on the way, but not a drive ("C:") or the root.
    if ((i == wide.size() || separator) && i > 0 && wide[i - 1] != L':' && wide[i - 1] != L'\\' &&
        wide[i - 1] != L'/') {
      if (!::CreateDirectoryW(wide.substr(0, i).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        return windows::last_error();
    }
  }
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return windows::status_for(ERROR_DIRECTORY);
  return {};
}

Status enter_folder(const std::string& system_path) {
  if (!::SetCurrentDirectoryW(windows::widen(system_path).c_str())) return windows::last_error();
  return {};
}

bool system_is_folder(const std::string& system_path) {
  DWORD attributes = ::GetFileAttributesW(windows::widen(system_path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool same_entry(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION info[2];
  const std::string* paths[] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    // Folders open only with backup semantics.
    HANDLE handle = ::CreateFileW(windows::widen(*paths[i]).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BOOL ok = ::GetFileInformationByHandle(handle, &info[i]);
    ::CloseHandle(handle);
    if (!ok) return false;
  }
  return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
         info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
}

std::optional<bool> readable_by_others(const std::string&) { return std::nullopt; }

Status check_writable_folder(const std::string& system_path) {
  // Windows grants by access lists: a file that removes itself when closed
  // is the plain way to ask.
  std::wstring probe = windows::widen(system_path) + L"\\zfxcheck.$$$";
  HANDLE handle = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS) return {};  // a probe of another check: writable all the same
    return windows::status_for(error);
  }
  ::CloseHandle(handle);
  return {};
}

std::optional<uint64_t> free_bytes(const std::string& system_path) {
  ULARGE_INTEGER available;
  if (!::GetDiskFreeSpaceExW(windows::widen(system_path).c_str(), &available, nullptr, nullptr))
    return std::nullopt;
  return available.QuadPart;
}

std::optional<EntryMode> entry_mode(const std::string&, bool) { return std::nullopt; }

std::optional<std::pair<uint64_t, uint64_t>> entry_identity(const std::string&) { return std::nullopt; }

std::optional<UserAccount> user_named(const std::string&) { return std::nullopt; }
std::optional<UserAccount> user_with_id(unsigned) { return std::nullopt; }
std::optional<unsigned> current_user() { return std::nullopt; }
bool group_has_others(unsigned, unsigned) { return false; }
std::string group_name(unsigned group) { return std::to_string(group); }

Status become_user(const UserAccount&) {
  return {Status::kError, "a check as another user is for Linux: run it in that user's session"};
}

std::vector<RunningProcess> processes_named(const std::string&) { return {}; }

std::string native_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

void write_terminal_text(std::string_view cp437) {
  std::string utf8 = cp437_text_to_utf8(cp437);
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring glyphs(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), glyphs.data(), n);
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written;
  for (size_t done = 0; done < glyphs.size(); done += written) {
    if (!::WriteConsoleW(out, glyphs.data() + done, static_cast<DWORD>(glyphs.size() - done), &written, nullptr) ||
        written == 0)
      return;  // the console reports nothing to its callers
  }
}

}  // namespace platform
