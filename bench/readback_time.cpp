// readback_time ARCHIVE PASSWORD
//
// For the oldzip benchmark: runs oldzip's read-back check over every entry
// of an archive oldzip made, on one thread as oldzip does, and prints the
// seconds it took. Exit status 1 when an entry does not read back.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "archive_check.h"

namespace {

uint32_t get(const std::string& s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  const std::string archive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (archive.size() < 22) return 1;
  const size_t end = archive.size() - 22;  // oldzip writes no archive comment
  const uint32_t count = get(archive, end + 10, 2);
  size_t at = get(archive, end + 16, 4);
  const ArchiveReader read = [&](uint64_t offset, size_t length, std::string* out) {
    if (offset > archive.size()) return platform::Status::error("past the archive's end");
    *out = archive.substr(offset, length);
    return platform::Status{};
  };
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < count; ++i) {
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
    if (const platform::Status read_back = check_entry(read, entry, argv[2]); !read_back) {
      std::printf("%s: %s\n", entry.name.c_str(), read_back.reason.c_str());
      return 1;
    }
  }
  std::printf("%.3f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return 0;
}
