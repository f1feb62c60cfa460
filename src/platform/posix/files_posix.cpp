// Files on Linux: DOS-style paths resolved without regard to case, reads,
// appends, replacements, deletes and the search for ordinary files.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "dos/dos_pattern.h"
#include "platform/files.h"
#include "platform/posix/common_posix.h"
#include "platform/process.h"

namespace platform {
namespace {

using posix::folder_for_listing;
using posix::is_regular;
using posix::write_all;

// Writes the bytes to the open file and closes it: the first failure counts.
Status write_and_close(int fd, std::string_view bytes) {
  Status status = write_all(fd, bytes);
  if (::close(fd) != 0 && status) status = posix::status_for(errno);
  return status;
}

// Opens the system path as open(2) does; under LinkRule::kOnlyFolderOwners a
// link in its last component is followed only when its owner is the owner of
// the folder that holds it, or this process's user (whoever else can write
// the folder can plant a link, but only with their own name on it). The link
// checked is the one followed: it is held open itself (O_PATH) while its
// owner and its target are read. Returns the descriptor, or -1 with *status
// set.
int open_by_rule(const std::string& path, int flags, mode_t mode, LinkRule links, Status* status) {
  int fd = ::open(path.c_str(), flags | (links == LinkRule::kFollow ? 0 : O_NOFOLLOW), mode);
  if (fd >= 0 || links == LinkRule::kFollow || errno != ELOOP) {
    if (fd < 0) *status = posix::status_for(errno);
    return fd;
  }
  int link = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (link < 0) {
    *status = posix::status_for(errno);
    return -1;
  }
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat link_st, folder_st;
  char target[4096];
  ssize_t length = -1;
  if (::fstat(link, &link_st) != 0 || !S_ISLNK(link_st.st_mode) || ::stat(folder.c_str(), &folder_st) != 0) {
    *status = {Status::kError, "cannot tell who owns the link"};
  } else if (link_st.st_uid != folder_st.st_uid && link_st.st_uid != ::geteuid()) {
    *status = {Status::kError, "a link that another user than the folder's owner made: not followed"};
  } else if ((length = ::readlinkat(link, "", target, sizeof target)) < 0 ||
             static_cast<size_t>(length) >= sizeof target) {
    *status = posix::status_for(length < 0 ? errno : ENAMETOOLONG);
    length = -1;
  }
  ::close(link);
  if (length < 0) return -1;
  std::string to(target, static_cast<size_t>(length));
  if (to[0] != '/') to = folder + "/" + to;
  fd = ::open(to.c_str(), flags, mode);
  if (fd < 0) *status = posix::status_for(errno);
  return fd;
}

}  // namespace

std::optional<std::string> resolve_existing(std::string_view path) {
  return walk::resolve_existing(posix::folders(), path);
}

std::optional<std::string> resolve_for_create(std::string_view path) {
  return walk::resolve_for_create(posix::folders(), path);
}

Status read_file(std::string_view path, size_t limit, std::string* content, LinkRule links) {
  auto resolved = resolve_existing(path);
  if (!resolved) return posix::status_for(ENOENT);
  // Without O_NONBLOCK a pipe would hold the open until someone writes to
  // it; only a regular file (a link to one included) is read.
  Status status;
  int fd = open_by_rule(*resolved, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0, links, &status);
  if (fd < 0) return status;
  struct stat st;
  if (::fstat(fd, &st) != 0) status = posix::status_for(errno);
  else if (S_ISDIR(st.st_mode)) status = posix::status_for(EISDIR);
  else if (!S_ISREG(st.st_mode)) status = {Status::kError, "not a regular file"};
  if (!status) {
    ::close(fd);
    return status;
  }
  content->clear();
  // Room for the whole file at once: a file that holds a secret leaves no
  // copy behind in a buffer given up on the way.
  content->reserve(std::min<size_t>(limit, static_cast<size_t>(st.st_size) + 1));
  char buffer[4096];
  while (content->size() < limit) {
    ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - content->size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      status = posix::status_for(errno);
      break;
    }
    if (n == 0) break;
    content->append(buffer, static_cast<size_t>(n));
  }
  wipe_memory(buffer, sizeof buffer);  // the settings' bytes hold the password
  ::close(fd);
  return status;
}

Status append_file(std::string_view path, std::string_view bytes, LinkRule links) {
  auto resolved = resolve_for_create(path);
  if (!resolved) return posix::status_for(ENOENT);
  // A pipe without a reader would hold the open for ever (and the FBB BBS
  // waits for ZFX); without blocking it fails at once. A regular file, a
  // link to one or /dev/null is written as ever.
  Status status;
  int fd = open_by_rule(*resolved, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666, links,
                        &status);
  if (fd < 0) return status;
  // Bytes that cannot be written whole (a full disk) are taken back: half a
  // line would have the next one joined to it.
  struct stat before;
  const bool regular = ::fstat(fd, &before) == 0 && S_ISREG(before.st_mode);
  status = write_all(fd, bytes);
  if (!status && regular) ::ftruncate(fd, before.st_size);
  if (::close(fd) != 0 && status) status = posix::status_for(errno);
  return status;
}

Status replace_file(std::string_view path, std::string_view bytes) {
  auto resolved = resolve_for_create(path);
  if (!resolved) return posix::status_for(ENOENT);
  // Written whole under a temporary name in the same folder, then renamed
  // over the old one: a reader, or a second writer at the same moment, meets
  // the old content or the new, never an empty file or two names spliced.
  // The dot keeps the temporary file out of every pattern's matches.
  size_t slash = resolved->rfind('/');
  const std::string folder = slash == std::string::npos ? "" : resolved->substr(0, slash + 1);
  // What a run killed between the write and the rename left.
  posix::remove_stale_files(folder, ".zfx-", 12, "0123456789abcdef");
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".zfx-%08x%04x", random(), attempt);
    const std::string temp = folder + suffix;
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return posix::status_for(errno);
    Status status = write_and_close(fd, bytes);
    if (status && ::rename(temp.c_str(), resolved->c_str()) != 0) status = posix::status_for(errno);
    if (!status) ::unlink(temp.c_str());
    return status;
  }
  return posix::status_for(EEXIST);
}

Status delete_file(std::string_view path) {
  auto resolved = resolve_existing(path);
  if (!resolved) return posix::status_for(ENOENT);
  if (::unlink(resolved->c_str()) != 0) return posix::status_for(errno);
  return {};
}

FolderLock::~FolderLock() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));  // the lock goes with it
}

Status FolderLock::lock(std::string_view folder, std::chrono::milliseconds wait) {
  if (held_) return {};
  busy_ = false;
  if (handle_ < 0) {
    std::string folder_path = ".";
    if (!folder.empty() && folder != ".") {
      auto resolved = resolve_existing(folder);
      if (!resolved) return posix::status_for(ENOENT);
      folder_path = *resolved;
    }
    const std::string lock_path = folder_path + "/" + kLockFileName;
    struct stat folder_st;
    if (::stat(folder_path.c_str(), &folder_st) != 0) return posix::status_for(errno);
    // Never through a link, never a pipe that would hold the open, and
    // never one that another user can open: a lock on the folder itself
    // could be held by anybody who may read the folder.
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return posix::status_for(errno);
    struct stat st;
    Status status;
    const uid_t me = ::geteuid();
    if (::fstat(fd, &st) != 0) status = posix::status_for(errno);
    // Root run by hand in the BBS's folder makes the lock the BBS's user's
    // (one of root's would shut the BBS out), and takes one of that user's.
    else if (me == 0 && st.st_uid == 0 && folder_st.st_uid != 0 &&
             ::fchown(fd, folder_st.st_uid, folder_st.st_gid) != 0)
      status = posix::status_for(errno);
    else if (!S_ISREG(st.st_mode) || st.st_nlink != 1 ||
             (st.st_uid != me && !(me == 0 && st.st_uid == folder_st.st_uid)))
      status = {Status::kError, "not a plain file of this user's own"};
    // One made by hand readable by others: from now on only by its owner.
    else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) status = posix::status_for(errno);
    if (!status) {
      ::close(fd);
      return status;
    }
    handle_ = fd;
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return posix::status_for(errno);
    if (std::chrono::steady_clock::now() >= deadline) {
      busy_ = true;
      return {Status::kError, "held by another program"};
    }
    struct timespec pause = {0, 5 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  held_ = true;
  return {};
}

Status FolderLock::write_note(std::string_view bytes) {
  if (!held_) return {Status::kError, "the lock is not held"};
  const int fd = static_cast<int>(handle_);
  if (::ftruncate(fd, 0) != 0) return posix::status_for(errno);
  ssize_t n;
  do n = ::pwrite(fd, bytes.data(), bytes.size(), 0);
  while (n < 0 && errno == EINTR);
  if (n < 0) return posix::status_for(errno);
  if (static_cast<size_t>(n) != bytes.size()) return posix::status_for(ENOSPC);
  return {};
}

Status FolderLock::read_note(size_t limit, std::string* content) const {
  content->clear();
  if (handle_ < 0) return {Status::kError, "the lock file is not open"};
  content->resize(limit);
  ssize_t n;
  do n = ::pread(static_cast<int>(handle_), content->data(), limit, 0);
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    content->clear();
    return posix::status_for(errno);
  }
  content->resize(static_cast<size_t>(n));
  return {};
}

bool is_regular_file(std::string_view path) {
  auto resolved = resolve_existing(path);
  return resolved && is_regular(*resolved);
}

bool is_same_file(std::string_view a, std::string_view b) {
  auto first = resolve_existing(a), second = resolve_existing(b);
  struct stat one, other;
  return first && second && ::stat(first->c_str(), &one) == 0 && ::stat(second->c_str(), &other) == 0 &&
         one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

bool dos_is_folder(std::string_view path) {
  auto resolved = resolve_existing(path);
  struct stat st;
  return resolved && ::stat(resolved->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

char native_separator() { return '/'; }

std::string path_from_utf8(std::string_view text) { return std::string(text); }

std::string path_as_written(std::string_view path) { return std::string(path); }

std::vector<FoundFile> find_ordinary_files(std::string_view pattern) {
  std::vector<FoundFile> found;
  auto in_folder = walk::resolve_pattern_folder(posix::folders(), pattern);
  if (!in_folder) return found;
  const std::string& prefix = in_folder->prefix;
  const std::string& name_pattern = in_folder->name;
  DIR* dir = ::opendir(folder_for_listing(prefix));
  if (!dir) return found;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;
    if (!dos_name_matches(name_pattern, name)) continue;
    std::string path = prefix + name;
    if (is_regular(path)) found.push_back({path, name});
  }
  ::closedir(dir);
  std::sort(found.begin(), found.end(),
            [](const FoundFile& a, const FoundFile& b) { return a.name < b.name; });
  return found;
}

}  // namespace platform
