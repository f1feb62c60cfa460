// What ZFX, oldzip and zfxhost need from the operating system. One
// implementation per system (posix/ on Linux); program logic includes only
// this header.
//
// Paths are DOS-style as the user types them: "\" and "/" both separate
// components, and each component is matched against its folder without regard
// to ASCII letter case. A path that begins with a drive letter and a colon
// names nothing here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Writes the bytes to standard output in one write. Returns false on failure.
bool write_stdout(std::string_view bytes);

// The system path of the existing entry that the DOS-style path names, or
// nullopt when there is none. Among entries that differ only in letter case,
// an exact match wins, then the first in byte order.
std::optional<std::string> resolve_existing(std::string_view path);

// The system path under which a file named by the DOS-style path is created
// or replaced: an existing entry matched without regard to case, or else the
// last component as given. nullopt when its folder does not exist.
std::optional<std::string> resolve_for_create(std::string_view path);

enum class ReadStatus { kOk, kNotFound, kError };

// Reads a whole file. kNotFound when the path names no file.
ReadStatus read_file(std::string_view path, std::string* content);

// Appends the bytes at the end of the file, creating it when missing.
// Returns false when the file cannot be opened or written.
bool append_file(std::string_view path, std::string_view bytes);

// Creates the file, or cuts it to length zero, and writes the bytes.
// Returns false when the file cannot be opened or written.
bool replace_file(std::string_view path, std::string_view bytes);

// Removes the one file the path names; no pattern is expanded. Returns true
// only when a file was removed.
bool delete_file(std::string_view path);

// True when the path names an existing regular file.
bool is_regular_file(std::string_view path);

struct FoundFile {
  std::string path;  // system path, for opening
  std::string name;  // the entry's own name, as stored in its folder
};

// The ordinary files that a DOS pattern matches: the last component may hold
// "*" and "?"; regular files only (links followed), none whose name begins
// with a dot. Sorted by name.
std::vector<FoundFile> find_ordinary_files(std::string_view pattern);

// Looks for a program in the working directory, then along PATH, trying the
// bare name, NAME.COM and NAME.EXE in each folder. nullopt when none exists.
std::optional<std::string> find_program(std::string_view name);

struct RunResult {
  enum How { kNotStarted, kExited, kKilled } how;
  int code;  // exit status when kExited, signal number when kKilled
};

// Starts the program directly (no shell) with the given argv, the same
// environment and standard handles, and waits for it to end.
RunResult run_program(const std::string& path,
                      const std::vector<std::string>& argv);

struct FileInfo {
  uint64_t size;
  int64_t modified;  // seconds since 1970, UTC
};

// Size and modification time of the file at a system path.
std::optional<FileInfo> file_info(const std::string& system_path);

// Reads up to `length` bytes from `offset` of the file at a system path.
// Returns false when the file cannot be opened or read; a short read only
// at its end.
bool read_range(const std::string& system_path, uint64_t offset, size_t length,
                std::string* out);

// The number of processors this process may run on.
unsigned processor_count();

// A file written under a temporary name beside its final path, and renamed
// into place only by commit(): until then the final path is untouched, and
// the temporary file is removed when the object goes, or when the process is
// ended by SIGINT, SIGTERM or SIGHUP.
class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the temporary file in the folder of final_path.
  bool open(const std::string& final_path);
  // Writes at the current position, which then moves past the bytes.
  bool write(std::string_view bytes);
  // Writes at an earlier offset; the current position stays.
  bool write_at(uint64_t offset, std::string_view bytes);
  uint64_t position() const { return position_; }
  // Cuts the file at the offset and makes it the current position.
  bool truncate_to(uint64_t offset);
  // Flushes the file to disk and renames it over the final path.
  bool commit();
  // The system's reason for the last failure.
  const std::string& error() const { return error_; }

 private:
  bool fail();
  int fd_ = -1;
  uint64_t position_ = 0;
  std::string temp_path_, final_path_, error_;
};

// Runs the program in the folder with the argv, standard input from
// /dev/null and standard output captured into *output (as a host runs an
// external program), and waits for it.
RunResult run_captured(const std::string& path, const std::vector<std::string>& argv,
                       const std::string& folder, std::string* output);

// The absolute form of a system path, or nullopt when it names nothing.
std::optional<std::string> absolute_path(const std::string& system_path);

// True when standard input (0) or standard output (1) is a terminal.
bool is_terminal(int fd);

// Creates the folder (and its parents) when missing. Returns false on failure.
bool make_folder(const std::string& system_path);

// The command line as the system handed it over, when it comes as one text
// (Windows): the program name, and the tail after it, which the program
// splits by the DOS rules itself. nullopt where the arguments come already
// split (Linux: argv).
struct CommandLine {
  std::string program;
  std::string tail;
};
std::optional<CommandLine> unsplit_command_line();

// Overwrites the argument in place, and wherever else the system keeps a
// copy of the process's command line that other processes can read.
void wipe_argument(char* argument);

// Text for standard output with this system's line ends: on Windows every
// LF not preceded by a CR gets one; elsewhere the text as it is.
std::string native_line_ends(std::string_view text);

// The local console: the controlling terminal, never standard output.
// console_open returns false when there is none; the other calls then do
// nothing.
bool console_open();
// Blanks the screen in the current attribute and homes the cursor.
void console_clear();
// Makes the PC colour 0..15 the foreground; the background stays.
void console_set_colour(int pc_colour);
// Writes code page 437 bytes at the cursor.
void console_write(std::string_view cp437);
void console_close();

}  // namespace platform
