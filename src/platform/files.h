// Files as ZFX sees them; the archiver and the stand-in host use them too.
//
// Paths are DOS-style as the user types them: "\" and "/" both separate
// components, and each component is matched against its folder without regard
// to ASCII letter case. A path that begins with a drive letter and a colon
// names nothing here.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace platform {

// The system path of the existing entry that the DOS-style path names, or
// nullopt when there is none. Among entries that differ only in letter case,
// an exact match wins, then the first in byte order.
std::optional<std::string> resolve_existing(std::string_view path);

// The system path under which a file named by the DOS-style path is created
// or replaced: an existing entry matched without regard to case, or else the
// last component as given. nullopt when its folder does not exist.
std::optional<std::string> resolve_for_create(std::string_view path);

// Whether a link that the path's last component names is followed.
enum class LinkRule {
  kFollow,
  // Followed only when the link's owner is the owner of its folder, or this
  // process's own user: the rule of Linux's protected_symlinks, for the files
  // ZFX keeps in a folder that other users may be able to write (the transfer
  // log, the record), so that a link another user planted there is never
  // written or read through. Windows: links are followed (making one takes
  // an administrator's right there).
  kOnlyFolderOwners,
};

// Reads at most `limit` bytes from the start of a regular file (links
// followed as `links` says). kNotFound when the path names nothing; kError
// for anything that is not a regular file (a folder, a pipe, a device), a
// link the rule refuses, or what cannot be read.
Status read_file(std::string_view path, size_t limit, std::string* content,
                 LinkRule links = LinkRule::kFollow);

// Appends the bytes at the end of the file, creating it when missing.
// kError when the file cannot be opened or written, or is a link the rule
// refuses; bytes not written whole are then cut off again, leaving the file
// at its earlier length.
Status append_file(std::string_view path, std::string_view bytes,
                   LinkRule links = LinkRule::kFollow);

// Replaces the file (or a link of that name) with one holding the bytes,
// written under a temporary name beside it and renamed into place, so that
// nobody ever sees a partial content. kError when it cannot be written; the
// file is then as it was.
Status replace_file(std::string_view path, std::string_view bytes);

// Removes the one file the path names; no pattern is expanded. kOk only when
// a file was removed, kNotFound when the path names none.
Status delete_file(std::string_view path);

// True when the DOS-style path names an existing regular file.
bool is_regular_file(std::string_view path);

// True when both DOS-style paths name one and the same existing file
// (links followed): "PROVA.ZIP" and "./prova.zip" do. same_entry
// (platform/host.h) takes system paths.
bool is_same_file(std::string_view a, std::string_view b);

// An exclusive lock on a folder, from lock() until the object goes: the
// programs that work in one folder at once take turns. Only those that take
// it wait for each other; no file is kept from anybody.
//
// The lock is held on the file ZFX.LCK in the folder (hidden on Windows),
// made when missing and never removed (removing it would let a newcomer
// lock a new file while another holds the old one). Only this program's own
// user can open it: it is made readable and writable by its owner alone,
// opened without following a link, and refused when it is anything but a
// plain file of that user's with one name, so that nobody else can hold the
// lock and make the BBS wait. (Root, run by hand in a folder of another
// user's, takes and makes the lock file as that user's.) The holder may keep a short note in it (what
// it is doing), which those who wait can read.
class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Waits at most `wait` until the folder's lock is this object's. When
  // another holds it all that time, busy() is true and the lock file stays
  // open for read_note(); kError with the system's reason when the lock
  // file cannot be made or opened, or is not one this user alone can open.
  Status lock(std::string_view folder, std::chrono::milliseconds wait);
  bool busy() const { return busy_; }
  bool held() const { return held_; }
  // The lock file's descriptor (Linux) or handle (Windows), -1 when none.
  long long native_handle() const { return handle_; }

  // While held: replaces the note with the bytes (one write). kError when
  // the lock is not held or the write fails.
  Status write_note(std::string_view bytes);

  // The note as the holder left it (while held: the last holder's, which a
  // holder that was killed leaves behind), at most `limit` bytes.
  Status read_note(size_t limit, std::string* content) const;

 private:
  long long handle_ = -1;
  bool held_ = false;
  bool busy_ = false;
};

// The lock file's name in its folder.
constexpr const char* kLockFileName = "ZFX.LCK";

// True when the DOS-style path names an existing folder (links followed);
// system_is_folder (platform/host.h) takes a system path.
bool dos_is_folder(std::string_view path);

// The system path that a path written in UTF-8 names (a ZFX.CFG saved
// with UTF-8's mark): on Linux, whose names are bytes, the text itself; on
// Windows its spelling in the ANSI code page, in which paths are kept, or,
// where that code page cannot spell it, the platform's mark for a UTF-8 path.
std::string path_from_utf8(std::string_view text);

// A system path as a message shows it: on Windows without the mark of a
// path kept in UTF-8; as it is everywhere else.
std::string path_as_written(std::string_view path);

// The system's own separator of folders: '/' on Linux, '\\' on Windows.
char native_separator();

struct FoundFile {
  std::string path;  // system path, for opening
  std::string name;  // the entry's own name, as stored in its folder (in
                     // UTF-8 on Windows, whose folders store UTF-16)
};

// The ordinary files that a DOS pattern matches: the last component may hold
// "*" and "?"; regular files only (links followed), none whose name begins
// with a dot. Sorted by name.
std::vector<FoundFile> find_ordinary_files(std::string_view pattern);

}  // namespace platform
