// The pending-archive record ZFX.TMP: the name of the archive made last,
// alone, with no line end (the host gets it whole in "yd NAME"), and the
// transfer log, one line per accepted create command.
#pragma once

#include <string>
#include <string_view>

#include "variants/build_variant.h"

// The record's name; any spelling of it in another letter case names it
// too, as on DOS.
constexpr const char* kPendingRecordName = "ZFX.TMP";
constexpr size_t kMaxArchiveName = 79;

// True when the text can stand as an archive name in a host command and a
// path: ASCII letters, digits, _ - ! # & ' ( ) @ ^ { } and dots, the first
// byte no dot. The FBB BBS expands its text variables ($X, %X) in every line
// a program prints, the fetch command included, and sends a name with bytes
// above 0x7F under an empty name: any other byte would let the host fetch,
// or run, something other than the archive.
bool is_valid_archive_name(std::string_view name);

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
// is no regular file (a pipe, a device) is invalid, and of a longer file no
// more than 80 bytes are read.
PendingRecord parse_pending_record(std::string_view content);
PendingRecord read_pending_record();

// Replaces the record with the archive name, whole: two creates at once in
// one working folder leave one name or the other, never both spliced.
// Returns false on failure.
bool write_pending_record(std::string_view archive_name);

// One transfer-log line, its line end included: the caller callsign as the
// host gave it, upper-cased and right-aligned in nine columns, then the
// build's tag, the archive name and the target file.
std::string format_transfer_log_line(const BuildVariant& variant,
                                     std::string_view caller,
                                     std::string_view archive_name,
                                     std::string_view target_file);

// Adds one line at the end of the build's transfer log, creating the file
// when missing. Returns false when it cannot be opened or written.
bool append_transfer_log(const BuildVariant& variant, std::string_view caller,
                         std::string_view archive_name,
                         std::string_view target_file);
