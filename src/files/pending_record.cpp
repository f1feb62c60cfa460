#include "files/pending_record.h"

#include "dos/text.h"
#include "files/archive_name.h"
#include "platform/files.h"

PendingRecord parse_pending_record(std::string_view content) {
  const size_t extension = kArchiveExtension.size();
  bool valid = content.size() <= kMaxArchiveFile && content.size() > extension &&
               is_valid_archive_name(content) &&
               upper_cased(content.substr(content.size() - extension)) == kArchiveExtension;
  if (!valid) return {RecordState::kInvalid, {}};
  return {RecordState::kValid, std::string(content)};
}

PendingRecord read_pending_record() {
  // One byte more than a valid record holds is enough to refuse a longer one.
  std::string content;
  switch (platform::read_file(kPendingRecordName, kMaxArchiveFile + 1, &content,
                              platform::LinkRule::kOnlyFolderOwners).code) {
    case platform::Status::kNotFound: return {RecordState::kMissing, {}};
    case platform::Status::kError: return {RecordState::kInvalid, {}};
    case platform::Status::kOk: break;
  }
  return parse_pending_record(content);
}

bool write_pending_record(std::string_view archive_name) {
  return platform::replace_file(kPendingRecordName, archive_name).ok();
}
