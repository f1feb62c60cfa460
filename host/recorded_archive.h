// zfxhost --recorded-archive: the archive that ZFX K would delete now, found
// by ZFX's own readers of the settings and the record, for the package's
// scripts, which must not read either themselves.
#pragma once

#include <optional>
#include <string>

#include "setup_access.h"

struct RecordedArchive {
  std::string folder;  // the archive folder, absolute, without links
  std::string name;    // the archive's name in it, as stored there
  EntryIdentity folder_identity;
  EntryIdentity file_identity;
};

// In the working directory: the archive the record names, in the archive
// folder the settings name, when it is a regular file (not a link) and the
// working folder, the settings and the record are safe from other users
// than `user` (see unsafe_mode_findings). nullopt, with the reason, when
// there is none or it is not to be trusted.
std::optional<RecordedArchive> recorded_archive(const platform::UserAccount& user, std::string* reason);

// The lines the package's scripts read, one fact a line, each first word
// its key: "zfx-archive-folder DEV:INO FOLDER", "zfx-archive-file DEV:INO NAME".
std::string recorded_archive_lines(const RecordedArchive& archive);
