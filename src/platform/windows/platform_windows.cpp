// Windows implementation of platform.h, on the wide-character Win32 calls.
//
// Paths are kept as byte strings in the ANSI code page, the one the command
// line arrives in (GetCommandLineA), and widened at every system call. Drive
// letters have their meaning; the file system itself ignores letter case,
// and each component is still looked up so that a path always comes back in
// the spelling stored on disk (one file, one path).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/dos_pattern.h"
#include "platform/platform.h"
#include "platform/windows/windows_text.h"

namespace platform {

// ---- text ------------------------------------------------------------------

std::wstring widen(std::string_view text) {
  // A zero length makes MultiByteToWideChar fail, so empty text is answered before any call.
  if (text.empty()) return {};
  // The first call only counts the wide characters. The length is passed explicitly, so the count
  // holds no terminator and the string comes out at exactly the right size.
  int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Converts with the same two-call pattern as widen(), but may refuse: an empty optional means the
// text has characters outside the code page. Callers must treat that as a name they cannot use,
// not as an empty name.
std::optional<std::string> narrow(std::wstring_view text) {
  if (text.empty()) return std::string();
  BOOL lossy = FALSE;
  // Without WC_NO_BEST_FIT_CHARS a character could quietly turn into a look-alike, and the result
  // would name a different file. With it, such a character sets lossy.
  int n = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()),
                                nullptr, 0, nullptr, &lossy);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()),
                        out.data(), n, nullptr, &lossy);
  if (lossy) return std::nullopt;  // a name this code page cannot spell
  return out;
}

// Reads the thread's last-error value, so it must run straight after the failed call, before
// CloseHandle or another system call can replace that value. Codes without a case become EIO.
void set_errno_from_last_error() {
  switch (::GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_NAME: errno = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: errno = EACCES; break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: errno = EEXIST; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: errno = ENOSPC; break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: errno = ENOMEM; break;
    case ERROR_FILENAME_EXCED_RANGE: errno = ENAMETOOLONG; break;
    case ERROR_DIRECTORY: errno = ENOTDIR; break;
    default: errno = EIO;
  }
}

namespace {

// Standard input, output and error as bytes: a CR LF written is a CR LF
// sent, and nothing is added to a LF.
struct BinaryStandardStreams {
  // The one object of this type lives at namespace scope, so the switch to binary happens during
  // static initialisation, before main() runs.
  BinaryStandardStreams() {
    for (int fd : {0, 1, 2}) ::_setmode(fd, _O_BINARY);
  }
} binary_standard_streams;

// Writes everything or returns false. WriteFile may take fewer bytes than offered, so the loop
// drops what was written and goes on. A successful call that wrote nothing counts as failure,
// since repeating it could loop forever. Empty input succeeds without a call.
bool write_handle(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile counts in 32 bits, so a larger size would be truncated by the cast. With the cap
    // at 1 GiB, 2.5 GiB goes out in three calls.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool has_wildcard(std::string_view name) {
  return name.find_first_of("*?") != std::string_view::npos;
}

// A DOS path taken apart: the root ("C:\", "C:", "\", "\\server\share\" or
// "" for the working folder) and its non-empty components.
struct DosPath {
  std::string root;
  std::vector<std::string> components;
};

// Splits by text alone and never touches the disk. For example, "c:/docs//a.txt" gives the root
// "C:\" and the components "docs" and "a.txt", while "c:a.txt" gives the root "C:", which is
// relative to that drive's current folder. A trailing separator leaves no trace in the result.
DosPath parse_dos_path(std::string_view path) {
  DosPath parsed;
  size_t i = 0;
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    // Clearing bit 0x20 turns 'c' (0x63) into 'C' (0x43) and leaves a capital as it is. This is
    // valid only because the condition above has limited the character to ASCII letters.
    parsed.root = {static_cast<char>(path[0] & ~0x20), ':'};
    i = 2;
    if (i < path.size() && is_separator(path[i])) {
      parsed.root += '\\';
      ++i;
    }
  } else if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    // \\server\share\: the first two components are taken as they are.
    i = 2;
    parsed.root = "\\\\";
    for (int part = 0; part < 2; ++part) {
      size_t end = i;
      while (end < path.size() && !is_separator(path[end])) ++end;
      parsed.root.append(path.substr(i, end - i));
      parsed.root += '\\';
      // Steps over the separator only when there is one, so i never passes the end of the path;
      // substr() would throw beyond it.
      i = end < path.size() ? end + 1 : end;
    }
  } else if (!path.empty() && is_separator(path[0])) {
    parsed.root = "\\";
    i = 1;
  }
  std::string current;
  for (; i < path.size(); ++i) {
    if (is_separator(path[i])) {
      // Skipping empty pieces makes a run of separators count as one.
      if (!current.empty()) parsed.components.push_back(current);
      current.clear();
    } else {
      current += path[i];
    }
  }
  // The last component has no separator after it to push it, so it is added here.
  if (!current.empty()) parsed.components.push_back(current);
  return parsed;
}

// The entry of the folder at prefix that the component names, in its stored
// spelling. "." and ".." keep their meaning.
std::optional<std::string> match_in_folder(const std::string& prefix, const std::string& component) {
  // These two are only checked for existence and stay as typed in the result; they are not folded
  // into the folder they lead to.
  if (component == "." || component == "..") {
    if (::GetFileAttributesW(widen(prefix + component).c_str()) == INVALID_FILE_ATTRIBUTES)
      return std::nullopt;
    return prefix + component;
  }
  // Windows would take these as a pattern; no stored name holds them.
  if (has_wildcard(component) || component.find('"') != std::string::npos) return std::nullopt;
  WIN32_FIND_DATAW data;
  // With no wildcard in the name, the search works as a lookup that ignores case and returns the
  // entry as stored: "README.TXT" finds "readme.txt" and yields that spelling. FindExInfoBasic
  // leaves out the short name, which is not used here.
  HANDLE find = ::FindFirstFileExW(widen(prefix + component).c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return std::nullopt;
  ::FindClose(find);
  // An entry the code page cannot spell is reported as not found, because a path built from a
  // lossy name would point elsewhere.
  auto name = narrow(data.cFileName);
  if (!name) return std::nullopt;
  return prefix + *name;
}

// Resolves the first `count` components to a folder prefix (the root, and
// each folder followed by "\").
std::optional<std::string> resolve_folder_prefix(const DosPath& path, size_t count) {
  // The prefix is kept in a form to which a component can be appended directly: empty, a bare
  // drive such as "C:", or ending in a separator. match_in_folder() relies on this, as it joins
  // the two without adding anything.
  std::string prefix = path.root;
  for (size_t i = 0; i < count; ++i) {
    auto next = match_in_folder(prefix, path.components[i]);
    if (!next) return std::nullopt;
    prefix = *next + "\\";
  }
  // An empty prefix is the working folder and needs no check. Otherwise this catches a last
  // component that is a file, and, when count is 0, a root that does not exist.
  if (!prefix.empty()) {
    DWORD attributes = ::GetFileAttributesW(widen(prefix).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
      return std::nullopt;
  }
  return prefix;
}

// Opens an existing entry for reading its data (links followed), shared
// with every other user of the file.
HANDLE open_existing(const std::string& path, DWORD access) {
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder at all. Folders therefore
  // open successfully here, and callers that want only files must ask handle_is_regular()
  // afterwards.
  return ::CreateFileW(widen(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// True when the open handle is a file on disk, not a folder or a device.
bool handle_is_regular(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
  // The type is tested first because a path can also open a console, a pipe or NUL, for which the
  // file information below has no meaning.
  if (::GetFileType(handle) != FILE_TYPE_DISK) return false;
  if (!::GetFileInformationByHandle(handle, info)) return false;
  return !(info->dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

// Asks only for attribute access, so the file's data is not opened for reading. When info is given
// it is filled from the same handle that was tested; file_info() takes size and time from it. Use
// it only when the result is true.
bool is_regular(const std::string& path, BY_HANDLE_FILE_INFORMATION* info = nullptr) {
  HANDLE handle = open_existing(path, FILE_READ_ATTRIBUTES);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION local;
  bool regular = handle_is_regular(handle, info ? info : &local);
  ::CloseHandle(handle);
  return regular;
}

// Serves both append_file() and replace_file(); the access bits decide which. With
// FILE_APPEND_DATA alone, the system puts each write at the end of the file. With GENERIC_WRITE,
// writing starts at offset zero.
bool write_to(const std::string& path, DWORD access, DWORD disposition, std::string_view bytes) {
  HANDLE handle = ::CreateFileW(widen(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  // Checked before anything is cut or written, so a path that opens a device or a pipe gets no
  // bytes. OPEN_ALWAYS matters here too: it leaves the old contents alone until this test has
  // passed.
  bool ok = ::GetFileType(handle) == FILE_TYPE_DISK;
  if (ok && disposition == OPEN_ALWAYS && !(access & FILE_APPEND_DATA))
    ok = ::SetEndOfFile(handle) != 0;  // replace: cut to length zero
  ok = ok && write_handle(handle, bytes);
  // A failed close turns the result into failure, even when every write succeeded.
  if (!::CloseHandle(handle)) ok = false;
  return ok;
}

// One argument of a child's command line, quoted as the C runtime's
// argument splitting reads it back.
void append_quoted(std::wstring* line, const std::wstring& arg) {
  // An empty argument must still be quoted, or it would vanish from the line and shift the
  // arguments after it.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    *line += arg;
    return;
  }
  *line += L'"';
  // Backslashes are held back because their meaning depends on what follows: they are literal
  // unless the run ends at a quote.
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, each backslash is doubled and one more escapes the quote itself. One
    // backslash and a quote thus become three backslashes and a quote (1 * 2 + 1).
    if (c == L'"') backslashes = backslashes * 2 + 1;
    line->append(backslashes, L'\\');
    backslashes = 0;
    *line += c;
  }
  line->append(backslashes * 2, L'\\');
  *line += L'"';
}

// Returns a writable, terminated buffer instead of a string, because CreateProcessW may modify the
// command line it is given. The caller wipes this buffer after use, as the working copy is wiped
// here.
std::vector<wchar_t> command_line_for(const std::vector<std::string>& argv) {
  std::wstring line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) line += L' ';
    append_quoted(&line, widen(argv[i]));
  }
  std::vector<wchar_t> buffer(line.begin(), line.end());
  buffer.push_back(L'\0');
  ::SecureZeroMemory(line.data(), line.size() * sizeof(wchar_t));  // it may hold a password
  return buffer;
}

// Marks the handle itself, and the mark stays after the child has started. Null and invalid
// handles pass through unchanged, so a missing standard handle does not stop the start.
HANDLE inheritable(HANDLE handle) {
  if (handle && handle != INVALID_HANDLE_VALUE)
    ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return handle;
}

// Starts the program with the three standard handles (and no other handle
// of ours); without a console of our own it gets no console window either.
// Returns the process handle, or nullptr when it was not started.
HANDLE start_process(const std::string& path, const std::vector<std::string>& argv, const char* folder,
                     HANDLE in, HANDLE out, HANDLE err) {
  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  info.StartupInfo.hStdInput = inheritable(in);
  info.StartupInfo.hStdOutput = inheritable(out);
  info.StartupInfo.hStdError = inheritable(err);

  std::vector<HANDLE> handles;
  for (HANDLE h : {in, out, err}) {
    // The list must not hold a handle twice, and output and error are often the same one, for
    // instance when both go to one console or file.
    if (h && h != INVALID_HANDLE_VALUE && std::find(handles.begin(), handles.end(), h) == handles.end())
      handles.push_back(h);
  }
  // This call is expected to fail; its purpose is to report in size how many bytes the attribute
  // list needs.
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  // The attribute list keeps a pointer to the handles, not a copy, so the vector must stay alive
  // and unchanged until the process has been created. If the list cannot be set up, the start goes
  // ahead with ordinary inheritance.
  bool listed = !handles.empty() && ::InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
                ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                            handles.size() * sizeof(HANDLE), nullptr, nullptr);
  DWORD flags = ::GetConsoleWindow() ? 0 : CREATE_NO_WINDOW;
  if (listed) {
    flags |= EXTENDED_STARTUPINFO_PRESENT;
    info.lpAttributeList = attributes;
  }
  std::vector<wchar_t> command_line = command_line_for(argv);
  std::wstring wide_folder = folder ? widen(folder) : std::wstring();
  std::wstring program = widen(path);
  PROCESS_INFORMATION process{};
  // Captures by reference, so the second attempt below sees the changed flags and start-up
  // information.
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
  // On success the caller owns the returned process handle and must close it; wait_for() does so.
  if (!started) return nullptr;
  ::CloseHandle(process.hThread);
  return process.hProcess;
}

// Takes over the handle and closes it on every path, so the caller must not use it again. The wait
// has no time limit.
RunResult wait_for(HANDLE process) {
  DWORD code = 0;
  bool ok = ::WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 && ::GetExitCodeProcess(process, &code);
  ::CloseHandle(process);
  if (!ok) return {RunResult::kNotStarted, 0};
  // An exception status (0xC0000005 and the like) is how a crash ends.
  if (code >= 0xC0000000u) return {RunResult::kKilled, static_cast<int>(code)};
  // Values below that range are ordinary exit codes and are passed on unchanged. For a crash, the
  // cast above makes the code negative: 0xC0000005 becomes -1073741819.
  return {RunResult::kExited, static_cast<int>(code)};
}

}  // namespace

// Goes straight to the system handle, past the C runtime's buffers. Text still waiting in stdio
// must be flushed first if the order of output matters.
bool write_stdout(std::string_view bytes) { return write_handle(::GetStdHandle(STD_OUTPUT_HANDLE), bytes); }

// Every folder on the way must exist, and the last component may be a file or a folder. With
// folders stored as "docs" and a file stored as "a.txt", "c:\DOCS\A.TXT" comes back as
// "C:\docs\a.txt".
std::optional<std::string> resolve_existing(std::string_view path) {
  if (path.empty()) return std::nullopt;
  DosPath parsed = parse_dos_path(path);
  if (parsed.components.empty()) {
    // A path that is only a root must be a real folder root, such as "C:\" or "\". A bare "C:" is
    // refused.
    if (parsed.root.empty() || parsed.root.back() != '\\') return std::nullopt;
    return resolve_folder_prefix(parsed, 0);
  }
  size_t last = parsed.components.size() - 1;
  auto prefix = resolve_folder_prefix(parsed, last);
  if (!prefix) return std::nullopt;
  return match_in_folder(*prefix, parsed.components[last]);
}

// Like resolve_existing(), but the last component may be missing. Nothing is created here, and the
// folders before it must already exist.
std::optional<std::string> resolve_for_create(std::string_view path) {
  DosPath parsed = parse_dos_path(path);
  if (parsed.components.empty()) return std::nullopt;
  size_t last = parsed.components.size() - 1;
  const std::string& name = parsed.components[last];
  if (name == "." || name == ".." || has_wildcard(name)) return std::nullopt;
  auto prefix = resolve_folder_prefix(parsed, last);
  if (!prefix) return std::nullopt;
  auto existing = match_in_folder(*prefix, name);
  // A file that is already there keeps its stored spelling: "NEW.TXT" gives "new.txt" if that is
  // on disk. Otherwise the name is used as typed.
  return existing ? *existing : *prefix + name;
}

// The content is left untouched until the file is open and known to be regular. After an error
// during reading it may hold the part read so far, so use it only with kOk.
ReadStatus read_file(std::string_view path, std::string* content) {
  auto resolved = resolve_existing(path);
  if (!resolved) return ReadStatus::kNotFound;
  HANDLE handle = open_existing(*resolved, GENERIC_READ);
  if (handle == INVALID_HANDLE_VALUE) {
    // The file can disappear between the lookup and the open, which still counts as not found.
    // Other causes, such as denied access, are errors.
    DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ReadStatus::kNotFound
                                                                          : ReadStatus::kError;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!handle_is_regular(handle, &info)) {
    ::CloseHandle(handle);
    return ReadStatus::kError;
  }
  content->clear();
  char buffer[4096];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(handle, buffer, sizeof buffer, &n, nullptr)) {
      ::CloseHandle(handle);
      return ReadStatus::kError;
    }
    // A successful read of zero bytes marks the end of the file.
    if (n == 0) break;
    content->append(buffer, n);
  }
  ::CloseHandle(handle);
  return ReadStatus::kOk;
}

bool append_file(std::string_view path, std::string_view bytes) {
  auto resolved = resolve_for_create(path);
  return resolved && write_to(*resolved, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS, bytes);
}

// Works in place: the existing file is cut to zero and refilled. AtomicFile instead leaves the old
// file whole until the new one is complete.
bool replace_file(std::string_view path, std::string_view bytes) {
  auto resolved = resolve_for_create(path);
  return resolved && write_to(*resolved, GENERIC_WRITE, OPEN_ALWAYS, bytes);
}

// The regular-file test follows links but DeleteFileW does not, so for a link to a file the link
// is removed and its target stays.
bool delete_file(std::string_view path) {
  auto resolved = resolve_existing(path);
  return resolved && is_regular(*resolved) && ::DeleteFileW(widen(*resolved).c_str());
}

bool is_regular_file(std::string_view path) {
  auto resolved = resolve_existing(path);
  return resolved && is_regular(*resolved);
}

std::vector<FoundFile> find_ordinary_files(std::string_view pattern) {
  std::vector<FoundFile> found;
  if (pattern.empty() || is_separator(pattern.back())) return found;  // a folder, never files
  DosPath parsed = parse_dos_path(pattern);
  if (parsed.components.empty()) return found;
  size_t last = parsed.components.size() - 1;
  // Wildcards work only in the last component, since match_in_folder() refuses them in the folders
  // before it.
  auto prefix = resolve_folder_prefix(parsed, last);
  if (!prefix) return found;
  const std::string& name_pattern = parsed.components[last];
  // Every entry is listed and matched here: Windows' own "*" and "?" differ
  // from DOS ("*" also matches dots, and short names are matched too).
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileExW(widen(*prefix + "*").c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return found;
  do {
    constexpr DWORD kLeftOut =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE;
    // Inside do-while, continue jumps to the loop condition, so the next entry is still fetched.
    // These attributes are those of the entry itself; for a link, the target is examined
    // separately below.
    if (data.dwFileAttributes & kLeftOut) continue;
    auto name = narrow(data.cFileName);
    if (!name || !dos_name_matches(name_pattern, *name)) continue;
    std::string path = *prefix + *name;
    // A link counts when what it leads to is an ordinary file.
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && !is_regular(path)) continue;
    found.push_back({path, *name});
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
  // Makes the order independent of the file system. The comparison is by byte value, so "B" sorts
  // before "a".
  std::sort(found.begin(), found.end(), [](const FoundFile& a, const FoundFile& b) { return a.name < b.name; });
  return found;
}

// Tries the working folder first, then the PATH folders in order, and in each one the name as
// typed, then with .COM, then with .EXE. The name must be a bare file name, because
// match_in_folder() returns only the entry's own name after the folder.
std::optional<std::string> find_program(std::string_view name) {
  std::vector<std::string> folders = {""};
  DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring wide_path(size, L'\0');
  // The first call returned the size with the terminator and this one returns the length without
  // it, so the resize also drops the terminator.
  if (size > 0) wide_path.resize(::GetEnvironmentVariableW(L"PATH", wide_path.data(), size));
  std::string path = narrow(wide_path).value_or("");
  size_t start = 0;
  // The "<=" is harmless when start equals the size: that pass sees an empty entry, skips it and
  // moves start past the end, which ends the loop.
  while (start <= path.size()) {
    size_t end = path.find(';', start);
    if (end == std::string::npos) end = path.size();
    std::string entry;
    for (char c : path.substr(start, end - start))
      if (c != '"') entry += c;  // a quoted entry is one folder
    if (!entry.empty()) folders.push_back(is_separator(entry.back()) || entry.back() == ':' ? entry : entry + "\\");
    start = end + 1;
  }
  const std::string base(name);
  for (const std::string& folder : folders) {
    auto prefix = folder.empty() ? std::optional<std::string>("") : resolve_existing(folder);
    if (!prefix) continue;
    // resolve_existing() returns "C:\tools" without a final separator but "C:\" with one, so it is
    // added only where it is lacking.
    std::string dir = prefix->empty() || is_separator(prefix->back()) ? *prefix : *prefix + "\\";
    for (const char* extension : {"", ".COM", ".EXE"}) {
      auto hit = match_in_folder(dir, base + extension);
      // The regular-file test keeps a folder named "tool" from hiding "tool.exe". A hit in the
      // working folder gets ".\" so that the returned path names its folder explicitly.
      if (hit && is_regular(*hit)) return folder.empty() ? ".\\" + *hit : *hit;
    }
  }
  return std::nullopt;
}

// The child shares this process's standard handles and current folder, and the call returns only
// after it has ended.
RunResult run_program(const std::string& path, const std::vector<std::string>& argv) {
  HANDLE process = start_process(path, argv, nullptr, ::GetStdHandle(STD_INPUT_HANDLE),
                                 ::GetStdHandle(STD_OUTPUT_HANDLE), ::GetStdHandle(STD_ERROR_HANDLE));
  if (!process) return {RunResult::kNotStarted, 0};
  return wait_for(process);
}

// Leaves the arguments unsplit for the caller. For the line "C:\a b\x.exe" /p q, with the quotes
// as shown, the program is C:\a b\x.exe and the tail is " /p q", including its leading blank.
std::optional<CommandLine> unsplit_command_line() {
  // The program name runs to the first blank, or between quotes.
  const char* line = ::GetCommandLineA();
  CommandLine result;
  size_t i = 0;
  std::string_view text = line ? line : "";
  if (!text.empty() && text[0] == '"') {
    size_t end = text.find('"', 1);
    // An unclosed quote takes the whole rest of the line as the program name and leaves the tail
    // empty.
    if (end == std::string_view::npos) end = text.size();
    result.program = text.substr(1, end - 1);
    i = end < text.size() ? end + 1 : end;
  } else {
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    result.program = text.substr(0, i);
  }
  result.tail = text.substr(i);
  return result;
}

void wipe_argument(char* argument) {
  const std::string secret = argument;
  std::memset(argument, 0, secret.size());
  // An empty search string matches at every position and there is nothing to overwrite, so the
  // loops below would never end.
  if (secret.empty()) return;
  // The process's own command line, which other processes can read, and
  // the code-page copy that kernel32 and the C runtime made of it.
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

// Services of the archiver: file information, ranged reads, the atomic
// archive file.
namespace platform {

// Uses the path as given, without the component lookup of resolve_existing(). Folders and devices
// yield no information.
std::optional<FileInfo> file_info(const std::string& system_path) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!is_regular(system_path, &info)) {
    set_errno_from_last_error();
    return std::nullopt;
  }
  uint64_t ticks = (uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) | info.ftLastWriteTime.dwLowDateTime;
  // FILETIME counts 100 ns from 1601; 11644473600 s lie between 1601 and 1970.
  int64_t seconds = static_cast<int64_t>(ticks / 10000000u) - 11644473600LL;
  return FileInfo{(uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow, seconds};
}

// Reaching the end of the file is not an error: the result is true and out is shorter than asked.
// With a 100-byte file, offset 90 and length 20, out ends up with 10 bytes. Callers that need the
// full length must compare out->size().
bool read_range(const std::string& system_path, uint64_t offset, size_t length, std::string* out) {
  HANDLE handle = open_existing(system_path, GENERIC_READ);
  if (handle == INVALID_HANDLE_VALUE) {
    set_errno_from_last_error();
    return false;
  }
  out->resize(length);
  size_t done = 0;
  while (done < length) {
    // On a handle opened for synchronous use, OVERLAPPED simply carries the 64-bit position, split
    // into two halves. No separate seek is needed.
    OVERLAPPED at{};
    uint64_t position = offset + done;
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD n = 0;
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(length - done, 1u << 30));
    if (!::ReadFile(handle, out->data() + done, chunk, &n, &at)) {
      // A positioned read that starts at or beyond the end fails with this code instead of
      // returning zero bytes.
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      // errno is set before CloseHandle, which could replace the last error.
      set_errno_from_last_error();
      ::CloseHandle(handle);
      return false;
    }
    if (n == 0) break;
    done += n;
  }
  out->resize(done);
  ::CloseHandle(handle);
  return true;
}

// Counts the processors this process may run on, which can be fewer than the machine has. The
// result is at least 1.
unsigned processor_count() {
  DWORD_PTR process_mask = 0, system_mask = 0;
  // The mask can be zero although the call succeeds, when the process spans several processor
  // groups; the system-wide count is used then.
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) && process_mask) {
    unsigned n = 0;
    // Each step clears the lowest set bit, so the loop runs once per processor: 1011 becomes 1010,
    // 1000, then 0, giving 3.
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

namespace {

// The handle needs DELETE access. The mark takes effect only on close, so it can still be taken
// back, which is what commit() depends on.
bool set_delete_disposition(HANDLE handle, bool remove) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

}  // namespace

// Without a successful commit(), this close is what makes the temporary file disappear. After a
// commit fd_ is -1 and nothing is left to do.
AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd_)));
}

// Must be the first thing called after a failure, as it reads the last error. It returns false so
// that callers can fail in a single statement.
bool AtomicFile::fail() {
  set_errno_from_last_error();
  error_ = std::strerror(errno);
  return false;
}

bool AtomicFile::open(const std::string& final_path) {
  final_path_ = final_path;
  // The temporary file goes into the target's own folder, so that the final rename stays on one
  // volume. The colon counts as an end too: "C:out.zip" gives the folder "C:".
  size_t slash = final_path.find_last_of("\\/:");
  std::string folder = slash == std::string::npos ? "" : final_path.substr(0, slash + 1);
  std::random_device device;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%06X", static_cast<unsigned>(device() & 0xFFFFFF));
    std::string name = folder + ".oldzip-" + suffix;
    // CREATE_NEW refuses an existing name, so no other file is ever overwritten. Share mode 0
    // keeps others from opening the file meanwhile, and DELETE access is needed for both the
    // disposition and the rename.
    HANDLE handle = ::CreateFileW(widen(name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      // Only a name clash is worth another random name; other errors would recur, so they end the
      // attempt.
      if (::GetLastError() == ERROR_FILE_EXISTS) continue;
      return fail();
    }
    if (!set_delete_disposition(handle, true)) {
      // Records the cause before the clean-up calls can change it. The file is then deleted by
      // name, because the system has not been told to remove it.
      fail();
      ::CloseHandle(handle);
      ::DeleteFileW(widen(name).c_str());
      return false;
    }
    // Windows handles have only 32 significant bits even in 64-bit processes, so the value
    // survives in an int. The way back goes through intptr_t, which restores the sign.
    fd_ = static_cast<int>(reinterpret_cast<intptr_t>(handle));
    temp_path_ = name;
    return true;
  }
  return fail();
}

// Appends at position_, which moves only after complete success.
bool AtomicFile::write(std::string_view bytes) {
  if (!write_at(position_, bytes)) return false;
  position_ += bytes.size();
  return true;
}

// Leaves position_ alone, so earlier parts of the file can be patched between calls to write()
// without disturbing where the next one lands.
bool AtomicFile::write_at(uint64_t offset, std::string_view bytes) {
  HANDLE handle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd_));
  while (!bytes.empty()) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), chunk, &written, &at)) return fail();
    bytes.remove_prefix(written);
    offset += written;
  }
  return true;
}

bool AtomicFile::truncate_to(uint64_t offset) {
  HANDLE handle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd_));
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end)) return fail();
  // The next write() continues from the new end.
  position_ = offset;
  return true;
}

// The order matters: flush, clear the deletion mark, rename, close. On failure before the rename
// succeeds, the handle stays in fd_ and the destructor closes it.
bool AtomicFile::commit() {
  HANDLE handle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd_));
  // Flushing first keeps the final name from being given to a file whose data has not yet reached
  // the disk.
  if (!::FlushFileBuffers(handle)) return fail();
  // The system call takes a path of its own kind: \??\C:\... or \??\UNC\...
  std::wstring final_wide = widen(final_path_);
  DWORD size = ::GetFullPathNameW(final_wide.c_str(), 0, nullptr, nullptr);
  std::wstring full(size, L'\0');
  full.resize(size ? ::GetFullPathNameW(final_wide.c_str(), size, full.data(), nullptr) : 0);
  if (full.empty()) return fail();
  std::wstring target = full.compare(0, 2, L"\\\\") == 0 ? L"\\??\\UNC\\" + full.substr(2) : L"\\??\\" + full;
  std::vector<char> storage(sizeof(FILE_RENAME_INFO) + (target.size() + 1) * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  // The length is in bytes and excludes the terminator, although the terminator is copied as well.
  rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::memcpy(rename->FileName, target.c_str(), (target.size() + 1) * sizeof(wchar_t));
  // A file marked for deletion cannot be renamed, so the mark has to go first.
  if (!set_delete_disposition(handle, false)) return fail();
  if (!::SetFileInformationByHandle(handle, FileRenameInfo, rename, static_cast<DWORD>(storage.size()))) {
    fail();
    set_delete_disposition(handle, true);  // still the temporary file: let it go
    return false;
  }
  // The archive is an ordinary file now, no longer a temporary one.
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  ::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
  // Cleared before the close, so the destructor cannot close the same handle a second time.
  fd_ = -1;
  temp_path_.clear();
  if (!::CloseHandle(handle)) return fail();
  return true;
}

}  // namespace platform

// Services of the stand-in host.
namespace platform {

// Captures standard output only: input comes from NUL, so the child sees an immediate end of
// input, and errors go to our own error handle. On kNotStarted the output string is left as it
// was.
RunResult run_captured(const std::string& path, const std::vector<std::string>& argv,
                       const std::string& folder, std::string* output) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end, write_end;
  // Created without inheritance, so the read end stays in this process. start_process() marks only
  // the write end it is handed.
  if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) return {RunResult::kNotStarted, 0};
  HANDLE null_in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr);
  // Our copy of the write end is closed right after the start. While it stayed open, the read loop
  // below would never see the end of the pipe.
  HANDLE process = start_process(path, argv, folder.c_str(), null_in, write_end, ::GetStdHandle(STD_ERROR_HANDLE));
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
  // Waiting comes only after the pipe is drained. The other way round, a child that filled the
  // pipe would block on its write while we waited for it to end.
  return wait_for(process);
}

bool is_terminal(int fd) {
  HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  DWORD mode;
  // NUL is also a character device, so the file type is not enough; only a real console answers
  // GetConsoleMode.
  return handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) == FILE_TYPE_CHAR &&
         ::GetConsoleMode(handle, &mode);
}

std::optional<std::string> absolute_path(const std::string& system_path) {
  std::wstring wide = widen(system_path);
  DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return std::nullopt;
  std::wstring full(size, L'\0');
  full.resize(::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr));
  // GetFullPathNameW only works on the text and does not look at the disk, so existence is checked
  // separately.
  if (::GetFileAttributesW(full.c_str()) == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  return narrow(full);
}

// Creates every missing folder along the path. For "C:\a\b" the separator after the colon is
// skipped, then "C:\a" and finally "C:\a\b" are created.
bool make_folder(const std::string& system_path) {
  std::wstring wide = widen(system_path);
  for (size_t i = 0; i <= wide.size(); ++i) {
    if (i == wide.size() || ((wide[i] == L'\\' || wide[i] == L'/') && i > 0 && wide[i - 1] != L':')) {
      std::wstring partial = wide.substr(0, i);
      // An existing folder is fine, and a parent may deny creation although it is already there.
      // Neither stops the loop; the check at the end decides whether the folder exists.
      if (!::CreateDirectoryW(partial.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS &&
          ::GetLastError() != ERROR_ACCESS_DENIED)
        return false;
    }
  }
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string native_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a LF without a CR before it gains one, so text that already has CR LF is not doubled:
    // "a\nb\r\n" becomes "a\r\nb\r\n".
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

}  // namespace platform
