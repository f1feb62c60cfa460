// The limits of a ZFX setup, each written once, with the reason it is what
// it is. ZFX and its setup check (zfxhost --check) both take them from here,
// so that the check never passes what ZFX refuses.
#pragma once

#include <cstddef>

// ZFX.CFG is a few short lines, and ZFX reads it on every create and kill
// while the whole BBS waits: no more of it than this is read. A file whose
// five values are not all whole within the bound is refused, never read in
// part (a callsign cut at the bound would name another station).
constexpr size_t kSettingsReadBound = 64 * 1024;

// The settings field of the password holds 79 characters and its end: a
// longer password would be cut, and the archive would open with no password
// the sysop knows.
constexpr size_t kMaxPassword = 79;

// sysop_call_1 and sysop_call_3 hold 9 characters, sysop_call_2 holds 79;
// a longer callsign names no sysop (cutting it would name another station).
// A caller's callsign of more than 9 letters and digits is nobody's.
constexpr size_t kShortCallsignField = 9;
constexpr size_t kWideCallsignField = 79;
constexpr size_t kMaxCallsign = 9;

// The archive file's path (archive_dir and the name with ".ZIP") and the
// target file each hold at most 79 characters: the fields that carry them
// to the record and the archiver are 80 bytes wide.
constexpr size_t kMaxArchiveFile = 79;
constexpr size_t kMaxTargetFile = 79;

// The archiver's DOS command tail holds at most 126 characters:
// " PATH TARGET -sPASSWORD", the path without ".ZIP". The password now goes
// through a pipe, but the tail it would have taken still bounds the rest.
constexpr size_t kMaxCommandTail = 126;
