// ASCII letter case, the only letter case ZFX itself knows: a..z and A..Z,
// nothing else; every other byte, the code page 437 letters above 0x7F
// included, has no case. The one definition: the program's upper-casing of
// what the user types and the Linux platform's matching of DOS names rest on
// it. (Windows matches names by its own rule, for every letter, as its file
// system does.)
#pragma once

#include <string_view>

namespace ascii {

constexpr bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The letter in upper case; every other byte as it is.
constexpr char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// True when the two texts differ at most in ASCII letter case.
constexpr bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

}  // namespace ascii
