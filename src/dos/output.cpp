#include "dos/output.h"

#include "platform/program.h"

std::string to_dos_text(std::string_view message) {
  std::string out;
  out.reserve(message.size() + 8);
  for (char c : message) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

void print(std::string_view message) {
  // A failed write has nowhere to be reported: the host reads only stdout.
  platform::write_stdout(to_dos_text(message));
}
