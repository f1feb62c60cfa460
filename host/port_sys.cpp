#include "port_sys.h"

#include <cstdlib>
#include <vector>

namespace {

std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

// A whole number of decimal digits within [low, high].
bool number(const std::string& word, int low, int high, int* out) {
  if (word.empty() || word.size() > 9) return false;
  for (char c : word)
    if (c < '0' || c > '9') return false;
  int n = std::atoi(word.c_str());
  if (n < low || n > high) return false;
  *out = n;
  return true;
}

}  // namespace

std::optional<PortLine> read_port_line(std::string_view text, int tnc, std::string* error) {
  // The lines that are not comments or blank, with their line numbers.
  std::vector<std::pair<int, std::vector<std::string>>> lines;
  int line_number = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string> words = words_of(line);
    if (words.empty() || words[0][0] == '#') continue;
    lines.emplace_back(line_number, std::move(words));
  }
  auto fail = [&](int at, const std::string& why) {
    *error = (at ? "line " + std::to_string(at) + ": " : std::string()) + why;
    return std::nullopt;
  };
  if (lines.empty()) return fail(0, "no lines but comments");
  int coms = 0, tncs = 0;
  const auto& first = lines[0].second;
  if (first.size() < 2 || !number(first[0], 0, 99, &coms) || !number(first[1], 0, 99, &tncs))
    return fail(lines[0].first, "not the numbers of com ports and TNCs");
  if (tnc > tncs) return fail(0, "port " + std::to_string(tnc) + " not declared (" + std::to_string(tncs) + " TNCs)");
  size_t at = 1 + static_cast<size_t>(coms) + static_cast<size_t>(tnc);
  if (at >= lines.size()) return fail(0, "the file ends before the line of port " + std::to_string(tnc));
  const auto& [number_of_line, words] = lines[at];
  // TNC NbCh Com MultCh Pacln Maxfr NbFwd MxBloc M/P-Fwd Mode Freq
  PortLine port;
  if (words.size() < 10) return fail(number_of_line, "not a port line (too few columns)");
  if (!number(words[0], 0, 99, &port.tnc) || port.tnc != tnc)
    return fail(number_of_line, "the line of port " + std::to_string(tnc) + " starts with " + words[0]);
  if (!number(words[4], 1, 256, &port.paclen))
    return fail(number_of_line, "paclen " + words[4] + ": not a packet length from 1 to 256");
  if (!number(words[5], 1, 7, &port.maxframe))
    return fail(number_of_line, "maxframe " + words[5] + ": not a number of frames from 1 to 7");
  if (words.size() > 10) port.freq = words[10];
  return port;
}
