// Text helpers of every layer. Text is single-byte code page 437, and its
// letter case is ASCII's alone (dos/ascii_case.h).
#pragma once

#include <string>
#include <string_view>

// Upper-cases the ASCII letters a..z in place; every other byte, the code
// page 437 letters above 0x7F included, stays as it is.
void upper_case(std::string* text);
std::string upper_cased(std::string_view text);

// True for the ASCII letters and digits.
bool is_ascii_alnum(char c);

// The run of ASCII letters and digits at the very start of the text.
std::string_view leading_alnum_run(std::string_view text);

// True when the text holds a control byte: below 0x20, or 0x7F.
bool has_control_byte(std::string_view text);

// The text as a message quotes it back to the terminal: each control byte
// (below 0x20, and 0x7F) written as \xHH, the rest as it is.
std::string shown(std::string_view text);
