// What oldzip prints: every line costs airtime, so the report stays short
// whatever is packed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "zip_format.h"

// A name or path in a line takes at most this many characters, and only the
// first entries get a line of their own. With ZFX's two closing lines a
// whole create prints well under 2,000 bytes.
constexpr size_t kShownPath = 60;
constexpr size_t kShownEntryName = 48;
constexpr size_t kListedEntries = 10;

// A name as a message shows it. Lines go to a radio user's screen: a control
// byte (CR, LF, ESC ...) is shown escaped as \xHH, never sent; on Windows
// the other characters as the console's code page spells them ("?" for one
// it has not), elsewhere every byte outside ASCII as "?". A name longer than
// `width` loses its middle to "...", keeping its start and its end (the
// extension); an escape is never cut. `utf8` for a name as the archive
// stores it, else a system path.
std::string shown(std::string_view name, size_t width = kShownPath, bool utf8 = false);

// The estimated time of the archive's fetch at 1200 bit/s, as the summary
// line tells it: "40 s", "12 min 05 s", "3 h 20 min".
std::string fetch_time(uint64_t archive_bytes);

// The line that tells the sysop what went in.
std::string entry_line(const ZipEntry& entry);
