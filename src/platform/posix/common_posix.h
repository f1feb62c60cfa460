// What the Linux implementation's parts share; not part of the platform
// interface.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path_walk.h"
#include "platform/program.h"
#include "platform/status.h"

namespace platform::posix {

// The outcome for a system error number: kNotFound for ENOENT, kError for
// any other, with the system's message as the reason.
Status status_for(int error_number);

// Writes all the bytes, going on after interrupted and partial writes.
Status write_all(int fd, std::string_view bytes);

// True when the system path names a regular file (links followed).
bool is_regular(const std::string& path);

// The folder prefix as a system path to open: "" stands for the working
// directory.
const char* folder_for_listing(const std::string& prefix);

// The walk's view of Linux's folders: a path begins at "/" or in the working
// folder, never at a drive; a name is looked up as given (lstat), and where
// that finds none, among the folder's entries without regard to ASCII case.
const walk::Folders& folders();

// Removes the regular files of the folder ("" or ending in "/") that a
// program left when it was killed: named `prefix` and then `length` bytes
// of `alphabet`, and last changed more than a minute ago (a file of a run
// still going is newer).
void remove_stale_files(const std::string& folder, std::string_view prefix, size_t length,
                        std::string_view alphabet);

// The argv of a child as posix_spawn takes it: pointers into the strings.
std::vector<char*> argv_pointers(const std::vector<std::string>& argv);

// Waits for the child; kNotStarted only when it cannot be waited for.
RunResult wait_for(pid_t pid);

}  // namespace platform::posix
