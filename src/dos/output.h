// Standard output as DOS text: code page 437 bytes as given, each "\n" sent
// as carriage return and line feed, one write per message.
#pragma once

#include <string>
#include <string_view>

// The message with every "\n" turned into "\r\n".
std::string to_dos_text(std::string_view message);

// Writes one message to standard output in one write. Output is never held
// back, so whatever a child program prints afterwards follows it.
void print(std::string_view message);
