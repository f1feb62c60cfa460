// zfxhost --check, the part about users: who else may change what ZFX
// runs, reads and writes, and which running BBS serves this setup. Every
// BBS user can get a shell as the BBS's user; what that user, and root,
// alone may write is safe from the others, and nothing else is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host_session.h"
#include "platform/host.h"

struct Finding {
  enum Level { kOk, kWarning, kError } level;
  std::string subject;
  std::string text;
};

// The paths whose modes count, as system paths; an empty one is not there.
struct AccessPaths {
  std::string workdir;   // ZFX's working folder, absolute
  std::string settings;  // ZFX.CFG as ZFX finds it there (a link to the file, or the file)
  std::vector<std::string> kept_files;  // the transfer log and the record, where they exist
  std::string archiver;  // the OLDZIP that ZFX would run, as found
};

// Errors for every path that anyone but `user` and root can write: the
// working folder (writable by others and sticky: a warning, and an error
// while ZFX.CFG or OLDZIP is missing from it, which another user could put
// there), ZFX.CFG and the folder that holds its file, the transfer log and
// the record (and a link planted as one), the archiver and its folder.
// Each names the path, its mode and the fix.
std::vector<Finding> unsafe_mode_findings(const AccessPaths& paths, const platform::UserAccount& user);

using EntryIdentity = std::pair<uint64_t, uint64_t>;

// A running FBB BBS (xfbbd), seen before the check takes the BBS user's
// rights: which user it runs as and which of its settings name folders.
struct RunningBbs {
  unsigned pid = 0;
  unsigned user = 0;
  std::string conf;                    // the fbb.conf it serves, as it names it; empty when unknown
  std::string unknown;                 // why it is unknown
  std::optional<EntryIdentity> pg;     // its pg folder
  std::optional<EntryIdentity> yapp;   // the folder its YD serves
};

// The xfbbd processes running now, each with the fbb.conf it serves (its
// FBBCONF, else the first of the usual places, in its own view of the file
// system: another container's BBS names its own files).
std::vector<RunningBbs> running_bbs();

// The note on the BBS's user: only a BBS whose settings name this setup's
// working folder (as its pg folder) or its archive folder (as its yapp
// folder) counts; each is named with its PID, user and fbb.conf.
std::vector<Finding> bbs_findings(const std::vector<RunningBbs>& running, const std::string& workdir,
                                  const std::optional<std::string>& archive_folder,
                                  const platform::UserAccount& checked_as);

// The user the check reads the setup as, taken on for the rest of the run:
// the one --as names (`as_user`, a name or a number); else, run by root, the
// owner of the working folder (the BBS's user, whom ZFX runs as); else who
// runs it. Adds the finding that says whom it checked as; false, with an
// error, when that user cannot be taken on. *user stays empty where the
// system has no users to tell apart (Windows).
bool take_check_user(const std::string& as_user, const std::string& workdir,
                     std::optional<platform::UserAccount>* user, std::vector<Finding>* findings);

// The key's value in an fbb.conf ("key = value"; "#" begins a comment).
std::optional<std::string> fbb_conf_value(const std::string& conf, std::string_view key);

// Where the FBB BBS looks for its fbb.conf without FBBCONF.
extern const char* const kFbbConfPlaces[4];
