// console_probe SCREEN_FILE OUTPUT_FILE INPUT_FILE PROGRAM [ARG...]
//
// Runs the program in this console, as a sysop who starts it by hand, with
// its standard output going to OUTPUT_FILE ("-": the console itself) and
// its standard input from INPUT_FILE ("-": the probe's own), and then reads
// the console's
// first 25 rows back: SCREEN_FILE gets "status N cursor X Y", the 25 rows
// of text in UTF-8, then the 25 rows of attributes, two hex digits a cell.
// Before the run the console is set to code page 850 (as an Italian
// Windows has it) and to light grey on blue.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr SHORT kColumns = 80, kRows = 25;

std::string utf8(const wchar_t* text, int length) {
  int n = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 5) {
    std::fputs("usage: console_probe SCREEN_FILE OUTPUT_FILE INPUT_FILE PROGRAM [ARG...]\n", stderr);
    return 2;
  }
  HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (console == INVALID_HANDLE_VALUE || !::GetConsoleScreenBufferInfo(console, &info)) {
    std::fputs("console_probe: no console\n", stderr);
    return 3;
  }
  ::SetConsoleOutputCP(850);
  // Light grey on blue: what the banner draws must keep the blue.
  const WORD start = BACKGROUND_BLUE | FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;
  ::SetConsoleTextAttribute(console, start);
  DWORD done;
  ::FillConsoleOutputAttribute(console, static_cast<WORD>(BACKGROUND_RED), info.dwSize.X * info.dwSize.Y,
                               COORD{0, 0}, &done);  // red cells: the banner must clear them

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const bool to_console = std::wstring(argv[2]) == L"-";
  HANDLE output = to_console ? console
                             : ::CreateFileW(argv[2], GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0,
                                             nullptr);
  if (to_console) ::SetHandleInformation(console, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  HANDLE input = std::wstring(argv[3]) == L"-"
                     ? ::GetStdHandle(STD_INPUT_HANDLE)
                     : ::CreateFileW(argv[3], GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING, 0, nullptr);
  std::wstring line;
  for (int i = 4; i < argc; ++i) {
    if (i > 4) line += L' ';
    line += argv[i];
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = output;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(argv[4], line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    std::fprintf(stderr, "console_probe: cannot start the program (%lu)\n", ::GetLastError());
    return 4;
  }
  ::WaitForSingleObject(process.hProcess, 20000);
  DWORD status = 999;
  ::GetExitCodeProcess(process.hProcess, &status);
  if (!to_console) ::CloseHandle(output);

  ::GetConsoleScreenBufferInfo(console, &info);
  FILE* screen = ::_wfopen(argv[1], L"wb");
  if (!screen) return 5;
  std::fprintf(screen, "status %lu cursor %d %d\n", status, info.dwCursorPosition.X, info.dwCursorPosition.Y);
  std::string attributes;
  for (SHORT row = 0; row < kRows; ++row) {
    wchar_t text[kColumns];
    WORD cells[kColumns];
    DWORD read = 0;
    ::ReadConsoleOutputCharacterW(console, text, kColumns, COORD{0, row}, &read);
    std::fprintf(screen, "%s\n", utf8(text, static_cast<int>(read)).c_str());
    ::ReadConsoleOutputAttribute(console, cells, kColumns, COORD{0, row}, &read);
    for (DWORD c = 0; c < read; ++c) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", cells[c] & 0xFF);
      attributes += hex;
    }
    attributes += '\n';
  }
  std::fputs(attributes.c_str(), screen);
  std::fclose(screen);
  return 0;
}
