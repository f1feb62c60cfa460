// Reads an entry of an archive back as an unzip tool would, before the
// archive is handed out: a stream that does not inflate to the source is a
// failure, never an archive.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/status.h"
#include "zip_format.h"

// Reads up to `length` bytes at `offset` of the archive into *out.
using ArchiveReader = std::function<platform::Status(uint64_t offset, size_t length, std::string* out)>;

// Reads the entry's local header and data back through `read`: the header
// must be the one the entry describes, the data must decrypt with the
// password and (when compressed: deflate, bzip2 or LZMA) decompress to
// exactly entry.uncompressed_size bytes with CRC-32 entry.crc, the values
// taken from the source file, ending where the entry's data ends.
// Fails, saying what is wrong, when it does not.
//
// Entries up to whole_limit bytes are inflated whole by libdeflate, much
// faster than zlib (at most twice the limit in memory); larger
// ones stream through zlib, in bounded memory. bzip2 and LZMA entries are
// decompressed whole (they are made only of files up to kWholeMethodLimit).
constexpr uint32_t kCheckWholeLimit = 4u << 20;
platform::Status check_entry(const ArchiveReader& read, const ZipEntry& entry, const std::string& password,
                             uint32_t whole_limit = kCheckWholeLimit);
