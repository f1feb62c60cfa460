// The command line by the DOS rules: the command-tail splitting (the
// stand-in host splits a typed line with it), the part of it that Linux
// leaves undone for ZFX, and the call counter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Splits a command tail into arguments as the DOS runtime does: blanks, tabs
// and carriage returns separate; a double quote ends the argument in progress
// and opens a quoted stretch that forms one argument of its own (an empty one
// forms none); backslash + double quote is a literal double quote; any other
// backslash is an ordinary byte.
std::vector<std::string> split_command_tail(std::string_view tail);

// Finishes what Linux leaves undone of the DOS splitting: a carriage return
// inside an argument separates it there, and empty pieces are no arguments.
// The FBB BBS on Linux leaves the line's CR in the last word ("F\r") and
// passes an empty reply as the lone argument "\r".
std::vector<std::string> split_carriage_returns(const std::vector<std::string>& args);

// The call counter from its text: leading white space, an optional sign,
// decimal digits up to the first other byte; held in 32 bits (clamped at the
// bounds) and then cut to its low 16 bits. No digit gives 0.
int16_t convert_call_counter(std::string_view text);
