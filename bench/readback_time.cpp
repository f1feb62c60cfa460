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
#include <vector>

#include "archive_check.h"
#include "zip_listing.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  const std::string archive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<ZipEntry> entries = zip_listing::central_directory(archive);
  if (entries.empty()) return 1;  // no archive oldzip made
  const ArchiveReader read = [&](uint64_t offset, size_t length, std::string* out) {
    if (offset > archive.size()) return platform::Status::error("past the archive's end");
    *out = archive.substr(offset, length);
    return platform::Status{};
  };
  const auto start = std::chrono::steady_clock::now();
  for (const ZipEntry& entry : entries) {
    if (const platform::Status read_back = check_entry(read, entry, argv[2]); !read_back) {
      std::printf("%s: %s\n", entry.name.c_str(), read_back.reason.c_str());
      return 1;
    }
  }
  std::printf("%.3f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return 0;
}
