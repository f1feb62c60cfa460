#include "platform/windows/common_windows.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform::windows {
namespace {

// Standard input, output and error as bytes in every program: a CR LF
// written is a CR LF sent, and nothing is added to a LF.
struct BinaryStandardStreams {
  BinaryStandardStreams() {
    for (int fd : {0, 1, 2}) ::_setmode(fd, _O_BINARY);
  }
} binary_standard_streams;

// One argument of a child's command line, quoted as the C runtime's
// argument splitting reads it back.
void append_quoted(std::wstring* line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    *line += arg;
    return;
  }
  *line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    line->append(backslashes, L'\\');
    backslashes = 0;
    *line += c;
  }
  line->append(backslashes * 2, L'\\');
  *line += L'"';
}

HANDLE inheritable(HANDLE handle) {
  if (handle && handle != INVALID_HANDLE_VALUE)
    ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return handle;
}

}  // namespace

std::wstring command_line_for(const std::vector<std::string>& argv) {
  std::wstring line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) line += L' ';
    append_quoted(&line, widen(argv[i]));
  }
  return line;
}

std::wstring widen(std::string_view text) {
  UINT code_page = CP_ACP;
  if (!text.empty() && text[0] == kUtf8PathMark) {
    code_page = CP_UTF8;
    text.remove_prefix(1);
  }
  if (text.empty()) return {};
  int n = ::MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::wstring long_path(std::string_view path) {
  std::wstring wide = widen(path);
  // The folder calls stop at 248 characters (room for an 8.3 name): the
  // limit of the shortest.
  constexpr size_t kShortest = MAX_PATH - 12;
  if (wide.compare(0, 4, L"\\\\?\\") == 0 || wide.compare(0, 4, L"\\\\.\\") == 0) return wide;
  const bool whole = wide.size() >= 3 && wide[1] == L':' && (wide[2] == L'\\' || wide[2] == L'/');
  // A relative path is as long as the working folder makes it.
  if (wide.size() < kShortest && whole) return wide;
  DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return wide;
  std::wstring full(size, L'\0');
  full.resize(::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr));
  if (full.size() < kShortest || full.compare(0, 4, L"\\\\?\\") == 0 || full.compare(0, 4, L"\\\\.\\") == 0)
    return wide;
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(),
                        n, nullptr, nullptr);
  return out;
}

std::string system_path(std::wstring_view path) {
  if (auto spelled = narrow(path)) return *spelled;
  std::string text = utf8(path);
  return text.empty() ? text : kUtf8PathMark + text;
}

std::optional<std::string> narrow(std::wstring_view text) {
  if (text.empty()) return std::string();
  BOOL lossy = FALSE;
  int n = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()),
                                nullptr, 0, nullptr, &lossy);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()), out.data(),
                        n, nullptr, &lossy);
  if (lossy) return std::nullopt;  // a name this code page cannot spell
  return out;
}

Status status_for(DWORD error) {
  int number;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_NAME: return {Status::kNotFound, std::strerror(ENOENT)};
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: number = EACCES; break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return {Status::kError, "File in use by another program"};
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: number = EEXIST; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: number = ENOSPC; break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: number = ENOMEM; break;
    case ERROR_FILENAME_EXCED_RANGE: number = ENAMETOOLONG; break;
    case ERROR_DIRECTORY: number = ENOTDIR; break;
    default: return {Status::kError, "Windows error " + std::to_string(error)};
  }
  return {Status::kError, std::strerror(number)};
}

Status last_error() { return status_for(::GetLastError()); }

bool is_separator(char c) { return c == '\\' || c == '/'; }

namespace {

class WindowsFolders : public walk::Folders {
 public:
  bool take_root(std::string_view path, std::string* root, size_t* length) const override {
    size_t i = 0;
    root->clear();
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
      *root = {static_cast<char>(path[0] & ~0x20), ':'};
      i = 2;
      if (i < path.size() && is_separator(path[i])) {
        *root += '\\';
        ++i;
      }
    } else if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
      // \\server\share\: the first two components are taken as they are.
      i = 2;
      *root = "\\\\";
      for (int part = 0; part < 2; ++part) {
        size_t end = i;
        while (end < path.size() && !is_separator(path[end])) ++end;
        root->append(path.substr(i, end - i));
        *root += '\\';
        i = end < path.size() ? end + 1 : end;
      }
    } else if (!path.empty() && is_separator(path[0])) {
      *root = "\\";
      i = 1;
    }
    *length = i;
    return true;
  }

  char separator() const override { return '\\'; }

  // Windows would take these as a pattern; no stored name holds them.
  bool may_name(std::string_view component) const override {
    return component.find_first_of("*?\"") == std::string_view::npos;
  }

  std::optional<std::string> stored_name(const std::string& prefix, const std::string& component) const override {
    // A search for "." or ".." finds the folder's own entries in no
    // reliable order: they name what the path's folder makes them.
    if (component == "." || component == "..") {
      if (::GetFileAttributesW(long_path(prefix + component).c_str()) == INVALID_FILE_ATTRIBUTES) return std::nullopt;
      return component;
    }
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileExW(long_path(prefix + component).c_str(), FindExInfoBasic, &data,
                                     FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return std::nullopt;
    ::FindClose(find);
    return narrow(data.cFileName);
  }

  // The file system's own lookup has ignored letter case already (for every
  // letter, and short names too): a listing would find nothing more.
  void list(const std::string&, const std::function<void(std::string_view)>&) const override {}

  bool is_folder(const std::string& path) const override {
    DWORD attributes = ::GetFileAttributesW(long_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  }
};

}  // namespace

const walk::Folders& folders() {
  static const WindowsFolders windows_folders;
  return windows_folders;
}

HANDLE open_existing(const std::string& path, DWORD access) {
  return ::CreateFileW(long_path(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool handle_is_regular(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
  if (::GetFileType(handle) != FILE_TYPE_DISK) return false;
  if (!::GetFileInformationByHandle(handle, info)) return false;
  return !(info->dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

bool is_regular(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
  HANDLE handle = open_existing(path, FILE_READ_ATTRIBUTES);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION local;
  bool regular = handle_is_regular(handle, info ? info : &local);
  ::CloseHandle(handle);
  return regular;
}

Status write_handle(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) return last_error();
    if (written == 0) return status_for(ERROR_HANDLE_DISK_FULL);
    bytes.remove_prefix(written);
  }
  return {};
}

void remove_stale_files(const std::string& folder, std::string_view prefix, size_t length,
                        std::string_view alphabet) {
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileExW(long_path(folder + std::string(prefix) + "*").c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return;
  FILETIME now_time;
  ::GetSystemTimeAsFileTime(&now_time);
  const uint64_t now = (uint64_t{now_time.dwHighDateTime} << 32) | now_time.dwLowDateTime;
  constexpr uint64_t kMinute = 60ull * 10000000ull;  // in 100 ns
  do {
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    auto name = narrow(data.cFileName);
    if (!name || name->size() != prefix.size() + length || name->compare(0, prefix.size(), prefix) != 0) continue;
    if (name->find_first_not_of(alphabet, prefix.size()) != std::string::npos) continue;
    const uint64_t written = (uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
    if (written + kMinute > now) continue;
    ::DeleteFileW(long_path(folder + *name).c_str());
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
}

HANDLE start_process(const std::string& path, const std::vector<std::string>& argv, const char* folder,
                     HANDLE in, HANDLE out, HANDLE err, HANDLE extra, HANDLE extra2) {
  return start_process_line(path, command_line_for(argv), folder, in, out, err, extra, extra2);
}

HANDLE start_process_line(const std::string& path, std::wstring line, const char* folder, HANDLE in,
                          HANDLE out, HANDLE err, HANDLE extra, HANDLE extra2) {
  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  info.StartupInfo.hStdInput = inheritable(in);
  info.StartupInfo.hStdOutput = inheritable(out);
  info.StartupInfo.hStdError = inheritable(err);

  std::vector<HANDLE> handles;
  for (HANDLE h : {in, out, err, extra, extra2}) {
    if (h && h != INVALID_HANDLE_VALUE && std::find(handles.begin(), handles.end(), h) == handles.end())
      handles.push_back(h);
  }
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  bool listed = !handles.empty() && ::InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
                ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                            handles.size() * sizeof(HANDLE), nullptr, nullptr);
  DWORD flags = ::GetConsoleWindow() ? 0 : CREATE_NO_WINDOW;
  if (listed) {
    flags |= EXTENDED_STARTUPINFO_PRESENT;
    info.lpAttributeList = attributes;
  }
  std::vector<wchar_t> command_line(line.begin(), line.end());
  command_line.push_back(L'\0');
  ::SecureZeroMemory(line.data(), line.size() * sizeof(wchar_t));  // it may hold a password
  std::wstring wide_folder = folder ? widen(folder) : std::wstring();
  std::wstring program = widen(path);
  PROCESS_INFORMATION process{};
  auto create = [&] {
    return ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                            folder ? wide_folder.c_str() : nullptr, &info.StartupInfo, &process);
  };
  BOOL started = create();
  if (!started && listed && ::GetLastError() == ERROR_INVALID_PARAMETER) {
    // Older systems refuse console handles in the list: inherit as before.
    flags &= ~EXTENDED_STARTUPINFO_PRESENT;
    info.lpAttributeList = nullptr;
    info.StartupInfo.cb = sizeof(STARTUPINFOW);
    started = create();
  }
  ::SecureZeroMemory(command_line.data(), command_line.size() * sizeof(wchar_t));
  if (listed) ::DeleteProcThreadAttributeList(attributes);
  if (!started) return nullptr;
  ::CloseHandle(process.hThread);
  return process.hProcess;
}

RunResult wait_for(HANDLE process) {
  DWORD code = 0;
  bool ok = ::WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 && ::GetExitCodeProcess(process, &code);
  ::CloseHandle(process);
  if (!ok) return {RunResult::kNotStarted, 0};
  // An exception status (0xC0000005 and the like) is how a crash ends.
  if (code >= 0xC0000000u) return {RunResult::kKilled, static_cast<int>(code)};
  return {RunResult::kExited, static_cast<int>(code)};
}

}  // namespace platform::windows
