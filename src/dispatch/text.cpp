#include "dispatch/text.h"

void upper_case(std::string* text) {
  for (char& c : *text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
}

std::string upper_cased(std::string_view text) {
  std::string copy(text);
  upper_case(&copy);
  return copy;
}

bool is_ascii_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::string_view leading_alnum_run(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && is_ascii_alnum(text[n])) ++n;
  return text.substr(0, n);
}
