// Text at the Win32 boundary: byte strings in the ANSI code page, the one
// the command line arrives in, against the wide strings of the system calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::wstring widen(std::string_view text);
// nullopt when the code page cannot spell the text.
std::optional<std::string> narrow(std::wstring_view text);
// errno set from GetLastError(), for the callers that report strerror(errno).
void set_errno_from_last_error();

}  // namespace platform
