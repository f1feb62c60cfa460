// What the stand-in host needs besides files.h and program.h: running ZFX
// as a host does, and a few facts about its own surroundings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/program.h"
#include "platform/status.h"

namespace platform {

// Runs the program in the folder with the argv, standard input from
// /dev/null and standard output captured into *output (as a host runs an
// external program), and waits for it.
RunResult run_captured(const std::string& path, const std::vector<std::string>& argv,
                       const std::string& folder, std::string* output);

// True where a program gets its command line as one text and splits it
// itself (Windows); false where it gets its arguments already split (Linux).
bool programs_split_their_command_line();

// As run_captured, with the command line handed over as it is, its first
// word the name the program sees for itself. Only where
// programs_split_their_command_line(); elsewhere kNotStarted.
RunResult run_captured_line(const std::string& path, const std::string& command_line,
                            const std::string& folder, std::string* output);

// The absolute form of a system path, or nullopt when it names nothing.
std::optional<std::string> absolute_path(const std::string& system_path);

// True when standard input (0) or standard output (1) is a terminal.
bool is_terminal(int fd);

// Creates the folder (and its parents) when missing.
Status make_folder(const std::string& system_path);

// Text for standard output with this system's line ends: on Windows every
// LF not preceded by a CR gets one; elsewhere the text as it is.
std::string native_line_ends(std::string_view text);

// Makes the folder the working directory of this process.
Status enter_folder(const std::string& system_path);

// True when the system path names a folder (links followed).
bool is_folder(const std::string& system_path);

// True when both paths name the same entry, through links and other names.
bool same_entry(const std::string& a, const std::string& b);

// Whether users other than the owner (and its group) may read the file;
// nullopt where the system does not say so by simple permission bits
// (Windows).
std::optional<bool> readable_by_others(const std::string& system_path);

// kOk when this user may create files in the folder; nothing is left there.
Status check_writable_folder(const std::string& system_path);

// The bytes free for this user on the folder's file system; nullopt when the
// system does not tell.
std::optional<uint64_t> free_bytes(const std::string& system_path);

// The user ids that running processes of the program name run as (Linux,
// from /proc); empty when none runs, and always empty on Windows.
std::vector<unsigned> process_user_ids(const std::string& program_name);

// Shows code page 437 text on the terminal that standard output is, as its
// glyphs: UTF-8 on Linux, the console's own wide characters on Windows
// (whatever code page the console is set to).
void write_terminal_text(std::string_view cp437);

}  // namespace platform
