#include "dos/text.h"

#include "platform/ascii_case.h"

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
