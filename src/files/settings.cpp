#include "files/settings.h"

#include "dos/output.h"
#include "dos/text.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

// A settings file is a few short lines; past this point nothing is read.
constexpr size_t kMaxSettingsBytes = 64 * 1024;
constexpr size_t kShortCallsignField = 9;
constexpr size_t kWideCallsignField = 79;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string first_word(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && is_blank(text[start])) ++start;
  size_t end = start;
  while (end < text.size() && !is_blank(text[end])) ++end;
  return std::string(text.substr(start, end - start));
}

// A value in double quotes is taken whole, blanks included, without the
// quotes (a folder such as "C:\Program Files\FBB\YAPP\"). No byte is an
// escape: a backslash before the closing quote ends the folder. A quote
// that is never closed is part of the first word, as ever.
std::string value_word(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && is_blank(text[start])) ++start;
  if (start < text.size() && text[start] == '"') {
    size_t close = text.find('"', start + 1);
    if (close != std::string_view::npos) return std::string(text.substr(start + 1, close - start - 1));
  }
  return first_word(text);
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
std::string callsign(std::string_view text, size_t field_limit) {
  std::string_view run = leading_alnum_run(text);
  return run.size() > field_limit ? std::string() : std::string(run);
}

}  // namespace

SettingsFile parse_settings_file(std::string_view bytes, bool cut, bool* line_cut) {
  SettingsFile file;
  if (line_cut) *line_cut = false;
  file.encoding = encoding_of(bytes);
  switch (file.encoding) {
    case SettingsEncoding::kUtf16: return file;
    case SettingsEncoding::kUtf8Bom: bytes.remove_prefix(3); break;
    case SettingsEncoding::kBytes: break;
  }
  file.settings = parse_settings(bytes, cut, line_cut);
  return file;
}

Settings parse_settings(std::string_view bytes, bool cut, bool* line_cut) {
  // Text mode: a Ctrl-Z ends the data and every carriage return is dropped.
  if (bytes.find('\x1a') != std::string_view::npos) cut = false;
  std::string data;
  const platform::WipeOnExit wipe_copy(&data);  // it holds the password
  data.reserve(bytes.size());
  for (char c : bytes) {
    if (c == '\x1a') break;
    if (c != '\r') data += c;
  }
  Settings settings;
  std::string* fields[] = {&settings.archive_dir, &settings.archive_password,
                           &settings.sysop_call_1, &settings.sysop_call_2,
                           &settings.sysop_call_3};
  size_t position = 0;
  size_t next = 0;
  while (position < 5 && next < data.size()) {
    // A line is one line however long: a long comment never spills into
    // the next value, nor a long remark into the next position.
    size_t lf = data.find('\n', next);
    if (lf == std::string::npos && cut) break;  // the bound cut this line
    size_t end = lf == std::string::npos ? data.size() : lf;
    std::string_view line = std::string_view(data).substr(next, end - next);
    next = end + 1;
    if (!line.empty() && line[0] == '#') continue;
    line = line.substr(0, line.find('\0'));  // a NUL ends the line's text
    switch (position) {
      case 0:
      case 1: *fields[position] = value_word(line); break;
      case 3: *fields[position] = callsign(line, kWideCallsignField); break;
      default: *fields[position] = callsign(line, kShortCallsignField); break;
    }
    ++position;
  }
  // Values the bound cut, or kept from being read, would be taken for
  // others (IW0ABCD read as IW0ABC).
  if (line_cut) *line_cut = cut && position < 5;
  return settings;
}

bool read_settings(Settings* settings) {
  std::string bytes;
  const platform::WipeOnExit wipe_bytes(&bytes);  // they hold the password
  if (!platform::read_file("ZFX.CFG", kMaxSettingsBytes + 1, &bytes)) {
    print("File ZFX.CFG not found !\n");
    return false;
  }
  const bool cut = bytes.size() > kMaxSettingsBytes;
  if (cut) bytes.resize(kMaxSettingsBytes);
  bool line_cut = false;
  SettingsFile file = parse_settings_file(bytes, cut, &line_cut);
  const platform::WipeOnExit wipe_password(&file.settings.archive_password);
  if (file.encoding == SettingsEncoding::kUtf16) {
    *settings = Settings();
    print(kSettingsUtf16Message);
    return false;
  }
  if (line_cut) {
    *settings = Settings();
    print("Errore, una riga di ZFX.CFG va oltre i primi 65536 caratteri!\n");
    return false;
  }
  *settings = file.settings;
  return true;
}

bool password_is_a_sysop_callsign(const Settings& settings) {
  for (const std::string* sysop : {&settings.sysop_call_1, &settings.sysop_call_2,
                                   &settings.sysop_call_3}) {
    if (!sysop->empty() && upper_cased(*sysop) == upper_cased(settings.archive_password)) return true;
  }
  return false;
}
