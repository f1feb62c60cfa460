// The entries of an archive as its central directory lists them, read here
// apart from the archiver's own code: for the tests of what oldzip writes
// and for the benchmark of its read-back check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zip_format.h"

namespace zip_listing {

// The little-endian number of `bytes` bytes at `at`.
inline uint32_t get(const std::string& s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// The entries the central directory lists, in its order; none when the
// archive does not end in an end-of-central-directory record (oldzip writes
// no archive comment, so the record is its last 22 bytes).
inline std::vector<ZipEntry> central_directory(const std::string& archive) {
  std::vector<ZipEntry> entries;
  if (archive.size() < 22) return entries;
  const size_t end = archive.size() - 22;
  if (get(archive, end, 4) != 0x06054b50) return entries;
  size_t at = get(archive, end + 16, 4);
  for (uint32_t i = 0, n = get(archive, end + 10, 2); i < n && at + 46 <= archive.size(); ++i) {
    ZipEntry entry;
    entry.method = static_cast<uint16_t>(get(archive, at + 10, 2));
    entry.dos_time = static_cast<uint16_t>(get(archive, at + 12, 2));
    entry.dos_date = static_cast<uint16_t>(get(archive, at + 14, 2));
    entry.crc = get(archive, at + 16, 4);
    entry.compressed_size = get(archive, at + 20, 4);
    entry.uncompressed_size = get(archive, at + 24, 4);
    const uint32_t name_length = get(archive, at + 28, 2);
    entry.local_header_offset = get(archive, at + 42, 4);
    entry.name = archive.substr(at + 46, name_length);
    at += 46 + name_length;
    entries.push_back(entry);
  }
  return entries;
}

}  // namespace zip_listing
