#include "files/settings.h"

#include <algorithm>

#include "dos/output.h"
#include "dos/text.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

size_t skip_blanks(std::string_view text, size_t at) {
  while (at < text.size() && is_blank(text[at])) ++at;
  return at;
}

// A value in double quotes is taken whole, blanks included, without the
// quotes (a folder such as "C:\Program Files\FBB\YAPP\"). No byte is an
// escape: a backslash before the closing quote ends the folder. A quote
// that is never closed is part of the first word, as ever. *end is where
// the value (and its closing quote) ends on the line.
std::string value_word(std::string_view text, size_t* end) {
  const size_t start = skip_blanks(text, 0);
  if (start < text.size() && text[start] == '"') {
    size_t close = text.find('"', start + 1);
    if (close != std::string_view::npos) {
      *end = close + 1;
      return std::string(text.substr(start + 1, close - start - 1));
    }
  }
  size_t stop = start;
  while (stop < text.size() && !is_blank(text[stop])) ++stop;
  *end = stop;
  return std::string(text.substr(start, stop - start));
}

bool is_plain_ascii(char c) { return c >= 0x20 && c <= 0x7E; }

SettingsEncoding encoding_of(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return SettingsEncoding::kUtf8Bom;
  if (bytes.size() < 2) return SettingsEncoding::kBytes;
  if (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF")
    return SettingsEncoding::kUtf16;
  // Without its mark: the first character in ASCII with its NUL, low byte
  // first or last. No file of single bytes that ZFX could use starts so.
  const char first = bytes[0], second = bytes[1];
  if ((second == '\0' && (is_plain_ascii(first) || first == '\t' || first == '\r' || first == '\n')) ||
      (first == '\0' && is_plain_ascii(second)))
    return SettingsEncoding::kUtf16;
  return SettingsEncoding::kBytes;
}

// A callsign longer than its field names no sysop: cutting it would name a
// different station.
std::string callsign(std::string_view run, size_t field_limit) {
  return run.size() > field_limit ? std::string() : std::string(run);
}

}  // namespace

SettingsFile::~SettingsFile() {
  platform::wipe(&settings.archive_password);
  for (SettingsLine& line : lines) {
    platform::wipe(&line.raw);
    platform::wipe(&line.text);
    platform::wipe(&line.rest);
  }
}

const SettingsLine* SettingsFile::value_line(int position) const {
  for (const SettingsLine& line : lines)
    if (line.position == position) return &line;
  return nullptr;
}

SettingsFile parse_settings_file(std::string_view bytes, bool cut) {
  SettingsFile file;
  file.encoding = encoding_of(bytes);
  switch (file.encoding) {
    case SettingsEncoding::kUtf16: file.refusal = SettingsRefusal::kUtf16; return file;
    case SettingsEncoding::kUtf8Bom: bytes.remove_prefix(3); break;
    case SettingsEncoding::kBytes: break;
  }
  file.settings.utf8 = file.encoding == SettingsEncoding::kUtf8Bom;
  // Text mode: a Ctrl-Z ends the data (and the bound then cut nothing that
  // was read).
  const size_t ctrl_z = bytes.find('\x1a');
  if (ctrl_z != std::string_view::npos) {
    std::string_view before = bytes.substr(0, ctrl_z);
    file.ctrl_z_line = 1 + static_cast<int>(std::count(before.begin(), before.end(), '\n'));
    file.text_after_ctrl_z =
        bytes.substr(ctrl_z + 1).find_first_not_of(" \t\r\n\x1a") != std::string_view::npos;
    bytes = before;
    cut = false;
  }
  file.past_bound = cut;
  Settings& settings = file.settings;
  std::string* fields[] = {&settings.archive_dir, &settings.archive_password,
                           &settings.sysop_call_1, &settings.sysop_call_2,
                           &settings.sysop_call_3};
  int position = 0;
  size_t next = 0;
  int number = 0;
  while (next < bytes.size()) {
    // A line is one line however long: a long comment never spills into
    // the next value, nor a long remark into the next position.
    const size_t lf = bytes.find('\n', next);
    const size_t end = lf == std::string_view::npos ? bytes.size() : lf;
    ++number;
    if (lf == std::string_view::npos && cut) {
      // The bound cut this line: a value it held, or kept from being read,
      // would be taken for another (IW0ABCD read as IW0ABC).
      if (position < 5) file.cut_line = number;
      break;
    }
    SettingsLine line;
    line.number = number;
    line.raw = std::string(bytes.substr(next, end - next));
    next = end + 1;
    file.has_lf |= lf != std::string_view::npos;
    for (char c : line.raw)
      if (c != '\r') line.text += c;
    const size_t last_text = line.raw.find_last_not_of('\r');
    if (!file.lone_cr_line && last_text != std::string::npos &&
        line.raw.find('\r') < last_text)
      file.lone_cr_line = number;
    line.comment = !line.text.empty() && line.text[0] == '#';
    if (line.text.find('\0') != std::string::npos) {
      if (!file.nul_line) file.nul_line = number;
      line.text.resize(line.text.find('\0'));  // a NUL ends the line's text
    }
    if (!line.comment && position < 5) {
      line.position = ++position;
      std::string_view text = line.text;
      size_t value_end = 0;
      if (position <= 2) {
        *fields[position - 1] = value_word(text, &value_end);
      } else {
        const std::string_view run = leading_alnum_run(text);
        value_end = run.size();
        *fields[position - 1] = callsign(run, position == 4 ? kWideCallsignField : kShortCallsignField);
      }
      line.rest = std::string(text.substr(value_end));
    }
    file.lines.push_back(std::move(line));
  }
  if (file.cut_line) {
    file.refusal = SettingsRefusal::kCutLine;
    platform::wipe(&settings.archive_password);
    settings = Settings();
  }
  return file;
}

Settings parse_settings(std::string_view bytes, bool cut) {
  return parse_settings_file(bytes, cut).settings;
}

platform::Status read_settings_file(std::string_view path, SettingsFile* file) {
  std::string bytes;
  const platform::WipeOnExit wipe_bytes(&bytes);  // they hold the password
  platform::Status read = platform::read_file(path, kSettingsReadBound + 1, &bytes);
  if (!read) return read;
  const bool cut = bytes.size() > kSettingsReadBound;
  if (cut) bytes.resize(kSettingsReadBound);
  *file = parse_settings_file(bytes, cut);
  return read;
}

bool read_settings(Settings* settings) {
  SettingsFile file;
  if (!read_settings_file("ZFX.CFG", &file)) {
    print("File ZFX.CFG not found !\n");
    return false;
  }
  switch (file.refusal) {
    case SettingsRefusal::kUtf16: print(kSettingsUtf16Message); break;
    case SettingsRefusal::kCutLine: print(kSettingsCutMessage); break;
    case SettingsRefusal::kNone: *settings = file.settings; return true;
  }
  *settings = Settings();
  return false;
}

bool password_is_a_sysop_callsign(const Settings& settings) {
  for (const std::string* sysop : {&settings.sysop_call_1, &settings.sysop_call_2,
                                   &settings.sysop_call_3}) {
    if (!sysop->empty() && upper_cased(*sysop) == upper_cased(settings.archive_password)) return true;
  }
  return false;
}

namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The callsign after its prefix: one digit, one to four letters, then
// nothing or "-" and one or two digits.
bool is_callsign_after_prefix(std::string_view text) {
  if (text.empty() || !is_digit(text[0])) return false;
  size_t letters = 1;
  while (letters < text.size() && is_letter(text[letters])) ++letters;
  if (letters - 1 < 1 || letters - 1 > 4) return false;
  std::string_view ssid = text.substr(letters);
  if (ssid.empty()) return true;
  if (ssid[0] != '-' || ssid.size() < 2 || ssid.size() > 3) return false;
  return std::all_of(ssid.begin() + 1, ssid.end(), is_digit);
}

}  // namespace

bool password_has_callsign_shape(std::string_view password) {
  const auto prefix_is = [&](size_t length, auto... kinds) {
    if (password.size() < length) return false;
    bool (*tests[])(char) = {kinds...};
    for (size_t i = 0; i < length; ++i)
      if (!tests[i](password[i])) return false;
    return is_callsign_after_prefix(password.substr(length));
  };
  return prefix_is(1, is_letter) || prefix_is(2, is_letter, is_letter) ||
         prefix_is(2, is_digit, is_letter) || prefix_is(3, is_digit, is_letter, is_letter) ||
         prefix_is(2, is_letter, is_digit);
}
