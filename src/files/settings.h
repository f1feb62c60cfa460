// The settings file ZFX.CFG, written by the sysop with a text editor:
//
//   file    = bom? line* (Ctrl-Z anything)?  read in text mode: CR dropped
//   bom     = EF BB BF                     UTF-8's mark, as Notepad writes it
//   line    = comment | value              any length
//   comment = "#" text LF                  "#" only as the very first byte
//   value   = text LF                      an empty line is a value line
//
// Only the first kSettingsReadBound bytes of the file are read
// (files/limits.h): a file whose five values are not all whole within them
// is refused. A file in UTF-16 (Notepad's "Unicode") is not read at all: its
// every other byte is a NUL, which would cut each value to its first letter.
//
// The first five value lines give, in order: archive_dir and
// archive_password, then sysop_call_1..3 (the run of ASCII letters and digits
// at the very start of the line). Anything after the fifth value line is
// ignored. archive_dir and archive_password are the line's first word, or,
// when the line's first word begins with a double quote that is closed
// later on the line, the text between the two quotes, blanks included; the
// rest of the line is a remark either way.
//
// One reader makes of the bytes a SettingsFile: the values, and for each the
// line it came from and what else the reader saw. ZFX takes the values from
// it; the setup check judges the same model and reads nothing of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "files/limits.h"
#include "platform/status.h"

struct Settings {
  std::string archive_dir;       // prefix of every archive path, as written
  std::string archive_password;  // case kept as written
  std::string sysop_call_1;      // at most kShortCallsignField characters
  std::string sysop_call_2;      // at most kWideCallsignField characters
  std::string sysop_call_3;      // at most kShortCallsignField characters
  // The file is UTF-8 with its mark: archive_dir is spelled in UTF-8, and
  // names its folder so on Windows too (files/archive_name.h).
  bool utf8 = false;
};

// What the file's first bytes tell of how it is written.
enum class SettingsEncoding {
  kBytes,    // single bytes (code page 437, ANSI, or UTF-8 without a mark)
  kUtf8Bom,  // UTF-8 with its mark: the mark is skipped, the rest read as bytes
  kUtf16,    // UTF-16 of either byte order, with its mark or without (an
             // ASCII first character beside a NUL): refused, nothing read
};

// One line of the file as the reader took it.
struct SettingsLine {
  int number = 0;        // in the file, from 1
  std::string raw;       // its bytes as in the file, without its LF
  std::string text;      // as read: CRs dropped, cut at a NUL
  bool comment = false;  // its first byte (CRs dropped) is "#"
  int position = 0;      // the value it gives, 1 to 5; 0 for a comment and
                         // for a value line after the fifth, which ZFX ignores
  std::string rest;      // what follows the value on the line: a remark, the
                         // words after a first word, a callsign's SSID
};

// Why ZFX refuses the file, reading no value of it.
enum class SettingsRefusal {
  kNone,
  kUtf16,    // written in UTF-16
  kCutLine,  // a line the five values need is not whole within the bound
};

struct SettingsFile {
  SettingsEncoding encoding = SettingsEncoding::kBytes;
  SettingsRefusal refusal = SettingsRefusal::kNone;
  Settings settings;  // all empty when refused
  // Every line up to the data's end (a Ctrl-Z, or the bound), comments and
  // the lines after the fifth value included.
  std::vector<SettingsLine> lines;
  // What the reader noticed on the way.
  int ctrl_z_line = 0;              // the line whose Ctrl-Z ends the data; 0: none
  bool text_after_ctrl_z = false;   // more than blanks and line ends follow it
  int nul_line = 0;                 // the first line holding a NUL; 0: none
  int lone_cr_line = 0;             // the first line holding a CR not at its end
  bool has_lf = false;              // some line ends with LF
  bool past_bound = false;          // the file goes on past the read bound
  int cut_line = 0;                 // the line the bound cut; 0: none

  SettingsFile() = default;
  SettingsFile(const SettingsFile&) = default;
  SettingsFile& operator=(const SettingsFile&) = default;
  ~SettingsFile();  // wipes the password from every copy it holds

  // The line that gives the value at `position` (1 to 5); nullptr when the
  // file has fewer value lines.
  const SettingsLine* value_line(int position) const;
};

// The model of the file's bytes. `cut`: the file goes on past these bytes
// (the read bound stopped the reading).
SettingsFile parse_settings_file(std::string_view bytes, bool cut = false);

// The settings that the file's bytes give (parse_settings_file's values).
Settings parse_settings(std::string_view bytes, bool cut = false);

// Reads the settings file at `path` as ZFX does: at most kSettingsReadBound
// bytes, then parse_settings_file. kNotFound when the path names nothing;
// kError when it cannot be read. ZFX reads "ZFX.CFG" in its working folder,
// the setup check the file that name finds there.
platform::Status read_settings_file(std::string_view path, SettingsFile* file);

// The refusals of a settings file that ZFX reads no value of.
constexpr const char* kSettingsUtf16Message =
    "Errore, ZFX.CFG e' scritto in UTF-16: salvalo come testo ANSI o UTF-8!\n";
constexpr const char* kSettingsCutMessage =
    "Errore, una riga di ZFX.CFG va oltre i primi 65536 caratteri!\n";

// Reads ZFX.CFG from the working directory. Returns false, after printing
// "File ZFX.CFG not found !" when the file cannot be opened, or the
// refusal's message; the caller then ends the run with STATUS_DONE.
bool read_settings(Settings* settings);

// True when the password equals one of the sysop callsigns, letter case
// ignored: the archive would open with a callsign anyone can hear on the
// air. A password line taken for a comment (one that begins with "#") moves
// every later line up one and makes a callsign the password; this tells it
// when that callsign is still listed as a sysop's.
bool password_is_a_sysop_callsign(const Settings& settings);

// True when the password has the shape of an amateur callsign, letter case
// ignored: a prefix (one or two letters, a digit and one or two letters, or
// a letter and a digit), one digit, one to four letters, and optionally "-"
// and an SSID of one or two digits (TE1SYS, IW0ABC, K1A, 4X1AB, 9A2XY-7).
// Such a password is public by nature, and it is what a commented-out
// password line leaves in its place: the first callsign line moves up.
bool password_has_callsign_shape(std::string_view password);

// The refusal of a password of that shape.
constexpr const char* kPasswordCallsignMessage =
    "Errore, la password in ZFX.CFG ha la forma di un nominativo: una riga che comincia con # e' "
    "un commento!\n";
