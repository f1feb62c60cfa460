// Code page 437, the character set of ZFX's texts, shown on UTF-8 terminals.
#pragma once

#include <string>
#include <string_view>

// Appends the UTF-8 form of the glyph that the byte shows in code page 437
// (control bytes included: 0x01 is a smiling face).
void append_cp437_glyph(std::string* out, unsigned char c);

// The text in UTF-8: control bytes stay controls, every other byte becomes
// its glyph.
std::string cp437_text_to_utf8(std::string_view text);
