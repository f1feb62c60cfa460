// Standard output and the archiver's start, as ZFX needs them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/status.h"

namespace platform {

// Writes the bytes to standard output in one write.
Status write_stdout(std::string_view bytes);

// Looks for a program in the working directory, then along PATH, then in
// the folder of the running program itself (where a sysop puts OLDZIP.EXE
// beside ZFX.EXE), trying the bare name, NAME.COM and NAME.EXE in each
// folder. nullopt when none exists.
std::optional<std::string> find_program(std::string_view name);

// As find_program, with `own_folder` (a system path; empty for none) in place
// of the running program's folder: where another program, whose folder that
// is, finds the name (the stand-in host's check asks where ZFX finds OLDZIP).
std::optional<std::string> find_program_as(std::string_view name, const std::string& own_folder);

struct RunResult {
  enum How { kNotStarted, kExited, kKilled } how;
  int code;  // exit status when kExited, signal number when kKilled
};

// Starts the program directly (no shell) with the given argv, the same
// environment and standard handles, and waits for it to end.
RunResult run_program(const std::string& path, const std::vector<std::string>& argv);

// The longest secret run_program_with_secret hands over.
constexpr size_t kMaxSecret = 4096;

// As run_program, and the child reads the secret from a pipe it inherits,
// to its end: the secret is never in its arguments or environment, where
// other users of the system can read it. The pipe's number (a descriptor on
// Linux, a handle value on Windows) is added to argv as its last argument.
// kNotStarted also when the pipe cannot be made or the secret is longer
// than kMaxSecret.
//
// With `shared_lock` (held), the child holds that lock with this program
// (Linux: it inherits the lock's descriptor), so that the lock is free again
// only once both have ended: a program killed while its child still runs
// does not hand its turn to the next before the child is gone too.
RunResult run_program_with_secret(const std::string& path, std::vector<std::string> argv,
                                  std::string_view secret, const FolderLock* shared_lock = nullptr);

// The command line as the system handed it over, when it comes as one text
// (Windows): the program name, and the tail after it, which ZFX splits by
// the DOS rules itself. nullopt where the arguments come already split
// (Linux: argv).
struct CommandLine {
  std::string program;
  std::string tail;
};
std::optional<CommandLine> unsplit_command_line();

}  // namespace platform
