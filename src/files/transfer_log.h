// The transfer log: one line for every create command that passed its
// checks, written before the archiver runs. ZFX only ever adds lines.
#pragma once

#include <string>
#include <string_view>

#include "variants/build_variant.h"

// One transfer-log line, its line end included: the caller callsign as the
// host gave it, upper-cased, each control byte in it written as \xHH, and
// right-aligned in nine columns, then the build's tag, the archive name and
// the target file.
std::string format_transfer_log_line(const BuildVariant& variant,
                                     std::string_view caller,
                                     std::string_view archive_name,
                                     std::string_view target_file);

// Adds one line at the end of the build's transfer log, creating the file
// when missing; a link planted as the log by another user than the working
// folder's owner is not written through. Returns false when it cannot be
// opened or written.
bool append_transfer_log(const BuildVariant& variant, std::string_view caller,
                         std::string_view archive_name,
                         std::string_view target_file);
