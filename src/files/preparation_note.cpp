#include "files/preparation_note.h"

#include "dos/text.h"
#include "files/archive_name.h"

std::string format_preparation_note(const PreparationNote& note) {
  return note.archive_name + "\r\n" + note.archive_file + "\r\n";
}

std::optional<PreparationNote> parse_preparation_note(std::string_view bytes) {
  const size_t first = bytes.find("\r\n");
  if (first == std::string_view::npos || bytes.size() < first + 4 ||
      bytes.substr(bytes.size() - 2) != "\r\n")
    return std::nullopt;
  PreparationNote note{std::string(bytes.substr(0, first)),
                       std::string(bytes.substr(first + 2, bytes.size() - first - 4))};
  const std::string& name = note.archive_name;
  const std::string& file = note.archive_file;
  const size_t extension = kArchiveExtension.size();
  if (name.size() <= extension || !is_valid_archive_name(name) ||
      upper_cased(std::string_view(name).substr(name.size() - extension)) != kArchiveExtension)
    return std::nullopt;
  if (file.size() > kMaxArchiveFile || file.size() < name.size() || has_control_byte(file) ||
      file.compare(file.size() - name.size(), name.size(), name) != 0)
    return std::nullopt;
  return note;
}
