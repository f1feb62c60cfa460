// The settings file ZFX.CFG, written by the sysop with a text editor:
//
//   file    = line* (Ctrl-Z anything)?     read in text mode: CR dropped
//   line    = comment | value              any length
//   comment = "#" text LF                  "#" only as the very first byte
//   value   = text LF                      an empty line is a value line
//
// Only the first 64 KiB of the file are read: a file whose five values are
// not all whole within them is refused.
//
// The first five value lines give, in order: archive_dir and
// archive_password (the first word of the line), then sysop_call_1..3 (the
// run of ASCII letters and digits at the very start of the line). Anything
// after the fifth value line is ignored.
#pragma once

#include <string>
#include <string_view>

struct Settings {
  std::string archive_dir;       // prefix of every archive path, as written
  std::string archive_password;  // case kept as written
  std::string sysop_call_1;      // at most 9 characters
  std::string sysop_call_2;      // at most 79 characters
  std::string sysop_call_3;      // at most 9 characters
};

// The settings that the file's bytes give. Fields without a value stay empty.
// `cut`: the file goes on past these bytes; *line_cut is then set when a
// line needed for the five values is not whole within them.
Settings parse_settings(std::string_view bytes, bool cut = false, bool* line_cut = nullptr);

// Reads ZFX.CFG from the working directory. Returns false, after printing
// "File ZFX.CFG not found !", when the file cannot be opened, or a message of
// its own when the read bound cuts a line it needs; the caller then ends
// the run with STATUS_DONE.
bool read_settings(Settings* settings);
