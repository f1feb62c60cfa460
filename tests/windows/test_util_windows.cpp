// The test helpers on Windows: scratch folders under the user's temporary
// folder, programs started with CreateProcessW and no console, their
// standard output read from a pipe.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "test_util.h"
#include "windows/test_util_windows.h"
#include "variants/build_variant.h"

namespace {

// Goes through filesystem::path, so narrow text is decoded the same way as the path strings the
// scratch folder gets from it.
std::wstring wide(const std::string& text) {
  return std::filesystem::path(text).wstring();
}

}  // namespace

// "/build/zfx.exe" becomes "Z:/build/zfx.exe". A path that already has a drive letter, and an
// empty one, come back unchanged.
std::string drive_path(const std::string& build_path) {
  // Wine shows the Linux root as drive Z:.
  return !build_path.empty() && build_path[0] == '/' ? "Z:" + build_path : build_path;
}

ScratchDir::ScratchDir() {
  std::random_device device;
  std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = base / ("zfx-test-" + std::to_string(device()));
    // create_directory returns false when the folder is already there, so a number taken by
    // another run leads to a new draw instead of a shared folder.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate.string();
      return;
    }
  }
  throw std::runtime_error("no scratch folder");
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Read-only files first become writable, or they would stay behind.
  for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored))
    ::SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
  // With an error code, remove_all reports a failure here instead of throwing out of the
  // destructor.
  std::filesystem::remove_all(path_, ignored);
}

// Replaces any earlier file, attributes included: a read-only one could be neither deleted nor
// opened for writing. Of the mode only the owner's write bit counts: 0444 & 0200 is 0, so the new
// file ends up read-only.
void ScratchDir::write(const std::string& name, const std::string& bytes, int mode) const {
  std::string path = file(name);
  ::SetFileAttributesW(wide(path).c_str(), FILE_ATTRIBUTE_NORMAL);
  ::DeleteFileW(wide(path).c_str());
  // Binary mode keeps "\n" and "\r\n" on disk exactly as the test gave them.
  std::ofstream out(std::filesystem::path(wide(path)), std::ios::binary);
  out << bytes;
  out.close();
  if (!(mode & 0200)) ::SetFileAttributesW(wide(path).c_str(), FILE_ATTRIBUTE_READONLY);
}

// A missing file reads as an empty string, just like an empty one; exists() tells them apart.
std::string ScratchDir::read(const std::string& name) const {
  std::ifstream in(std::filesystem::path(wide(file(name))), std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// True for folders as well as files.
bool ScratchDir::exists(const std::string& name) const {
  return ::GetFileAttributesW(wide(file(name)).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Makes one level only, so parents must be made first.
void ScratchDir::mkdir(const std::string& name) const { ::CreateDirectoryW(wide(file(name)).c_str(), nullptr); }

// Joins arguments with blanks, quoting those that are empty or hold a blank or tab: {"zfx", "", "a
// b"} gives zfx "" "a b".
std::string windows_command_line(const std::vector<std::string>& args) {
  std::string line;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += ' ';
    const std::string& arg = args[i];
    bool quote = arg.empty() || arg.find_first_of(" \t") != std::string::npos;
    if (quote) line += '"';
    for (char c : arg) {
      if (c == '"') line += '\\';
      line += c;
    }
    if (quote) line += '"';
  }
  return line;
}

RunOutput run_command_line_in(const std::string& folder, const std::string& program,
                              const std::string& command_line, const std::vector<std::string>& env) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end, write_end;
  if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) throw std::runtime_error("pipe failed");
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  // A child that reads its input meets the end of file at once instead of waiting.
  HANDLE null_in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr);
  // The environment: ours with the additions (a setting replaces ours).
  std::vector<std::wstring> settings;
  for (const std::string& setting : env) settings.push_back(wide(setting));
  std::wstring block;
  if (wchar_t* ours = ::GetEnvironmentStringsW()) {
    for (wchar_t* p = ours; *p; p += wcslen(p) + 1) {
      std::wstring entry = p;
      // The search starts at 1 because Windows keeps entries such as "=C:=C:\dir", whose name
      // itself begins with an equals sign.
      size_t eq = entry.find(L'=', 1);
      bool replaced = false;
      // The comparison takes in the equals sign and ignores case: "PATH=" replaces "Path=" but
      // leaves "PATHEXT=" alone.
      for (const std::wstring& s : settings)
        if (eq != std::wstring::npos && _wcsnicmp(s.c_str(), entry.c_str(), eq + 1) == 0) replaced = true;
      if (!replaced) block += entry + L'\0';
    }
    ::FreeEnvironmentStringsW(ours);
  }
  for (const std::wstring& s : settings) block += s + L'\0';
  // A second null after the last entry ends the block.
  block += L'\0';

  STARTUPINFOW info{};
  info.cb = sizeof info;
  info.dwFlags = STARTF_USESTDHANDLES;
  info.hStdInput = null_in;
  info.hStdOutput = write_end;
  // Errors go to the test's own standard error and stay out of the captured text.
  info.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  std::wstring line = wide(command_line);
  // CreateProcessW may write into the command line, so it gets a writable copy.
  std::vector<wchar_t> line_buffer(line.begin(), line.end());
  line_buffer.push_back(L'\0');
  PROCESS_INFORMATION process{};
  // No console: the banner draws nowhere, as for a program the host starts.
  BOOL started = ::CreateProcessW(wide(program).c_str(), line_buffer.data(), nullptr, nullptr, TRUE,
                                  DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT, block.data(),
                                  wide(folder).c_str(), &info, &process);
  ::CloseHandle(write_end);
  ::CloseHandle(null_in);
  RunOutput result{{}, -1};
  if (!started) {
    ::CloseHandle(read_end);
    result.status = 127;
    return result;
  }
  // Our write end is closed by now, so reading ends once no process holds the pipe open for
  // writing. Waiting before reading could hang: a child that fills the pipe blocks until someone
  // empties it.
  char buffer[4096];
  DWORD n = 0;
  while (::ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) && n > 0) result.out.append(buffer, n);
  ::CloseHandle(read_end);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  // A crash status turns negative here: 0xC0000005 becomes -1073741819.
  result.status = static_cast<int>(code);
  return result;
}

RunOutput run_program_in(const std::string& folder, const std::string& program,
                         const std::vector<std::string>& args, const std::vector<std::string>& env) {
  return run_command_line_in(folder, program, windows_command_line(args), env);
}

// The two path strings stand before the builds, which keep pointers into their text.
const std::string kTstHostPath = drive_path(ZFX_TSTHOST_BIN);
const std::string kFbbPath = drive_path(ZFX_FBB_BIN);
const Build kTstHost = {"tsthost", kTstHostPath.c_str(), &kTstHostVariant};
const Build kFbb = {"fbb", kFbbPath.c_str(), &kFbbVariant};
const Build* const kBuilds[2] = {&kTstHost, &kFbb};

std::string write_fake_archiver(const ScratchDir& dir) {
  dir.mkdir("bin");
  ::CopyFileW(wide(drive_path(ZFX_FAKE_OLDZIP_BIN)).c_str(), wide(dir.file("bin/OLDZIP.EXE")).c_str(), FALSE);
  return dir.file("bin");
}

// Expects bare line feeds: "a\r\n" would come out as "a\r\r\n".
std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}
