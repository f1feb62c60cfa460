#include "dos/dos_pattern.h"

#include "dos/ascii_case.h"

namespace {

bool same_ascii_letter(char a, char b) { return ascii::upper(a) == ascii::upper(b); }

template <typename Char, typename Same>
bool part_matches(std::basic_string_view<Char> pattern, std::basic_string_view<Char> part, Same same) {
  size_t i = 0;
  for (Char p : pattern) {
    if (p == '*') return true;
    if (p == '?') {
      if (i < part.size()) ++i;
      continue;
    }
    if (i >= part.size() || !(p == part[i] || same(p, part[i]))) return false;
    ++i;
  }
  return i == part.size();
}

template <typename Char>
void split_at_last_dot(std::basic_string_view<Char> s, std::basic_string_view<Char>* base,
                       std::basic_string_view<Char>* ext) {
  size_t dot = s.rfind('.');
  if (dot == std::basic_string_view<Char>::npos) {
    *base = s;
    *ext = {};
  } else {
    *base = s.substr(0, dot);
    *ext = s.substr(dot + 1);
  }
}

template <typename Char, typename Same>
bool name_matches(std::basic_string_view<Char> pattern, std::basic_string_view<Char> name, Same same) {
  std::basic_string_view<Char> pbase, pext, nbase, next;
  split_at_last_dot(pattern, &pbase, &pext);
  split_at_last_dot(name, &nbase, &next);
  return part_matches(pbase, nbase, same) && part_matches(pext, next, same);
}

}  // namespace

bool dos_name_matches(std::string_view pattern, std::string_view name) {
  return name_matches(pattern, name, same_ascii_letter);
}

bool dos_name_matches(std::wstring_view pattern, std::wstring_view name, bool (*same_letter)(wchar_t, wchar_t)) {
  return name_matches(pattern, name, same_letter);
}
