/*
 * Turns names, sizes and archive entries into short text for the create report. Both kinds of
 * entry line pass the entry's name through the same shortening and escaping that the pipeline's
 * error messages use for paths. The functions share no state and return their text rather than
 * print it.
 */
#include "report.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "airtime/airtime.h"
#include "platform/archiver.h"

std::string shown(std::string_view name, size_t width, bool utf8) {
  std::string spelled;
  const bool code_page = platform::console_spelling(name, utf8, &spelled);
  if (code_page) name = spelled;
  // One element per output unit, a single character or a whole four-character escape, so that
  // shortening can cut only between elements.
  std::vector<std::string> pieces;
  size_t length = 0;
  for (char c : name) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
      pieces.push_back(escaped);
    } else {
      pieces.push_back(std::string(1, b >= 0x80 && !code_page ? '?' : c));
    }
    length += pieces.back().size();
  }
  std::string out;
  if (length <= width) {
    for (const std::string& piece : pieces) out += piece;
    return out;
  }
  // Three characters go to the dots: width 60 leaves 57, 29 for the head and 28 for the tail. The
  // subtraction is unsigned, so width must be at least 3.
  const size_t tail_room = (width - 3) / 2, head_room = width - 3 - tail_room;
  size_t head = 0, used = 0;
  while (head < pieces.size() && used + pieces[head].size() <= head_room) used += pieces[head++].size();
  size_t tail = pieces.size();
  used = 0;
  while (tail > head && used + pieces[tail - 1].size() <= tail_room) used += pieces[--tail].size();
  for (size_t i = 0; i < head; ++i) out += pieces[i];
  out += "...";
  for (size_t i = tail; i < pieces.size(); ++i) out += pieces[i];
  return out;
}

std::string fetch_time(uint64_t archive_bytes) {
  // Rounded before the unit is chosen, so 59.6 seconds reads "1 min 00 s", not "60 s".
  const uint64_t seconds = static_cast<uint64_t>(airtime::fetch_seconds(archive_bytes) + 0.5);
  char text[48];
  if (seconds < 60)
    std::snprintf(text, sizeof text, "%llu s", static_cast<unsigned long long>(seconds));
  else if (seconds < 3600)
    std::snprintf(text, sizeof text, "%llu min %02llu s", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
  else
    std::snprintf(text, sizeof text, "%llu h %02llu min", static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned long long>(seconds / 60 % 60));
  return text;
}

std::string entry_line(const ZipEntry& entry) {
  // The compressed size counts the encryption header, which is no packed data.
  const uint64_t data = entry.compressed_size - kEncryptionHeaderSize;
  char line[1200];
  if (entry.method == kMethodStored) {
    std::snprintf(line, sizeof line, "  adding: %s (%llu bytes, stored)",
                  shown(entry.name, kShownEntryName, true).c_str(),
                  static_cast<unsigned long long>(entry.uncompressed_size));
  } else {
    const char* method = entry.method == kMethodBzip2  ? "bzip2"
                         : entry.method == kMethodLzma ? "LZMA"
                                                       : "deflated";
    // The percentage is the share saved: 1000 bytes packed to 250 give 75%. The maximum avoids
    // dividing by zero for an empty entry.
    std::snprintf(line, sizeof line, "  adding: %s (%llu -> %llu bytes, %s %d%%)",
                  shown(entry.name, kShownEntryName, true).c_str(),
                  static_cast<unsigned long long>(entry.uncompressed_size),
                  static_cast<unsigned long long>(data), method,
                  static_cast<int>(100 - (100 * data) / std::max<uint64_t>(1, entry.uncompressed_size)));
  }
  return line;
}
