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

// True when the system path names a folder (links followed); dos_is_folder
// (platform/files.h) takes a path as the user types it.
bool system_is_folder(const std::string& system_path);

// True when both system paths name the same entry, through links and other
// names; is_same_file (platform/files.h) takes paths as the user types them.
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

// An entry's owner and permission bits, as the system keeps them.
struct EntryMode {
  unsigned bits = 0;   // the permission bits, set-id and sticky bits included (07777)
  unsigned owner = 0;  // user id
  unsigned group = 0;  // group id
  bool folder = false;
  bool regular = false;  // a regular file
  bool link = false;     // the entry is a link itself (only when not followed)
};

// The entry's mode, the link itself or what it names; nullopt when the path
// names nothing, and always on Windows, whose access lists are no bits.
std::optional<EntryMode> entry_mode(const std::string& system_path, bool follow_link);

// The device and the number of the entry (links followed): the same pair is
// the same entry, under any name. nullopt when it names nothing.
std::optional<std::pair<uint64_t, uint64_t>> entry_identity(const std::string& system_path);

// A user account of this machine.
struct UserAccount {
  unsigned id = 0;
  unsigned group = 0;  // its own group
  std::string name;
};

// The account of the name, or of the id; nullopt when there is none (and
// always on Windows).
std::optional<UserAccount> user_named(const std::string& name);
std::optional<UserAccount> user_with_id(unsigned id);

// The user this process acts as; nullopt on Windows.
std::optional<unsigned> current_user();

// True when a user other than `user` and root belongs to the group, as a
// member or by its own group.
bool group_has_others(unsigned group, unsigned user);

// The name of a group, or its number when it has none.
std::string group_name(unsigned group);

// Makes this process act as the user from now on, for good: its own group,
// its groups, its id. Only root may.
Status become_user(const UserAccount& user);

// A running process, as /proc shows it.
struct RunningProcess {
  unsigned pid = 0;
  unsigned user = 0;
  // Its view of the file system: a path under which its own absolute paths
  // name what it sees (another container's xfbbd has another).
  std::string root;
  // Its environment ("NAME=value"); nullopt when this user may not read it.
  std::optional<std::vector<std::string>> environment;
};

// The running processes of the program name (Linux, from /proc); empty when
// none runs, and always empty on Windows.
std::vector<RunningProcess> processes_named(const std::string& program_name);

// Shows code page 437 text on the terminal that standard output is, as its
// glyphs: UTF-8 on Linux, the console's own wide characters on Windows
// (whatever code page the console is set to).
void write_terminal_text(std::string_view cp437);

}  // namespace platform
