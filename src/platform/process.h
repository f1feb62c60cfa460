// What each program of the project does to its own process: keep the
// standard handles in their place, keep a secret out of crash dumps, and
// wipe it when done.
#pragma once

#include <cstddef>
#include <string>

#include "platform/status.h"

namespace platform {

// Opens the null device in place of each standard handle (input, output,
// error) that is not open, so that no file this program opens later takes
// the place of one and receives what is printed. Run before anything opens a
// file.
Status ensure_standard_handles();

// Writes no dump of this process's memory when it crashes (Linux: no core
// dump, and no other process of the same user may read its memory; Windows:
// no error dialog, no error report, the process ends with its exception
// status).
Status keep_memory_private();

// Overwrites the bytes, in a way the compiler may not leave out.
void wipe_memory(void* data, size_t size);

// Overwrites the text's bytes and empties it.
inline void wipe(std::string* secret) {
  wipe_memory(secret->data(), secret->size());
  secret->clear();
}

// Wipes the text when it goes out of scope, on every path.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string* secret) : secret_(secret) {}
  ~WipeOnExit() { wipe(secret_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::string* secret_;
};

}  // namespace platform
