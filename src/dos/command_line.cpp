#include "dos/command_line.h"

#include <limits>

std::vector<std::string> split_command_tail(std::string_view tail) {
  std::vector<std::string> args;
  std::string current;
  bool quoted = false;
  // An argument is never empty, so an empty quoted stretch forms none.
  auto finish = [&] {
    if (!current.empty()) args.push_back(current);
    current.clear();
  };
  for (size_t i = 0; i < tail.size(); ++i) {
    char c = tail[i];
    if (c == '\\' && i + 1 < tail.size() && tail[i + 1] == '"') {
      current += '"';
      ++i;
    } else if (c == '"') {
      finish();  // ends the argument in progress, or the quoted stretch
      quoted = !quoted;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\r')) {
      finish();
    } else {
      current += c;
    }
  }
  finish();
  return args;
}

std::vector<std::string> split_carriage_returns(const std::vector<std::string>& args) {
  std::vector<std::string> pieces;
  for (const std::string& arg : args) {
    size_t start = 0;
    for (;;) {
      size_t cr = arg.find('\r', start);
      std::string piece = arg.substr(start, cr == std::string::npos ? std::string::npos : cr - start);
      if (!piece.empty()) pieces.push_back(piece);
      if (cr == std::string::npos) break;
      start = cr + 1;
    }
  }
  return pieces;
}

int16_t convert_call_counter(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return 0;
  // Accumulate past the 32-bit range only far enough to know it was passed.
  constexpr int64_t kLimit = int64_t{1} << 32;
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > kLimit) value = kLimit;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) value = std::numeric_limits<int32_t>::min();
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFF));
}
