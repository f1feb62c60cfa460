#include "setup_access.h"

#include <cstdio>

#include "dos/text.h"
#include "platform/files.h"

const char* const kFbbConfPlaces[4] = {"/etc/ax25/fbb.conf", "/etc/ax25/fbb/fbb.conf",
                                       "/usr/local/etc/ax25/fbb.conf", "/usr/local/etc/ax25/fbb/fbb.conf"};

namespace {

// ZFX reads no more of a settings file than this.
constexpr size_t kSettingsLimit = 64 * 1024;

std::string user_text(unsigned id) {
  auto account = platform::user_with_id(id);
  return account ? account->name : "uid " + std::to_string(id);
}

// "0777 (drwxrwxrwx)", as ls shows it.
std::string mode_text(const platform::EntryMode& mode) {
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", mode.bits);
  std::string letters = mode.link ? "l" : mode.folder ? "d" : "-";
  const char* rwx = "rwx";
  for (int i = 8; i >= 0; --i) letters += (mode.bits >> i) & 1 ? rwx[(8 - i) % 3] : '-';
  if (mode.bits & 01000) letters[9] = (mode.bits & 1) ? 't' : 'T';
  return std::string(octal) + " (" + letters + ")";
}

// Who besides the user and root may write the entry, and the commands
// that take it from them; both empty when nobody may.
struct Writers {
  std::string who;
  std::string fix;
};

Writers other_writers(const platform::EntryMode& mode, const platform::UserAccount& user,
                      const std::string& path) {
  std::vector<std::string> who, fix;
  if (mode.owner != user.id && mode.owner != 0) {
    who.push_back("its owner " + user_text(mode.owner));
    fix.push_back("chown " + user.name + " " + path);
  }
  const bool group = (mode.bits & 0020) && platform::group_has_others(mode.group, user.id);
  if (group) who.push_back("the group " + platform::group_name(mode.group));
  if (mode.bits & 0002) who.push_back("every user");
  if (group || (mode.bits & 0002))
    fix.push_back(std::string(group ? "chmod go-w " : "chmod o-w ") + path);
  Writers writers;
  for (size_t i = 0; i < who.size(); ++i) writers.who += (i ? " and " : "") + who[i];
  for (size_t i = 0; i < fix.size(); ++i) writers.fix += (i ? " and " : "") + fix[i];
  return writers;
}

std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An error for the entry when another user may write it: "SUBJECT: PATH:
// mode ..., writable by ...: HARM; FIX". A folder with the sticky bit keeps
// others from replacing the entries they do not own: `sticky_harm`, when
// given, is what they can still do, and only a warning.
void check_entry(const std::string& subject, const std::string& path, const platform::UserAccount& user,
                 const std::string& harm, const std::string& sticky_harm, std::vector<Finding>* findings) {
  auto mode = platform::entry_mode(path, true);
  if (!mode) return;
  Writers writers = other_writers(*mode, user, path);
  if (writers.who.empty()) return;
  const bool owner_safe = mode->owner == user.id || mode->owner == 0;
  const bool sticky = mode->folder && (mode->bits & 01000) && owner_safe;
  if (sticky && sticky_harm.empty()) return;
  findings->push_back({sticky ? Finding::kWarning : Finding::kError, subject,
                       path + ": mode " + mode_text(*mode) + ", writable by " + writers.who +
                           (sticky ? ", sticky: " + sticky_harm : ": " + harm) + "; " + writers.fix});
}

}  // namespace

std::vector<Finding> unsafe_mode_findings(const AccessPaths& paths, const platform::UserAccount& user) {
  std::vector<Finding> findings;
  const std::string& workdir = paths.workdir;
  auto workdir_mode = platform::entry_mode(workdir, true);
  if (!workdir_mode) return findings;  // no permission bits here (Windows)

  check_entry("working folder", workdir, user,
              "they can replace ZFX.CFG (their archive folder and password), OLDZIP (their archiver, "
              "given the password), the transfer log and the record there",
              "they cannot replace ZFX's files there, but can put those that are missing in place "
              "(the transfer log, the record)",
              &findings);
  // A sticky folder still lets another user add what is missing: the
  // settings or the archiver ZFX would take first.
  Writers workdir_writers = other_writers(*workdir_mode, user, workdir);
  if (!workdir_writers.who.empty()) {
    const bool archiver_inside = !paths.archiver.empty() && folder_of(paths.archiver) == workdir;
    for (const auto& [missing, harm] :
         {std::make_pair(paths.settings.empty(), "ZFX.CFG is not in it, and another user can put theirs there"),
          std::make_pair(!archiver_inside, "OLDZIP is not in it, and another user can put one there, which "
                                           "ZFX runs before any other, given the password")}) {
      if (missing && (workdir_mode->bits & 01000))
        findings.push_back({Finding::kError, "working folder",
                            workdir + ": mode " + mode_text(*workdir_mode) + ", writable by " +
                                workdir_writers.who + ": " + harm + "; " + workdir_writers.fix});
    }
  }

  if (!paths.settings.empty()) {
    const std::string file = platform::absolute_path(paths.settings).value_or(paths.settings);
    check_entry("ZFX.CFG", file, user,
                "they can write their own archive folder and password, and so choose what the archives hold "
                "and who opens them",
                "", &findings);
    if (folder_of(file) != workdir)
      check_entry("ZFX.CFG", folder_of(file), user, "they can put other settings in place of " + name_of(file), "",
                  &findings);
  }

  for (const std::string& kept : paths.kept_files) {
    const bool record = upper_cased(name_of(kept)) == "ZFX.TMP";
    auto link = platform::entry_mode(kept, false);
    if (link && link->link && link->owner != workdir_mode->owner && link->owner != user.id) {
      findings.push_back({Finding::kError, name_of(kept),
                          kept + " is a link that " + user_text(link->owner) + " made, not the folder's owner " +
                              user_text(workdir_mode->owner) + (record ? ": ZFX does not read the record through it"
                                                                       : ": ZFX does not write the log through it") +
                              "; remove it (rm " + kept + ")"});
      continue;
    }
    const std::string file = platform::absolute_path(kept).value_or(kept);
    check_entry(name_of(kept), file, user,
                record ? "they can name another archive for ZFX K to delete and for the next fetch to send"
                       : "they can forge and remove its lines",
                "", &findings);
  }

  if (!paths.archiver.empty()) {
    const std::string file = platform::absolute_path(paths.archiver).value_or(paths.archiver);
    check_entry("OLDZIP", file, user, "they can replace the archiver, which ZFX runs given the password", "",
                &findings);
    if (folder_of(file) != workdir)
      check_entry("OLDZIP", folder_of(file), user,
                  "they can put another archiver in place of " + name_of(file) + ", which ZFX runs given the "
                  "password",
                  "", &findings);
  }
  return findings;
}

std::optional<std::string> fbb_conf_value(const std::string& conf, std::string_view key) {
  size_t next = 0;
  while (next < conf.size()) {
    size_t lf = conf.find('\n', next);
    size_t end = lf == std::string::npos ? conf.size() : lf;
    std::string line = conf.substr(next, end - next);
    next = end + 1;
    line = line.substr(0, line.find('#'));
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    auto trim = [](std::string text) {
      size_t a = text.find_first_not_of(" \t\r");
      size_t b = text.find_last_not_of(" \t\r");
      return a == std::string::npos ? std::string() : text.substr(a, b - a + 1);
    };
    if (upper_cased(trim(line.substr(0, eq))) == upper_cased(key)) return trim(line.substr(eq + 1));
  }
  return std::nullopt;
}

std::vector<RunningBbs> running_bbs() {
  std::vector<RunningBbs> found;
  for (const platform::RunningProcess& process : platform::processes_named("xfbbd")) {
    RunningBbs bbs;
    bbs.pid = process.pid;
    bbs.user = process.user;
    if (!process.environment) {
      bbs.unknown = "this user may not read its environment (run the check as root to tell)";
      found.push_back(bbs);
      continue;
    }
    std::string named;
    for (const std::string& variable : *process.environment)
      if (variable.rfind("FBBCONF=", 0) == 0) named = variable.substr(8);
    // Its paths, as it sees them: under its root, a relative one from its
    // working folder.
    auto seen = [&](const std::string& path) {
      return path.empty() || path[0] != '/' ? folder_of(process.root) + "/cwd/" + path : process.root + path;
    };
    if (named.empty()) {
      for (const char* place : kFbbConfPlaces) {
        if (platform::entry_identity(seen(place))) {
          named = place;
          break;
        }
      }
    }
    if (named.empty()) {
      bbs.unknown = "no fbb.conf of its own is found (FBBCONF, /etc/ax25/fbb/fbb.conf)";
      // (a BBS started without one, or from one removed since)
      found.push_back(bbs);
      continue;
    }
    bbs.conf = named;
    std::string conf;
    platform::Status read = platform::read_file(seen(named), kSettingsLimit, &conf);
    if (!read) {
      bbs.unknown = "this user cannot read its fbb.conf (" + read.reason + "; run the check as root to tell)";
      found.push_back(bbs);
      continue;
    }
    if (auto pg = fbb_conf_value(conf, "pg"); pg && !pg->empty()) bbs.pg = platform::entry_identity(seen(*pg));
    if (auto yapp = fbb_conf_value(conf, "yapp"); yapp && !yapp->empty())
      bbs.yapp = platform::entry_identity(seen(*yapp));
    found.push_back(bbs);
  }
  return found;
}

std::vector<Finding> bbs_findings(const std::vector<RunningBbs>& running, const std::string& workdir,
                                  const std::optional<std::string>& archive_folder,
                                  const platform::UserAccount& checked_as) {
  const std::string subject = "the BBS";
  std::vector<Finding> findings;
  if (running.empty()) {
    findings.push_back({Finding::kOk, subject, "no xfbbd runs now"});
    return findings;
  }
  const auto work = platform::entry_identity(workdir);
  const auto archives = archive_folder ? platform::entry_identity(*archive_folder) : std::nullopt;
  for (const RunningBbs& bbs : running) {
    const std::string user = user_text(bbs.user);
    const std::string label = "xfbbd (PID " + std::to_string(bbs.pid) + ", user " + user +
                              (bbs.conf.empty() ? "" : ", " + bbs.conf) + ")";
    if (!bbs.unknown.empty()) {
      findings.push_back({Finding::kWarning, subject,
                          label + ": " + bbs.unknown + ": whether it serves this setup is not known"});
      continue;
    }
    const bool serves = (bbs.pg && work && *bbs.pg == *work) || (bbs.yapp && archives && *bbs.yapp == *archives);
    if (!serves) {
      findings.push_back({Finding::kOk, subject,
                          label + " is another BBS: its settings name neither this working folder (pg) nor "
                                  "this archive folder (yapp)"});
      continue;
    }
    if (bbs.user == 0)
      findings.push_back({Finding::kWarning, subject,
                          label + " runs as root: every BBS user who may type PG reaches a shell as root "
                                  "through it; run the BBS as a user of its own"});
    else
      findings.push_back({Finding::kOk, subject, label + " runs as " + user + ", not as root"});
    if (bbs.user != checked_as.id)
      findings.push_back({Finding::kWarning, subject,
                          label + " runs ZFX as " + user + ", but this check ran as " + checked_as.name +
                              ": check again with --as " + user});
  }
  return findings;
}

bool take_check_user(const std::string& as_user, const std::string& workdir,
                     std::optional<platform::UserAccount>* user, std::vector<Finding>* findings) {
  const std::string subject = "checked as";
  const std::optional<unsigned> current = platform::current_user();
  if (!current) {
    if (as_user.empty()) return true;  // no users to tell apart (Windows)
    findings->push_back({Finding::kError, subject, "--as " + as_user + ": " + platform::become_user({}).reason});
    return false;
  }
  std::optional<platform::UserAccount> target;
  std::string why;
  if (!as_user.empty()) {
    target = platform::user_named(as_user);
    if (!target && as_user.find_first_not_of("0123456789") == std::string::npos)
      target = platform::user_with_id(static_cast<unsigned>(std::stoul(as_user)));
    if (!target) {
      findings->push_back({Finding::kError, subject, "--as " + as_user + ": no such user on this machine"});
      return false;
    }
    why = "named by --as";
  } else if (*current == 0) {
    // Under the package the BBS's user owns ZFX's working folder (the pg
    // folder, where ZFX runs in that): root reads what that user cannot.
    auto mode = platform::entry_mode(workdir, true);
    if (!mode) return true;  // the working folder's error follows
    target = platform::user_with_id(mode->owner);
    if (!target) {
      findings->push_back({Finding::kError, subject,
                           workdir + " belongs to uid " + std::to_string(mode->owner) +
                               ", which no account has: name the BBS's user with --as USER"});
      return false;
    }
    why = "the owner of " + workdir;
  } else {
    target = platform::user_with_id(*current);
    if (!target) target = platform::UserAccount{*current, 0, "uid " + std::to_string(*current)};
    why = "who runs this check";
  }
  if (target->id != *current) {
    if (*current != 0) {
      findings->push_back({Finding::kError, subject,
                           "--as " + target->name + ": only root can check as another user; run it as root, or "
                           "as that user (runuser -u " + target->name + " -- zfxhost --check ...)"});
      return false;
    }
    platform::Status became = platform::become_user(*target);
    if (!became) {
      findings->push_back({Finding::kError, subject, target->name + ": " + became.reason});
      return false;
    }
  }
  findings->push_back({Finding::kOk, subject,
                       "user " + target->name + " (uid " + std::to_string(target->id) + "), " + why +
                           (as_user.empty() ? "; --as USER checks as another" : "")});
  *user = target;
  return true;
}
