#include "recorded_archive.h"

#include "dos/text.h"
#include "files/archive_name.h"
#include "files/pending_record.h"
#include "files/settings.h"
#include "platform/files.h"
#include "platform/process.h"

std::optional<RecordedArchive> recorded_archive(const platform::UserAccount& user, std::string* reason) {
  const std::optional<std::string> workdir = platform::absolute_path(".");
  if (!workdir) {
    *reason = "the working folder is gone";
    return std::nullopt;
  }
  // What another user could have written is no ground to delete anything.
  AccessPaths paths;
  paths.workdir = *workdir;
  if (auto settings = platform::resolve_existing("ZFX.CFG")) paths.settings = *workdir + "/" + *settings;
  if (auto record = platform::resolve_existing(kPendingRecordName))
    paths.kept_files.push_back(*workdir + "/" + *record);
  for (const Finding& finding : unsafe_mode_findings(paths, user)) {
    if (finding.level == Finding::kError) {
      *reason = finding.subject + ": " + finding.text;
      return std::nullopt;
    }
  }
  Settings settings;
  const platform::WipeOnExit wipe_password(&settings.archive_password);
  if (!read_settings(&settings)) {
    *reason = "ZFX.CFG cannot be read";
    return std::nullopt;
  }
  const PendingRecord record = read_pending_record();
  if (record.state != RecordState::kValid) {
    *reason = "no record names an archive";
    return std::nullopt;
  }
  const std::optional<std::string> archive_file = archive_file_path(settings, record.archive_name);
  const std::optional<std::string> found = archive_file ? platform::resolve_existing(*archive_file) : std::nullopt;
  if (!found) {
    *reason = "the recorded archive " + shown(archive_file.value_or(record.archive_name)) + " is not there";
    return std::nullopt;
  }
  const auto mode = platform::entry_mode(*found, false);
  if (!mode || !mode->regular) {
    *reason = shown(*found) + " is no regular file";
    return std::nullopt;
  }
  const size_t slash = found->rfind('/');
  RecordedArchive archive;
  archive.name = slash == std::string::npos ? *found : found->substr(slash + 1);
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : found->substr(0, slash);
  archive.folder = platform::absolute_path(folder).value_or("");
  const auto folder_identity = platform::entry_identity(archive.folder);
  const auto file_identity = platform::entry_identity(*found);
  if (archive.folder.empty() || has_control_byte(archive.folder) || has_control_byte(archive.name) ||
      !folder_identity || !file_identity) {
    *reason = "the archive folder of " + shown(*found) + " cannot be told";
    return std::nullopt;
  }
  archive.folder_identity = *folder_identity;
  archive.file_identity = *file_identity;
  return archive;
}

std::string recorded_archive_lines(const RecordedArchive& archive) {
  auto identity = [](const EntryIdentity& id) {
    return std::to_string(id.first) + ":" + std::to_string(id.second);
  };
  return "zfx-archive-folder " + identity(archive.folder_identity) + " " + archive.folder + "\n" +
         "zfx-archive-file " + identity(archive.file_identity) + " " + archive.name + "\n";
}
