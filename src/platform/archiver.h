// What the archiver needs besides files.h: file information, ranged reads,
// the processor count and the archive file written in one piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace platform {

struct FileInfo {
  uint64_t size;
  int64_t modified;  // seconds since 1970, UTC
};

// Size and modification time of the file at a system path.
Status file_info(const std::string& system_path, FileInfo* info);

// Reads up to `length` bytes from `offset` of the file at a system path; a
// short read only at its end.
Status read_range(const std::string& system_path, uint64_t offset, size_t length,
                  std::string* out);

// The id of the process that started this one.
long parent_process_id();

// Has this process ended when its parent, which had the id given, ends:
// with SIGTERM on Linux; on Windows at once, the temporary file going as
// when the process is killed. Returns false when that parent has ended
// already.
bool end_with_parent(long parent_id);

// The text (a system path, or UTF-8 when `utf8`) as the console's code
// page spells it, one byte a character and "?" for a character it has not,
// for the archiver's report. False where the report stays ASCII: on Linux,
// whose terminals' character sets the archiver cannot know, and for a code
// page of several bytes a character (a name cut short could split one).
bool console_spelling(std::string_view text, bool utf8, std::string* out);

// The number of processors this process may run on.
unsigned processor_count();

// A file written beside its final path and put in place only by commit():
// until then the final path is untouched. Where the file system allows it
// the file has no name until commit() (nothing to see, nothing left behind
// even by SIGKILL); elsewhere it has a temporary name, and is removed when
// the object goes, or when the process is ended by SIGINT, SIGTERM or
// SIGHUP.
class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the temporary file in the folder of final_path.
  Status open(const std::string& final_path);
  // Writes at the current position, which then moves past the bytes.
  Status write(std::string_view bytes) {
    Status status = write_at(position_, bytes);
    if (status) position_ += bytes.size();
    return status;
  }
  // Writes at an earlier offset; the current position stays.
  Status write_at(uint64_t offset, std::string_view bytes);
  uint64_t position() const { return position_; }
  // Reads up to `length` bytes at the offset back from the file.
  Status read_at(uint64_t offset, size_t length, std::string* out);
  // Cuts the file at the offset and makes it the current position.
  Status truncate_to(uint64_t offset);
  // Flushes the file to disk and renames it over the final path.
  Status commit();

 private:
  Status link_unnamed();
  int fd_ = -1;
  uint64_t position_ = 0;
  std::string temp_path_, final_path_, folder_;
};

// Reads a secret, at most `limit` bytes, to its end from the inherited pipe
// or file whose number (a descriptor on Linux, a handle value on Windows)
// the decimal text gives, and closes it. kError when the text names no
// open one or the secret is longer.
Status read_secret_from(const char* number, size_t limit, std::string* secret);

// Overwrites the argument in place, and wherever else the system keeps a
// copy of the process's command line that other processes can read.
void wipe_argument(char* argument);

}  // namespace platform
