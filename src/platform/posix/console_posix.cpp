// The local console on Linux: the controlling terminal, driven with ECMA-48
// sequences. Code page 437 bytes are shown as UTF-8 when the locale's
// character set is UTF-8, and passed through unchanged otherwise.
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "dos/cp437.h"
#include "platform/console.h"

namespace platform {
namespace {

int tty_fd = -1;
bool tty_utf8 = false;

void send(const std::string& bytes) {
  if (tty_fd < 0) return;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(tty_fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;  // the console reports nothing to its callers
    done += static_cast<size_t>(n);
  }
}

}  // namespace

bool console_open() {
  if (tty_fd >= 0) return true;
  tty_fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (tty_fd < 0) return false;
  ::setlocale(LC_CTYPE, "");
  tty_utf8 = std::strcmp(::nl_langinfo(CODESET), "UTF-8") == 0;
  return true;
}

void console_close() {
  if (tty_fd >= 0) ::close(tty_fd);
  tty_fd = -1;
}

void console_clear() { send("\x1b[H\x1b[2J"); }

void console_set_colour(int pc_colour) {
  // PC colours count blue, green, cyan, red...; ANSI counts red, green,
  // yellow, blue...: the low three bits swap red and blue.
  static const int kAnsiOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  int base = (pc_colour & 8) ? 90 : 30;
  send("\x1b[25;" + std::to_string(base + kAnsiOf[pc_colour & 7]) + "m");
}

void console_write(std::string_view cp437) {
  std::string out;
  for (char ch : cp437) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\r': out += '\r'; break;
      case '\n': out += "\x1b" "D"; break;  // index: down one row, same column
      case '\a': out += '\a'; break;
      case '\b': out += '\b'; break;
      default:
        if (tty_utf8) {
          append_cp437_glyph(&out, c);
        } else {
          out += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
        }
    }
  }
  send(out);
}

}  // namespace platform
