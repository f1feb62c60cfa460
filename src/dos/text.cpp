#include "dos/text.h"

#include "dos/ascii_case.h"

void upper_case(std::string* text) {
  for (char& c : *text) c = ascii::upper(c);
}

std::string upper_cased(std::string_view text) {
  std::string copy(text);
  upper_case(&copy);
  return copy;
}

bool is_ascii_alnum(char c) {
  return ascii::is_letter(c) || (c >= '0' && c <= '9');
}

std::string_view leading_alnum_run(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && is_ascii_alnum(text[n])) ++n;
  return text.substr(0, n);
}

namespace {

bool is_control(char c) {
  const unsigned char b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7F;
}

}  // namespace

bool has_control_byte(std::string_view text) {
  for (char c : text)
    if (is_control(c)) return true;
  return false;
}

std::string shown(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    if (!is_control(c)) {
      out += c;
      continue;
    }
    const unsigned char b = static_cast<unsigned char>(c);
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}
