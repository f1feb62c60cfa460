// Standard output, the archiver's search and start, and the command line,
// on Windows.
#include "platform/program.h"
#include "platform/files.h"
#include "platform/windows/common_windows.h"

namespace platform {

using windows::is_separator;

Status write_stdout(std::string_view bytes) {
  return windows::write_handle(::GetStdHandle(STD_OUTPUT_HANDLE), bytes);
}

std::optional<std::string> find_program(std::string_view name) {
  // The running program's own folder (PG32\ for PG32\ZFX.EXE).
  std::string own_folder;
  std::wstring self(32768, L'\0');
  self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  size_t backslash = self.find_last_of(L"\\/");
  if (backslash != std::wstring::npos)
    own_folder = windows::narrow(std::wstring_view(self).substr(0, backslash + 1)).value_or("");
  return find_program_as(name, own_folder);
}

std::optional<std::string> find_program_as(std::string_view name, const std::string& own_folder) {
  // The working folder first, then each entry of PATH, split on ';' (a
  // quoted entry is one folder, its quotes removed), then the program's own
  // folder.
  std::vector<std::string> folders = {""};
  DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring wide_path(size, L'\0');
  if (size > 0) wide_path.resize(::GetEnvironmentVariableW(L"PATH", wide_path.data(), size));
  std::string path = windows::narrow(wide_path).value_or("");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(';', start);
    if (end == std::string::npos) end = path.size();
    std::string entry;
    for (char c : path.substr(start, end - start))
      if (c != '"') entry += c;
    if (!entry.empty()) folders.push_back(entry);
    start = end + 1;
  }
  if (!own_folder.empty()) folders.push_back(own_folder);
  const std::string base(name);
  for (const std::string& folder : folders) {
    auto resolved = folder.empty() ? std::optional<std::string>("") : resolve_existing(folder);
    if (!resolved) continue;
    std::string dir = resolved->empty() || is_separator(resolved->back()) ? *resolved : *resolved + "\\";
    for (const char* extension : {"", ".COM", ".EXE"}) {
      auto hit = walk::match_in_folder(windows::folders(), dir, base + extension);
      if (hit && windows::is_regular(*hit)) return folder.empty() ? ".\\" + *hit : *hit;
    }
  }
  return std::nullopt;
}

RunResult run_program(const std::string& path, const std::vector<std::string>& argv) {
  HANDLE process = windows::start_process(path, argv, nullptr, ::GetStdHandle(STD_INPUT_HANDLE),
                                          ::GetStdHandle(STD_OUTPUT_HANDLE), ::GetStdHandle(STD_ERROR_HANDLE));
  if (!process) return {RunResult::kNotStarted, 0};
  return windows::wait_for(process);
}

RunResult run_program_with_secret(const std::string& path, std::vector<std::string> argv,
                                  std::string_view secret, const FolderLock* shared_lock) {
  if (secret.size() > kMaxSecret) return {RunResult::kNotStarted, 0};
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  // The pipe holds the whole secret: it is written and its end closed
  // before the child starts, which then reads it to its end.
  if (!::CreatePipe(&read_end, &write_end, &inherited, static_cast<DWORD>(kMaxSecret)))
    return {RunResult::kNotStarted, 0};
  ::SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
  bool written = windows::write_handle(write_end, secret).ok();
  ::CloseHandle(write_end);
  if (!written) {
    ::CloseHandle(read_end);
    return {RunResult::kNotStarted, 0};
  }
  argv.push_back(std::to_string(reinterpret_cast<uintptr_t>(read_end)));
  // The lock is the one open of its file for writing: the child's copy of
  // the handle keeps it so until the child has ended as well.
  HANDLE lock = shared_lock && shared_lock->held()
                    ? reinterpret_cast<HANDLE>(static_cast<intptr_t>(shared_lock->native_handle()))
                    : nullptr;
  if (lock) ::SetHandleInformation(lock, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  HANDLE process = windows::start_process(path, argv, nullptr, ::GetStdHandle(STD_INPUT_HANDLE),
                                          ::GetStdHandle(STD_OUTPUT_HANDLE), ::GetStdHandle(STD_ERROR_HANDLE),
                                          read_end, lock);
  if (lock) ::SetHandleInformation(lock, HANDLE_FLAG_INHERIT, 0);
  ::CloseHandle(read_end);
  if (!process) return {RunResult::kNotStarted, 0};
  return windows::wait_for(process);
}

std::optional<CommandLine> unsplit_command_line() {
  // The program name runs to the first blank or tab, or between quotes.
  const char* line = ::GetCommandLineA();
  std::string_view text = line ? line : "";
  CommandLine result;
  size_t i = 0;
  if (!text.empty() && text[0] == '"') {
    size_t end = text.find('"', 1);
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

}  // namespace platform
