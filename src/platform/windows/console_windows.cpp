// The local console on Windows: the console screen buffer (CONOUT$), never
// standard output. Code page 437 bytes are written as the Unicode glyphs
// they stand for, whatever code page the console is set to, so the half
// blocks survive a code page 850 console. PC colours are console attributes
// already (blue 1, green 2, red 4, bright 8).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

#include "dos/cp437.h"
#include "platform/console.h"

namespace platform {
namespace {

HANDLE console = INVALID_HANDLE_VALUE;

CONSOLE_SCREEN_BUFFER_INFO buffer_info() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ::GetConsoleScreenBufferInfo(console, &info);
  return info;
}

void write_glyphs(const std::wstring& text) {
  DWORD written;
  if (!text.empty()) ::WriteConsoleW(console, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

bool console_open() {
  if (console != INVALID_HANDLE_VALUE) return true;
  console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return false;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(console, &info)) {
    ::CloseHandle(console);
    console = INVALID_HANDLE_VALUE;
    return false;
  }
  return true;
}

void console_close() {
  if (console != INVALID_HANDLE_VALUE) ::CloseHandle(console);
  console = INVALID_HANDLE_VALUE;
}

void console_clear() {
  if (console == INVALID_HANDLE_VALUE) return;
  CONSOLE_SCREEN_BUFFER_INFO info = buffer_info();
  DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  COORD home{0, 0};
  DWORD done;
  ::FillConsoleOutputCharacterW(console, L' ', cells, home, &done);
  ::FillConsoleOutputAttribute(console, info.wAttributes, cells, home, &done);
  ::SetConsoleCursorPosition(console, home);
}

void console_set_colour(int pc_colour) {
  if (console == INVALID_HANDLE_VALUE) return;
  WORD attributes = buffer_info().wAttributes;
  ::SetConsoleTextAttribute(console, static_cast<WORD>((attributes & ~0x0F) | (pc_colour & 0x0F)));
}

void console_write(std::string_view cp437) {
  if (console == INVALID_HANDLE_VALUE) return;
  std::wstring run;
  for (char ch : cp437) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c != '\r' && c != '\n') {
      if (c == '\a' || c == '\b') {
        run += static_cast<wchar_t>(c);  // the console rings or steps back
      } else {
        std::string glyph;
        append_cp437_glyph(&glyph, c);
        wchar_t wide[2];
        int n = ::MultiByteToWideChar(CP_UTF8, 0, glyph.data(), static_cast<int>(glyph.size()), wide, 2);
        run.append(wide, static_cast<size_t>(n > 0 ? n : 0));
      }
      continue;
    }
    write_glyphs(run);
    run.clear();
    // CR: back to the first column; LF: down one row, same column.
    CONSOLE_SCREEN_BUFFER_INFO info = buffer_info();
    COORD at = info.dwCursorPosition;
    if (c == '\r') {
      at.X = 0;
    } else if (at.Y + 1 < info.dwSize.Y) {
      ++at.Y;
    } else {
      // The last row of the buffer: scroll its content up by one row.
      SMALL_RECT all{0, 0, static_cast<SHORT>(info.dwSize.X - 1), static_cast<SHORT>(info.dwSize.Y - 1)};
      CHAR_INFO blank;
      blank.Char.UnicodeChar = L' ';
      blank.Attributes = info.wAttributes;
      ::ScrollConsoleScreenBufferW(console, &all, nullptr, COORD{0, -1}, &blank);
    }
    ::SetConsoleCursorPosition(console, at);
  }
  write_glyphs(run);
}

}  // namespace platform
