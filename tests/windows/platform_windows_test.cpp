// The platform layer on Windows, against scratch folders: the file search
// by attributes and the DOS matcher, drive letters, the program search, the
// command line as ZFX splits it, the atomic archive file.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <optional>

#include "dos/dos_pattern.h"
#include "dos/text.h"
#include "platform/archiver.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/process.h"
#include "platform/program.h"
#include "platform/windows/common_windows.h"
#include "test_util.h"
#include "windows/test_util_windows.h"

namespace {

using Names = std::vector<std::string>;

Names names_of(const std::vector<platform::FoundFile>& found) {
  Names names;
  for (const auto& f : found) names.push_back(f.name);
  return names;
}

void set_attributes(const std::string& path, DWORD attributes) {
  ASSERT_TRUE(::SetFileAttributesW(std::filesystem::path(path).c_str(), attributes)) << path;
}

// A scratch-folder path with Windows separators throughout.
std::string win(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

Names folder_listing(const std::string& folder) {
  Names names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

using WindowsPlatformTest = InScratchDir;

TEST_F(WindowsPlatformTest, SearchLeavesOutHiddenSystemAndFoldersAndCountsReadOnly) {
  dir_.mkdir("Comunica");
  dir_.write("Comunica/prgpack.doc", "a");
  dir_.write("Comunica/README.DOC", "b");
  dir_.write("Comunica/locked.doc", "c", 0444);  // read-only
  dir_.write("Comunica/hidden.doc", "d");
  set_attributes(dir_.file("Comunica/hidden.doc"), FILE_ATTRIBUTE_HIDDEN);
  dir_.write("Comunica/system.doc", "e");
  set_attributes(dir_.file("Comunica/system.doc"), FILE_ATTRIBUTE_SYSTEM);
  dir_.write("Comunica/archive.doc", "f");
  set_attributes(dir_.file("Comunica/archive.doc"), FILE_ATTRIBUTE_ARCHIVE);
  dir_.write("Comunica/note.txt", "h");
  dir_.write("Comunica/noext", "i");
  dir_.mkdir("Comunica/folder.doc");

  EXPECT_EQ(names_of(platform::find_ordinary_files("COMUNICA\\*.DOC")),
            (Names{"README.DOC", "archive.doc", "locked.doc", "prgpack.doc"}));
  // DOS "*" stops at the dot: only names without an extension. Windows'
  // own "*" would list every entry.
  EXPECT_EQ(names_of(platform::find_ordinary_files("COMUNICA\\*")), (Names{"noext"}));
  EXPECT_EQ(names_of(platform::find_ordinary_files("comunica/PRG?ACK.*")), (Names{"prgpack.doc"}));
  EXPECT_TRUE(platform::find_ordinary_files("COMUNICA\\HIDDEN.DOC").empty());
  EXPECT_TRUE(platform::find_ordinary_files("COMUNICA\\FOLDER.DOC").empty());
  EXPECT_TRUE(platform::find_ordinary_files("COMUNICA\\").empty());
  EXPECT_TRUE(platform::find_ordinary_files("NOWHERE\\*.*").empty());
  // Paths come back in the spelling stored on disk.
  auto found = platform::find_ordinary_files("COMUNICA\\PRGPACK.DOC");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, "Comunica\\prgpack.doc");
  EXPECT_TRUE(platform::is_regular_file("COMUNICA\\LOCKED.DOC"));
  EXPECT_FALSE(platform::is_regular_file("COMUNICA\\FOLDER.DOC"));
  EXPECT_FALSE(platform::is_regular_file("NUL"));  // a device is no file
  std::string content;
  EXPECT_TRUE(platform::read_file("COMUNICA/LOCKED.DOC", 100, &content));
  EXPECT_EQ(content, "c");
}

TEST_F(WindowsPlatformTest, DriveLettersNameFilesAsOnDos) {
  dir_.mkdir("Comunica");
  dir_.write("Comunica/prgpack.doc", "a");
  dir_.write("Comunica/other.doc", "b");
  const std::string absolute = std::filesystem::absolute(dir_.path()).string();
  ASSERT_GE(absolute.size(), 3u);
  ASSERT_EQ(absolute[1], ':') << absolute;
  // The whole path upper-cased, drive letter included, as a user types it.
  const std::string typed = upper_cased(absolute) + "\\COMUNICA\\*.DOC";
  auto found = platform::find_ordinary_files(typed);
  ASSERT_EQ(names_of(found), (Names{"other.doc", "prgpack.doc"}));
  EXPECT_EQ(found[1].path, absolute + "\\Comunica\\prgpack.doc");
  // A lower-case drive letter and forward slashes name the same file.
  std::string lower = absolute;
  lower[0] = static_cast<char>(lower[0] | 0x20);
  auto resolved = platform::resolve_existing(lower + "/comunica/PRGPACK.DOC");
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(*resolved, absolute + "\\Comunica\\prgpack.doc");
  // The drive with a path relative to its current folder.
  EXPECT_EQ(platform::resolve_existing(absolute.substr(0, 2) + "COMUNICA\\OTHER.DOC"),
            std::optional<std::string>(absolute.substr(0, 2) + "Comunica\\other.doc"));
  // A file created through a drive path lands where it says.
  EXPECT_TRUE(platform::append_file(upper_cased(absolute) + "\\COMUNICA\\NEW.LOG", "x\r\n"));
  EXPECT_EQ(dir_.read("Comunica/NEW.LOG"), "x\r\n");
  EXPECT_FALSE(platform::resolve_for_create("Q:\\NOWHERE\\X.ZIP").has_value());
}

// find_program with PATH set for the one call.
class ProgramSearch : public InScratchDir {
 protected:
  void SetUp() override {
    InScratchDir::SetUp();
    wchar_t saved[32767];
    DWORD n = ::GetEnvironmentVariableW(L"PATH", saved, 32767);
    saved_path_.assign(saved, n);
  }
  void TearDown() override {
    ::SetEnvironmentVariableW(L"PATH", saved_path_.c_str());
    InScratchDir::TearDown();
  }
  void set_path(const std::string& path) {
    ASSERT_TRUE(::SetEnvironmentVariableW(L"PATH", std::filesystem::path(path).c_str()));
  }
  std::wstring saved_path_;
};

TEST_F(ProgramSearch, ComBeforeExeAndTheWorkingFolderFirst) {
  dir_.mkdir("one");
  dir_.write("one/oldzip.exe", "MZ");
  dir_.write("one/OldZip.Com", "MZ");
  set_path(dir_.file("one"));
  EXPECT_EQ(platform::find_program("OLDZIP"), std::optional<std::string>(win(dir_.file("one")) + "\\OldZip.Com"));
  dir_.write("OLDZIP.EXE", "MZ");
  EXPECT_EQ(platform::find_program("OLDZIP"), std::optional<std::string>(".\\OLDZIP.EXE"));
}

TEST_F(ProgramSearch, PathIsSplitOnSemicolonsWithQuotesRemoved) {
  dir_.mkdir("empty");
  dir_.mkdir("with space");
  dir_.mkdir("last");
  dir_.write("last/OLDZIP.EXE", "MZ");
  dir_.mkdir("folder");
  dir_.mkdir("folder/OLDZIP.EXE");  // a folder of that name does not count
  // Entries with blanks, quotes, an empty entry and a missing folder.
  set_path(dir_.file("folder") + ";;\"" + dir_.file("with space") + "\";" + dir_.file("missing") + ";" +
           dir_.file("empty") + "\\;\"" + dir_.file("last") + "\"");
  EXPECT_EQ(platform::find_program("OLDZIP"), std::optional<std::string>(win(dir_.file("last")) + "\\OLDZIP.EXE"));
  dir_.write("with space/oldzip", "MZ");  // the bare name comes before .COM and .EXE
  EXPECT_EQ(platform::find_program("OLDZIP"), std::optional<std::string>(win(dir_.file("with space")) + "\\oldzip"));
  set_path(dir_.file("empty"));
  EXPECT_FALSE(platform::find_program("NOSUCHARC").has_value());
}

// After the working folder and PATH: the folder of the running program,
// here this test program's, beside which the build puts oldzip.exe.
TEST_F(ProgramSearch, TheProgramsOwnFolderComesLast) {
  wchar_t self[32768];
  std::filesystem::path folder = std::filesystem::path(std::wstring(self, ::GetModuleFileNameW(nullptr, self, 32768)))
                                     .parent_path();
  dir_.mkdir("empty");
  set_path(dir_.file("empty"));
  auto found = platform::find_program("OLDZIP");
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(std::filesystem::equivalent(*found, folder / "oldzip.exe")) << *found;
  dir_.write("empty/OLDZIP.COM", "MZ");
  EXPECT_EQ(platform::find_program("OLDZIP"), std::optional<std::string>(win(dir_.file("empty")) + "\\OLDZIP.COM"));
}

TEST_F(ProgramSearch, WhatIsNoProgramIsNotStarted) {
  dir_.write("OLDZIP.EXE", "this is text, not a program\r\n");
  auto found = platform::find_program("OLDZIP");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(platform::run_program(*found, {"OLDZIP", "A", "B"}).how, platform::RunResult::kNotStarted);
  EXPECT_EQ(platform::run_program(dir_.file("missing.exe"), {"x"}).how, platform::RunResult::kNotStarted);
}

TEST_F(ProgramSearch, ACrashComesBackAsSuchWithoutADebuggerDump) {
  const std::string crasher = drive_path(ZFX_CRASH_PROBE_BIN);
  platform::RunResult run = platform::run_program(crasher, {"crash_probe"});
  EXPECT_EQ(run.how, platform::RunResult::kKilled);
  EXPECT_EQ(static_cast<DWORD>(run.code), static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
  std::string output = "unset";
  run = platform::run_captured(crasher, {"crash_probe"}, dir_.path(), &output);
  EXPECT_EQ(run.how, platform::RunResult::kKilled);
  EXPECT_EQ(output, "");
}

// ZFX and oldzip hold the password: a crash of theirs ends at once with
// its exception status, and no debugger or error report dumps their
// memory (a debugger set up to start on crashes, as Wine's winedbg is,
// would write the registers, the stack and the memory around it).
TEST_F(ProgramSearch, ACrashOfAProgramWithASecretWritesNoDump) {
  const std::string crasher = drive_path(ZFX_CRASH_PROBE_BIN);
  std::string output = "unset";
  platform::RunResult run = platform::run_captured(crasher, {"crash_probe", "private"}, dir_.path(), &output);
  EXPECT_EQ(run.how, platform::RunResult::kKilled);
  EXPECT_EQ(static_cast<DWORD>(run.code), static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
  EXPECT_EQ(output, "");
}

// The archiver gets ZFX's standard handles and no other: an inheritable
// handle of ZFX's own (here a pipe) stays out of it.
TEST(WindowsRunProgram, OnlyTheStandardHandlesAreInherited) {
  const std::string probe = drive_path(ZFX_HANDLE_PROBE_BIN);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end, write_end;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inherit, 0));
  auto hex = [](HANDLE h) {
    char text[32];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(h)));
    return std::string(text);
  };
  platform::RunResult run = platform::run_program(probe, {"handle_probe", hex(write_end)});
  EXPECT_EQ(run.how, platform::RunResult::kExited);
  EXPECT_EQ(run.code, 1) << "the pipe reached the child";
  // The check itself: a handle the child does get.
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out && out != INVALID_HANDLE_VALUE) {
    run = platform::run_program(probe, {"handle_probe", hex(out)});
    EXPECT_EQ(run.code, 0) << "standard output did not reach the child";
  }
  ::CloseHandle(read_end);
  ::CloseHandle(write_end);
}

// ZFX splits its own command line by the DOS rules; the C runtime's rules
// would read each of these lines differently.
TEST_F(WindowsPlatformTest, ZfxSplitsItsCommandLineByTheDosRules) {
  dir_.write("ZFX.CFG", "ARC\\\npw\nN0CALL\n");
  const std::string program = kTstHost.binary;
  struct Case {
    const char* label;
    std::string tail;
    std::string expected;
  } cases[] = {
      // DOS: "" forms no argument and CR separates: K alone, the kill command.
      {"empty quotes and a trailing CR", " N0CALL 0 \"\" K\r", "Nessun file da cancellare!\n"},
      // DOS: ""K"" is K between two empty stretches.
      {"doubled quotes", " N0CALL 0 \"\"K\"\"", "Nessun file da cancellare!\n"},
      {"tab and CR separate", " N0CALL\t0\rK", "Nessun file da cancellare!\n"},
      // A quoted stretch is one argument of its own, blank included.
      {"quoted blank", " N0CALL 0 \"K \"", std::string(kTstHostVariant.id_line)},
  };
  for (const Case& c : cases) {
    RunOutput r = run_command_line_in(dir_.path(), program, "zfx" + c.tail);
    const std::string expected = crlf(c.expected);
    EXPECT_EQ(r.out.substr(0, expected.size()), expected) << c.label;
    EXPECT_EQ(r.status, 0) << c.label;
  }
}

// ZFX hands the archiver the password through an inherited pipe: the
// archiver's command line, which other users can read, never holds it.
TEST_F(WindowsPlatformTest, ZfxHandsThePasswordThroughAnInheritedPipe) {
  const std::string bin = write_fake_archiver(dir_);
  dir_.write("ZFX.CFG", "ARC\\\nsegreto\nN0CALL\n");
  dir_.mkdir("ARC");
  dir_.write("NOTE.TXT", "note");
  RunOutput r = run_program_in(dir_.path(), kTstHost.binary, host_args(kTstHost, "N0CALL", "0", {"prova", "note.txt"}),
                               {"PATH=" + win(bin)});
  EXPECT_EQ(r.status, 1) << r.out;
  std::string args = dir_.read("ARGS.TXT");
  args.erase(std::remove(args.begin(), args.end(), '\r'), args.end());
  EXPECT_NE(args.find("\nARC\\PROVA\nNOTE.TXT\n--password-fd\npipe: segreto\n"), std::string::npos) << args;
  EXPECT_EQ(args.find("-ssegreto"), std::string::npos) << args;
}

// A standard handle that names nothing (closed, or never given) is
// replaced by the null device before anything is opened: the next file
// opened could otherwise get its value, and receive what is printed.
TEST(WindowsStandardHandles, OneThatNamesNothingIsReplacedByTheNullDevice) {
  const HANDLE original = ::GetStdHandle(STD_ERROR_HANDLE);
  const std::wstring scratch = std::filesystem::temp_directory_path() / L"zfx-closed-handle.tmp";
  HANDLE closed = ::CreateFileW(scratch.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(closed, INVALID_HANDLE_VALUE);
  ::CloseHandle(closed);
  for (HANDLE given : {closed, static_cast<HANDLE>(nullptr)}) {
    ::SetStdHandle(STD_ERROR_HANDLE, given);
    EXPECT_TRUE(platform::ensure_standard_handles().ok());
    HANDLE now = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD flags = 0;
    EXPECT_TRUE(now && now != INVALID_HANDLE_VALUE && ::GetHandleInformation(now, &flags));
    EXPECT_EQ(::GetFileType(now), static_cast<DWORD>(FILE_TYPE_CHAR));  // NUL
    DWORD written = 0;
    EXPECT_TRUE(::WriteFile(now, "x", 1, &written, nullptr));
  }
  // One that is open stays as it is.
  HANDLE open = ::CreateFileW(scratch.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(open, INVALID_HANDLE_VALUE);
  ::SetStdHandle(STD_ERROR_HANDLE, open);
  EXPECT_TRUE(platform::ensure_standard_handles().ok());
  EXPECT_EQ(::GetStdHandle(STD_ERROR_HANDLE), open);
  ::SetStdHandle(STD_ERROR_HANDLE, original);
  ::CloseHandle(open);
}

TEST_F(WindowsPlatformTest, AtomicFileIsGoneUnlessCommitted) {
  dir_.write("PROVA.ZIP", "earlier");
  const std::string final_path = dir_.file("PROVA.ZIP");
  {
    platform::AtomicFile file;
    ASSERT_TRUE(file.open(final_path));
    ASSERT_TRUE(file.write("never"));
  }
  EXPECT_EQ(folder_listing(dir_.path()), (Names{"PROVA.ZIP"}));
  EXPECT_EQ(dir_.read("PROVA.ZIP"), "earlier");
  {
    platform::AtomicFile file;
    ASSERT_TRUE(file.open(final_path));
    ASSERT_TRUE(file.write("0123456789"));
    ASSERT_TRUE(file.write_at(2, "ab"));
    ASSERT_TRUE(file.truncate_to(8));
    ASSERT_TRUE(file.write("!"));
    platform::Status committed = file.commit();
    ASSERT_TRUE(committed) << committed.reason;
  }
  EXPECT_EQ(folder_listing(dir_.path()), (Names{"PROVA.ZIP"}));
  EXPECT_EQ(dir_.read("PROVA.ZIP"), "01ab4567!");
  DWORD attributes = ::GetFileAttributesW(std::filesystem::path(final_path).c_str());
  EXPECT_FALSE(attributes & FILE_ATTRIBUTE_TEMPORARY);
}

// The command line as another process reads it: the process parameters
// that the process environment block points to.
std::wstring command_line_as_others_read_it() {
  PROCESS_BASIC_INFORMATION basic{};
  ULONG size = 0;
  if (NtQueryInformationProcess(::GetCurrentProcess(), ProcessBasicInformation, &basic, sizeof basic, &size) != 0)
    return L"<no process information>";
  PEB peb{};
  RTL_USER_PROCESS_PARAMETERS parameters{};
  SIZE_T read = 0;
  if (!::ReadProcessMemory(::GetCurrentProcess(), basic.PebBaseAddress, &peb, sizeof peb, &read) ||
      !::ReadProcessMemory(::GetCurrentProcess(), peb.ProcessParameters, &parameters, sizeof parameters, &read))
    return L"<unreadable>";
  std::wstring line(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
  ::ReadProcessMemory(::GetCurrentProcess(), parameters.CommandLine.Buffer, line.data(),
                      parameters.CommandLine.Length, &read);
  return line;
}

// oldzip's password option leaves the process's command line: the copy
// others read and the code-page copy. The text wiped here is this test's
// name, which the filter on this process's command line holds.
TEST(WindowsWipeArgument, TheTextLeavesTheProcessCommandLine) {
  const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  const std::wstring wide_name(name.begin(), name.end());
  if (command_line_as_others_read_it().find(wide_name) == std::wstring::npos)
    GTEST_SKIP() << "this process's command line does not name the test";
  std::string argument = name;  // writable, as argv is
  platform::wipe_argument(argument.data());
  EXPECT_EQ(argument, std::string(name.size(), '\0'));
  EXPECT_EQ(command_line_as_others_read_it().find(wide_name), std::wstring::npos);
  EXPECT_EQ(std::wcsstr(::GetCommandLineW(), wide_name.c_str()), nullptr);
  EXPECT_EQ(std::strstr(::GetCommandLineA(), name.c_str()), nullptr);
  EXPECT_NE(command_line_as_others_read_it().find(L"WindowsWipeArgument."), std::wstring::npos)
      << "only the text itself goes";
}

// oldzip follows the process that started it, if that one is still the
// process it was: an id whose process has ended, or now names a process
// started after this one, is no parent to follow.
TEST(WindowsEndWithParent, NoParentToFollowWhenItHasEndedOrCameLater) {
  const std::wstring probe = std::filesystem::path(drive_path(ZFX_HANDLE_PROBE_BIN)).wstring();
  auto start = [&](DWORD flags) {
    std::wstring line = L"handle_probe";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    EXPECT_TRUE(::CreateProcessW(probe.c_str(), line.data(), nullptr, nullptr, FALSE, flags | CREATE_NO_WINDOW,
                                 nullptr, nullptr, &startup, &started));
    ::CloseHandle(started.hThread);
    return started;
  };
  // Ended (its process object still held here, so the id is not reused).
  PROCESS_INFORMATION ended = start(0);
  ASSERT_EQ(::WaitForSingleObject(ended.hProcess, 30000), WAIT_OBJECT_0);
  EXPECT_FALSE(platform::end_with_parent(static_cast<long>(ended.dwProcessId)));
  // Alive, but started after this process: not its parent. Were it
  // followed, this test program would end with it below.
  PROCESS_INFORMATION later = start(CREATE_SUSPENDED);
  EXPECT_FALSE(platform::end_with_parent(static_cast<long>(later.dwProcessId)));
  ::TerminateProcess(later.hProcess, 0);
  ::WaitForSingleObject(later.hProcess, 30000);
  ::Sleep(100);
  // Started by no Windows process (from Unix, under Wine): nothing to follow.
  if (platform::parent_process_id() == 0) {
    EXPECT_TRUE(platform::end_with_parent(0));
  }
  ::CloseHandle(ended.hProcess);
  ::CloseHandle(later.hProcess);
}

TEST(WindowsLineEnds, LoneLineFeedsGetACarriageReturn) {
  EXPECT_EQ(platform::native_line_ends("a\nb\r\nc\n\n"), "a\r\nb\r\nc\r\n\r\n");
  EXPECT_EQ(platform::native_line_ends("\r\r\n"), "\r\r\n");
}

// Wide text as the ANSI code page spells it (as a typed line arrives);
// nullopt where the code page cannot spell it.
std::optional<std::string> in_code_page(const std::wstring& text) {
  BOOL lossy = FALSE;
  int n = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, &lossy);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, &lossy);
  if (lossy) return std::nullopt;
  return out;
}

std::string utf8_of(const std::wstring& text) {
  int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring long_path_of(const std::string& path) { return platform::windows::long_path(path); }

void write_wide_named(const std::wstring& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ::WriteFile(file, "x", 1, &written, nullptr);
  ::CloseHandle(file);
}

// Letter case follows Windows' rule for every letter, as Windows itself
// opens the file: the accented letters of a name typed in the other case
// found it, where a rule of ASCII's alone answered that it did not exist.
TEST_F(WindowsPlatformTest, AccentedNamesInOtherCaseFound) {
  struct Case {
    const wchar_t* stored;
    const wchar_t* typed;  // a name or a pattern
  };
  const Case cases[] = {
      {L"citt\u00e0.txt", L"CITT\u00c0.TXT"},
      {L"CITT\u00c0.TXT", L"citt\u00e0.txt"},
      {L"\u00e9t\u00e9.doc", L"\u00c9T\u00c9.*"},
      {L"\u00e6gir.txt", L"\u00c6GI?.TXT"},
      {L"\u0153uvre.txt", L"\u0152UVRE.TXT"},
      {L"ni\u00f1o.\u00e0\u00e8", L"NI\u00d1O.\u00c0\u00c8"},
  };
  int tried = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8_of(c.stored));
    auto typed = in_code_page(c.typed);
    if (!typed) continue;  // this code page has no such letters
    ++tried;
    const std::wstring folder = std::filesystem::absolute(dir_.path()).wstring() + L"\\case" + std::to_wstring(tried);
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    write_wide_named(folder + L"\\" + c.stored);
    const std::string prefix = "case" + std::to_string(tried) + "\\";
    auto found = platform::find_ordinary_files(prefix + *typed);
    ASSERT_EQ(found.size(), 1u) << *typed;
    EXPECT_EQ(found[0].name, utf8_of(c.stored));
    if (typed->find_first_of("*?") == std::string::npos) {
      EXPECT_TRUE(platform::is_regular_file(prefix + *typed));
      auto stored = in_code_page(c.stored);
      ASSERT_TRUE(stored.has_value());
      EXPECT_EQ(platform::resolve_existing(prefix + *typed), std::optional<std::string>(prefix + *stored));
    }
  }
  if (tried == 0) GTEST_SKIP() << "the ANSI code page spells none of the accented letters";
  // Case alone is ignored: a letter without its accent is another letter.
  EXPECT_TRUE(platform::find_ordinary_files("case1\\CITTA.TXT").empty());
  EXPECT_TRUE(platform::find_ordinary_files("case1\\CITTA.*").empty());
}

// Paths of 260 characters and more reach the system calls in the \\?\ form,
// which Windows takes whatever the long-path setting; shorter ones as they
// are.
TEST_F(WindowsPlatformTest, LongPathsTakeThePrefixedForm) {
  using platform::windows::long_path;
  EXPECT_EQ(long_path("C:\\FBB\\ZFX.CFG"), L"C:\\FBB\\ZFX.CFG");
  EXPECT_EQ(long_path("ZFX.TMP"), L"ZFX.TMP");
  EXPECT_EQ(long_path("NUL"), L"NUL");
  const std::string deep = "C:\\" + std::string(120, 'a') + "\\" + std::string(120, 'b') + "\\" +
                           std::string(40, 'c') + ".txt";
  ASSERT_GT(deep.size(), 280u);
  EXPECT_EQ(long_path(deep), L"\\\\?\\" + std::wstring(deep.begin(), deep.end()));
  // Made whole first: forward slashes and ".." mean nothing after \\?\.
  std::string messy = deep;
  std::replace(messy.begin(), messy.end(), '\\', '/');
  messy.insert(3, "x/../");
  EXPECT_EQ(long_path(messy), L"\\\\?\\" + std::wstring(deep.begin(), deep.end()));
  const std::string share = "\\\\server\\share\\" + std::string(250, 'd');
  EXPECT_EQ(long_path(share), L"\\\\?\\UNC\\server\\share\\" + std::wstring(250, L'd'));
  // A short relative path is as long as the working folder makes it.
  const std::wstring here = std::filesystem::current_path().wstring();
  const std::string relative(std::max<size_t>(10, 270 - here.size()), 'e');
  EXPECT_EQ(long_path(relative), L"\\\\?\\" + here + L"\\" + std::wstring(relative.begin(), relative.end()));
  EXPECT_EQ(long_path("\\\\?\\C:\\x"), L"\\\\?\\C:\\x");
}

// A file 300 characters deep is found, read, written beside and deleted.
TEST_F(WindowsPlatformTest, AFileThreeHundredCharactersDeep) {
  std::string folder = std::filesystem::absolute(dir_.path()).string();
  std::vector<std::string> made;
  while (folder.size() < 280) {
    folder += "\\" + std::string(60, 'p');
    ASSERT_TRUE(::CreateDirectoryW(long_path_of(folder).c_str(), nullptr)) << folder.size();
    made.push_back(folder);
  }
  const std::string file = folder + "\\" + std::string(300 - folder.size() - 5, 'n') + ".TXT";
  ASSERT_EQ(file.size(), 300u);
  ASSERT_TRUE(platform::replace_file(file, "deep\r\n"));
  EXPECT_TRUE(platform::is_regular_file(file));
  auto found = platform::find_ordinary_files(folder + "\\*.TXT");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, file);
  std::string content;
  EXPECT_TRUE(platform::read_file(file, 100, &content));
  EXPECT_EQ(content, "deep\r\n");
  EXPECT_TRUE(platform::append_file(file, "more\r\n"));
  EXPECT_TRUE(platform::delete_file(file));
  EXPECT_FALSE(platform::is_regular_file(file));
  // The scratch folder's own removal stops at 260 characters.
  for (auto it = made.rbegin(); it != made.rend(); ++it) EXPECT_TRUE(::RemoveDirectoryW(long_path_of(*it).c_str()));
}

TEST(DosNameMatchesOnWindows, StarStopsAtTheDot) {
  EXPECT_TRUE(dos_name_matches("*", "README"));
  EXPECT_FALSE(dos_name_matches("*", "README.TXT"));
  EXPECT_TRUE(dos_name_matches("*.*", "README"));
}

}  // namespace
