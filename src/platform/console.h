// The local console of ZFX's banner: the controlling terminal, never
// standard output. console_open returns false when there is none; the other
// calls then do nothing.
#pragma once

#include <string_view>

namespace platform {

bool console_open();
// Blanks the screen in the current attribute and homes the cursor.
void console_clear();
// Makes the PC colour 0..15 the foreground; the background stays.
void console_set_colour(int pc_colour);
// Writes code page 437 bytes at the cursor.
void console_write(std::string_view cp437);
void console_close();

}  // namespace platform
