// What the Windows implementation's parts share; not part of the platform
// interface.
//
// Paths are kept as byte strings in the ANSI code page, the one the command
// line arrives in (GetCommandLineA), and widened at every system call. A
// path the code page cannot spell (a file the search found whose name is in
// another script) is kept as kUtf8PathMark followed by its UTF-8; no
// Windows path holds that byte, control characters being no part of names.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path_walk.h"
#include "platform/program.h"
#include "platform/status.h"

namespace platform::windows {

constexpr char kUtf8PathMark = '\x01';

// The text in wide characters: from the ANSI code page, or from UTF-8 after
// kUtf8PathMark.
std::wstring widen(std::string_view text);
// A path as the file system calls take it: widened, and where its whole
// form reaches MAX_PATH (260) made that whole form with the \\?\ prefix
// (\\?\UNC\ for a share), which Windows takes up to 32,767 characters
// long. Shorter paths are passed as they are.
std::wstring long_path(std::string_view path);
// nullopt when the code page cannot spell the text.
std::optional<std::string> narrow(std::wstring_view text);
// A path as the platform keeps it: in the code page where it can, else
// kUtf8PathMark and its UTF-8. Empty for text that is no valid UTF-16.
std::string system_path(std::wstring_view path);
// UTF-8 of the wide text, empty for text that is no valid UTF-16.
std::string utf8(std::wstring_view text);

// The outcome for a system error code: kNotFound for a missing file or
// folder, kError for any other, with a plain ASCII reason (the reason may
// reach a radio user).
Status status_for(DWORD error);
Status last_error();

bool is_separator(char c);

// The walk's view of Windows' folders: a path may begin at a drive (C:\, or
// C: for that drive's working folder), at a share (\\server\share\) or at
// \ alone; a name is looked up by the file system itself, which ignores
// letter case and answers with the stored spelling (a name the code page
// cannot spell is not found), so that one file has one path.
const walk::Folders& folders();

// Opens an existing entry (links followed), shared with every other user.
HANDLE open_existing(const std::string& path, DWORD access);

// True when the open handle is a file on disk, not a folder or a device.
bool handle_is_regular(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info);
bool is_regular(const std::string& path, BY_HANDLE_FILE_INFORMATION* info = nullptr);

Status write_handle(HANDLE handle, std::string_view bytes);

// Removes the files of the folder ("" or ending in a separator) that a
// program left when it was killed: named `prefix` and then `length` bytes
// of `alphabet`, and last written more than a minute ago (a file of a run
// still going is newer, or open and not to be removed).
void remove_stale_files(const std::string& folder, std::string_view prefix, size_t length,
                        std::string_view alphabet);

// Starts the program with the three standard handles (and no other handle
// of ours); without a console of our own it gets no console window either.
// Returns the process handle, or nullptr when it was not started.
// `extra` and `extra2`, when given, are more handles it inherits (they must
// be inheritable).
HANDLE start_process(const std::string& path, const std::vector<std::string>& argv, const char* folder,
                     HANDLE in, HANDLE out, HANDLE err, HANDLE extra = nullptr, HANDLE extra2 = nullptr);
// The same with the command line given whole, as the child will read it.
HANDLE start_process_line(const std::string& path, std::wstring command_line, const char* folder, HANDLE in,
                          HANDLE out, HANDLE err, HANDLE extra = nullptr, HANDLE extra2 = nullptr);

// The command line that the C runtime splits back into the argv.
std::wstring command_line_for(const std::vector<std::string>& argv);

// Waits for the process and closes its handle.
RunResult wait_for(HANDLE process);

}  // namespace platform::windows
