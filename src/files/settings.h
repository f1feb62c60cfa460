// The settings file ZFX.CFG, written by the sysop with a text editor:
//
//   file    = bom? line* (Ctrl-Z anything)?  read in text mode: CR dropped
//   bom     = EF BB BF                     UTF-8's mark, as Notepad writes it
//   line    = comment | value              any length
//   comment = "#" text LF                  "#" only as the very first byte
//   value   = text LF                      an empty line is a value line
//
// Only the first 64 KiB of the file are read: a file whose five values are
// not all whole within them is refused. A file in UTF-16 (Notepad's
// "Unicode") is not read at all: its every other byte is a NUL, which would
// cut each value to its first letter.
//
// The first five value lines give, in order: archive_dir and
// archive_password, then sysop_call_1..3 (the run of ASCII letters and digits
// at the very start of the line). Anything after the fifth value line is
// ignored. archive_dir and archive_password are the line's first word, or,
// when the line's first word begins with a double quote that is closed
// later on the line, the text between the two quotes, blanks included; the
// rest of the line is a remark either way.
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

// What the file's first bytes tell of how it is written.
enum class SettingsEncoding {
  kBytes,    // single bytes (code page 437, ANSI, or UTF-8 without a mark)
  kUtf8Bom,  // UTF-8 with its mark: the mark is skipped, the rest read as bytes
  kUtf16,    // UTF-16 of either byte order, with its mark or without (an
             // ASCII first character beside a NUL): refused, nothing read
};

// The settings file's bytes as ZFX reads them: the values, and what was
// noticed of the encoding. A setup check reads the file the same way.
struct SettingsFile {
  SettingsEncoding encoding = SettingsEncoding::kBytes;
  Settings settings;  // all empty when kUtf16
};
// `cut` and `line_cut` as for parse_settings.
SettingsFile parse_settings_file(std::string_view bytes, bool cut = false,
                                 bool* line_cut = nullptr);

// The settings that the file's bytes give. Fields without a value stay empty.
// `cut`: the file goes on past these bytes; *line_cut is then set when a
// line needed for the five values is not whole within them.
Settings parse_settings(std::string_view bytes, bool cut = false, bool* line_cut = nullptr);

// The refusal of a settings file in UTF-16.
constexpr const char* kSettingsUtf16Message =
    "Errore, ZFX.CFG e' scritto in UTF-16: salvalo come testo ANSI o UTF-8!\n";

// Reads ZFX.CFG from the working directory. Returns false, after printing
// "File ZFX.CFG not found !" when the file cannot be opened, the UTF-16
// refusal, or a message of its own when the read bound cuts a line it
// needs; the caller then ends the run with STATUS_DONE.
bool read_settings(Settings* settings);

// True when the password equals one of the sysop callsigns, letter case
// ignored: the archive would open with a callsign anyone can hear on the
// air. A password line taken for a comment (one that begins with "#") moves
// every later line up one and makes a callsign the password; this tells it
// when that callsign is still listed as a sysop's.
bool password_is_a_sysop_callsign(const Settings& settings);
