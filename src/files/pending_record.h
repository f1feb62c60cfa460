// The pending-archive record ZFX.TMP: the name of the archive made last,
// alone, with no line end (the host gets it whole in "yd NAME").
#pragma once

#include <string>
#include <string_view>

// The record's name; any spelling of it in another letter case names it
// too, as on DOS.
constexpr const char* kPendingRecordName = "ZFX.TMP";

// The folder whose lock is held while the record is read, replaced or
// deleted, and the transfer log written: two dialogues in one working
// folder (two BBS ports, a BBS and a rehearsal) take turns on them, so that
// a kill deletes only the archive and the record it read, and a fetch never
// names an archive that a kill has just deleted. The archiver runs outside
// it.
constexpr const char* kRecordFolder = ".";

enum class RecordState {
  kMissing,  // no file
  kInvalid,  // a file is there, but it holds no valid archive name
  kValid,
};

struct PendingRecord {
  RecordState state;
  std::string archive_name;  // set when kValid
};

// The record is outside input: anyone who can put a file in the working
// directory writes it. So only a whole content that is a valid archive name
// ending in ".ZIP" (any case), of at most 79 bytes, is taken; a record that
// is no regular file (a pipe, a device), or a link that another user than
// the folder's owner planted, is invalid, and of a longer file no more than
// 80 bytes are read. Writing replaces a link of the record's name, never
// writes through it.
PendingRecord parse_pending_record(std::string_view content);
PendingRecord read_pending_record();

// Replaces the record with the archive name, whole: two creates at once in
// one working folder leave one name or the other, never both spliced.
// Returns false on failure.
bool write_pending_record(std::string_view archive_name);
