#include "files/pending_record.h"

#include "dispatch/dos_output.h"
#include "dispatch/text.h"
#include "platform/platform.h"

bool is_valid_archive_name(std::string_view name) {
  if (name.empty() || name[0] == '.') return false;
  for (char ch : name) {
    if (is_ascii_alnum(ch)) continue;
    if (std::string_view("_-!#&'()@^{}.").find(ch) == std::string_view::npos) return false;
  }
  return true;
}

PendingRecord parse_pending_record(std::string_view content) {
  bool valid = content.size() <= kMaxArchiveName && content.size() > 4 &&
               is_valid_archive_name(content) &&
               upper_cased(content.substr(content.size() - 4)) == ".ZIP";
  if (!valid) return {RecordState::kInvalid, {}};
  return {RecordState::kValid, std::string(content)};
}

PendingRecord read_pending_record() {
  // One byte more than a valid record holds is enough to refuse a longer one.
  std::string content;
  switch (platform::read_file(kPendingRecordName, kMaxArchiveName + 1, &content)) {
    case platform::ReadStatus::kNotFound: return {RecordState::kMissing, {}};
    case platform::ReadStatus::kError: return {RecordState::kInvalid, {}};
    case platform::ReadStatus::kOk: break;
  }
  return parse_pending_record(content);
}

bool write_pending_record(std::string_view archive_name) {
  return platform::replace_file(kPendingRecordName, archive_name);
}

std::string format_transfer_log_line(const BuildVariant& variant,
                                     std::string_view caller,
                                     std::string_view archive_name,
                                     std::string_view target_file) {
  std::string callsign = upper_cased(caller);
  if (callsign.size() < 9) callsign.insert(0, 9 - callsign.size(), ' ');
  std::string line = callsign + ": " + variant.log_tag + " \xFE creato: ";
  line += archive_name;
  line += " - prelev.: ";
  line += target_file;
  line += '\n';
  return to_dos_text(line);
}

bool append_transfer_log(const BuildVariant& variant, std::string_view caller,
                         std::string_view archive_name,
                         std::string_view target_file) {
  return platform::append_file(
      variant.log_file_name,
      format_transfer_log_line(variant, caller, archive_name, target_file));
}
