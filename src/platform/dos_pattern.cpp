#include "platform/dos_pattern.h"

#include "platform/ascii_case.h"

namespace {

bool part_matches(std::string_view pattern, std::string_view part) {
  size_t i = 0;
  for (char p : pattern) {
    if (p == '*') return true;
    if (p == '?') {
      if (i < part.size()) ++i;
      continue;
    }
    if (i >= part.size() || ascii::upper(p) != ascii::upper(part[i])) return false;
    ++i;
  }
  return i == part.size();
}

void split_at_last_dot(std::string_view s, std::string_view* base,
                       std::string_view* ext) {
  size_t dot = s.rfind('.');
  if (dot == std::string_view::npos) {
    *base = s;
    *ext = {};
  } else {
    *base = s.substr(0, dot);
    *ext = s.substr(dot + 1);
  }
}

}  // namespace

bool dos_name_matches(std::string_view pattern, std::string_view name) {
  std::string_view pbase, pext, nbase, next;
  split_at_last_dot(pattern, &pbase, &pext);
  split_at_last_dot(name, &nbase, &next);
  return part_matches(pbase, nbase) && part_matches(pext, next);
}
