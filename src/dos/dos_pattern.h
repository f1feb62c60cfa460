// DOS file-name patterns, without the 8.3 length limits.
#pragma once

#include <string_view>

// True when the name fits the pattern. Both are split at their last dot into
// a name part and an extension part (no dot: empty extension). In each part
// "?" matches one character or the end of the part, "*" matches the rest of
// the part (what follows it in the same part is ignored), and every other
// byte matches without regard to ASCII letter case. So "*.*" fits every name
// and "*" only names without a dot.
bool dos_name_matches(std::string_view pattern, std::string_view name);

// The same for wide characters (Windows' own names): "?" matches one of
// them, and two characters match when `same_letter` says they are one
// letter in either case (the file system's rule, for every letter, not
// ASCII's alone).
bool dos_name_matches(std::wstring_view pattern, std::wstring_view name, bool (*same_letter)(wchar_t, wchar_t));
