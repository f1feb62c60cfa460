#include "setup_check.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "dos/text.h"
#include "files/archive_name.h"
#include "files/settings.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/program.h"
#include "setup_access.h"

namespace {

// ZFX reads no more of ZFX.CFG than this.
constexpr size_t kSettingsLimit = 64 * 1024;
// ZFX refuses a longer password.
constexpr size_t kMaxPassword = 79;
// Shorter passwords fall to a search of the archive's key in hours.
constexpr size_t kShortPassword = 12;
// The archiver's DOS command tail holds at most 126 characters:
// " PATH TARGET -sPASSWORD", the path without ".ZIP". ZFX refuses a create
// that passes it with "Errore, nome del file troppo lungo!".
constexpr size_t kArchiverCommandTail = 126;
// A typical archive name and the room a target path needs.
constexpr size_t kTypicalArchiveName = 8;
constexpr size_t kComfortableTarget = 40;
// Less free space than this is a warning: an archive of a few files.
constexpr uint64_t kLowFreeSpace = 10 * 1000 * 1000;

const char* const kValueNames[] = {"archive folder", "password", "sysop callsign 1",
                                   "sysop callsign 2", "sysop callsign 3"};

class Report {
 public:
  explicit Report(const std::function<void(const std::string&)>& show) : show_(show) {}
  void ok(const std::string& subject, const std::string& text) { line("ok", subject, text); }
  void warning(const std::string& subject, const std::string& text) {
    ++warnings_;
    line("warning", subject, text);
  }
  void error(const std::string& subject, const std::string& text) {
    ++errors_;
    line("error", subject, text);
  }
  void add(const Finding& finding) {
    if (finding.level == Finding::kOk) ok(finding.subject, finding.text);
    else if (finding.level == Finding::kWarning) warning(finding.subject, finding.text);
    else error(finding.subject, finding.text);
  }
  void add(const std::vector<Finding>& findings) {
    for (const Finding& finding : findings) add(finding);
  }
  int errors() const { return errors_; }
  int warnings() const { return warnings_; }

 private:
  void line(const char* level, const std::string& subject, const std::string& text) {
    show_(std::string(level) + ": " + subject + ": " + text + "\n");
  }
  const std::function<void(const std::string&)>& show_;
  int errors_ = 0, warnings_ = 0;
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string line_name(int number) { return "line " + std::to_string(number); }

// One line of ZFX.CFG as ZFX's reader sees it: CRs dropped, the data ended
// at a Ctrl-Z, the text cut at a NUL.
struct CfgLine {
  int number;        // in the file, from 1
  std::string text;  // without its LF
};

// The value lines of the file in ZFX's reading, comments left out: the
// first five are read, any later one is not.
struct CfgLines {
  std::vector<CfgLine> values;
};

CfgLines value_lines(std::string_view data) {
  CfgLines lines;
  int number = 0;
  size_t next = 0;
  while (next < data.size()) {
    size_t lf = data.find('\n', next);
    size_t end = lf == std::string_view::npos ? data.size() : lf;
    std::string text(data.substr(next, end - next));
    next = end + 1;
    ++number;
    if (!text.empty() && text[0] == '#') continue;
    text = text.substr(0, text.find('\0'));
    lines.values.push_back({number, text});
  }
  return lines;
}

// The file's bytes (after UTF-8's mark) as the reader takes them: the data
// ended at a Ctrl-Z, every CR dropped. Findings on them go to the report.
std::string text_of(std::string_view bytes, Report* report) {
  const std::string subject = "ZFX.CFG";
  size_t ctrl_z = bytes.find('\x1a');
  if (ctrl_z != std::string_view::npos) {
    std::string_view after = bytes.substr(ctrl_z + 1);
    int number = 1;
    for (size_t i = 0; i < ctrl_z; ++i) number += bytes[i] == '\n';
    if (after.find_first_not_of(" \t\r\n\x1a") != std::string_view::npos)
      report->warning(subject, "a Ctrl-Z on " + line_name(number) +
                                   " ends the data: ZFX reads nothing after it; remove the Ctrl-Z");
    bytes = bytes.substr(0, ctrl_z);
  }
  bool has_lf = bytes.find('\n') != std::string_view::npos;
  bool lone_cr = false;
  for (size_t i = 0; i < bytes.size(); ++i)
    lone_cr |= bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n');
  if (lone_cr && !has_lf) {
    report->error(subject,
                  "its lines end with CR alone (an old Macintosh editor): ZFX drops every CR and "
                  "reads the whole file as one line; save it with LF or CR LF line ends");
  } else if (lone_cr) {
    report->warning(subject,
                    "a CR stands inside a line: ZFX drops it and joins the text around it; "
                    "save the file with LF or CR LF line ends");
  }
  std::string data;
  int number = 1;
  bool nul_told = false;
  for (char c : bytes) {
    if (c == '\0' && !nul_told) {
      report->warning(subject, line_name(number) +
                                   " holds a NUL byte: ZFX takes nothing of the line after it; remove it");
      nul_told = true;
    }
    number += c == '\n';
    if (c != '\r') data += c;
  }
  return data;
}

// What the value line holds after the value ZFX took from it: a remark, or
// the rest of a password written with blanks.
std::string_view after_value(std::string_view line, const std::string& value) {
  size_t at = value.empty() ? std::string_view::npos : line.find(value);
  if (at == std::string_view::npos) return {};
  std::string_view rest = line.substr(at + value.size());
  if (!rest.empty() && rest[0] == '"') rest.remove_prefix(1);  // a quoted value's closing quote
  while (!rest.empty() && is_blank(rest[0])) rest.remove_prefix(1);
  return rest;
}

// True when the line holds more words after its value: a value written with
// blanks, of which ZFX took the first word. A quoted value is taken whole,
// and a remark that begins with "#" is plainly one.
bool words_after_value(const CfgLine& line, const std::string& value) {
  size_t first = line.text.find_first_not_of(" \t\v\f");
  if (first == std::string::npos || line.text[first] == '"') return false;
  std::string_view rest = after_value(line.text, value);
  return !rest.empty() && rest[0] != '#';
}

std::string characters(size_t n) { return std::to_string(n) + (n == 1 ? " character" : " characters"); }

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

void check_password(const Settings& settings, const CfgLine* line, Report* report) {
  const std::string subject = "password";
  const std::string& password = settings.archive_password;
  const std::string where = line ? " (" + line_name(line->number) + ")" : "";
  if (password.empty()) {
    report->error(subject, "none" + where +
                               ": ZFX packs nothing without one; write it as the second value line");
    return;
  }
  // The length only: the password itself is never shown.
  report->ok(subject, characters(password.size()) + where);
  if (line && words_after_value(*line, password))
    report->warning(subject, line_name(line->number) + " holds more than one word: ZFX takes only the first, " +
                                 characters(password.size()) + ", as the password; write it without blanks");
  if (password.size() > kMaxPassword) {
    report->error(subject, "longer than " + std::to_string(kMaxPassword) +
                               " characters: ZFX refuses to pack; shorten it");
    return;
  }
  if (password.size() < kShortPassword)
    report->warning(subject, "shorter than " + std::to_string(kShortPassword) +
                                 " characters: anyone who fetches the archive off the air can try "
                                 "passwords against it; use 12 or more random letters and digits");
  if (password.find_first_of("/\\") != std::string::npos)
    report->warning(subject, "it looks like a folder: is a value line missing above it?");
  if (password_is_a_sysop_callsign(settings))
    report->error(subject, "it is a sysop callsign, which anyone hears on the air, and ZFX refuses it: a "
                           "value line is missing or was taken for a comment; write the password as the "
                           "second value line");
  // Room left in the archiver's command tail for the target path.
  const size_t fixed = 3 + archive_dir_in_use(settings).size() + kTypicalArchiveName + 2 + password.size();
  const size_t room = fixed < kArchiverCommandTail ? kArchiverCommandTail - fixed : 0;
  const std::string room_text = "the archiver's command line of " + std::to_string(kArchiverCommandTail) +
                                " characters leaves " + std::to_string(room) +
                                " for the file or pattern (with an archive name of " +
                                std::to_string(kTypicalArchiveName) + ")";
  if (room == 0)
    report->error(subject, room_text + ": every create says \"Errore, nome del file troppo lungo!\"; use a "
                                       "shorter password or archive folder");
  else if (room < kComfortableTarget)
    report->warning(subject, room_text + ": longer paths say \"Errore, nome del file troppo lungo!\"; use a "
                                         "shorter password or archive folder");
}

void check_callsigns(const Settings& settings, const std::vector<CfgLine>& lines, Report* report) {
  const std::string* calls[] = {&settings.sysop_call_1, &settings.sysop_call_2, &settings.sysop_call_3};
  bool any = false;
  for (size_t i = 0; i < 3; ++i) {
    const std::string subject = kValueNames[2 + i];
    const CfgLine* line = 2 + i < lines.size() ? &lines[2 + i] : nullptr;
    if (!calls[i]->empty()) {
      any = true;
      std::string note;
      if (line && line->text.size() > calls[i]->size() && line->text[calls[i]->size()] == '-')
        note = " (without its SSID " + line->text.substr(calls[i]->size()).substr(0, 4) + ")";
      report->ok(subject, upper_cased(*calls[i]) + note + " (" + line_name(line->number) + ")");
    } else if (line && !line->text.empty()) {
      // The line is not shown: where values moved down, it may be the password.
      report->warning(subject, line_name(line->number) +
                                   " gives no callsign: it does not begin with the callsign's letters and "
                                   "digits (at most " + std::to_string(i == 1 ? 79 : 9) +
                                   "); is a value line missing or one too many above it?");
    }
  }
  if (!any)
    report->error("sysop callsigns", "none: ZFX lets nobody in; write your callsign, without SSID, as the "
                                     "third value line");
}

// Findings on the value lines' places: a remark that an editor made into a
// value line, a value line pushed beyond the fifth.
void check_places(const CfgLines& lines, Report* report) {
  for (size_t i = 0; i < lines.values.size(); ++i) {
    const CfgLine& line = lines.values[i];
    size_t first = line.text.find_first_not_of(" \t\v\f");
    const std::string place = i < 5 ? "ZFX reads it as the " + std::string(kValueNames[i]) : "";
    if (first != std::string::npos && first > 0 && line.text[first] == '#' && i < 5)
      report->error("ZFX.CFG", line_name(line.number) + " begins with a blank before \"#\": it is no comment; " +
                                   place + " and every later value moves down one; remove the blank");
    else if (line.text.rfind(";", 0) == 0 && i < 5)
      report->error("ZFX.CFG", line_name(line.number) + " begins with \";\": ZFX's comments begin with \"#\"; " +
                                   place + "; write \"#\" instead");
    else if (i >= 5 && first != std::string::npos)
      report->warning("ZFX.CFG", line_name(line.number) +
                                     " comes after the fifth value line: ZFX does not read it; make it a "
                                     "comment (\"#\") or check the lines above for a value too many");
  }
}

// The folder the BBS's YD serves, from its fbb.conf: FBBCONF names it, else
// its usual places. Tells the report what it found.
std::optional<std::string> bbs_yapp_folder(Layout layout, Report* report) {
  const std::string subject = "the BBS";
  std::vector<std::string> places;
  const char* named = std::getenv("FBBCONF");
  if (named && *named) {
    places.push_back(named);
  } else if (layout == Layout::kFbb) {
    places.assign(std::begin(kFbbConfPlaces), std::end(kFbbConfPlaces));
  }
  for (const std::string& place : places) {
    std::string conf;
    platform::Status read = platform::read_file(place, kSettingsLimit, &conf);
    if (read.code == platform::Status::kNotFound && !named) continue;
    if (!read) {
      report->warning(subject, place + " (FBBCONF): " + (read.reason.empty() ? "not found" : read.reason) +
                                   ": the folder YD serves is unknown");
      return std::nullopt;
    }
    auto yapp = fbb_conf_value(conf, "yapp");
    if (!yapp || yapp->empty()) {
      report->warning(subject, place + " names no yapp folder: compare the archive folder with the folder YD "
                                       "serves by hand");
      return std::nullopt;
    }
    report->ok(subject, place + ": YD serves " + *yapp);
    return yapp;
  }
  if (layout == Layout::kFbb)
    report->warning(subject, "no fbb.conf found (FBBCONF, /etc/ax25/fbb/fbb.conf): the archive folder must be "
                             "the folder YD serves, the one \"fbbgetconf yapp\" prints");
  else if (layout == Layout::kFbbWindows)
    report->warning(subject, "its settings are not found (set FBBCONF to its fbb.conf): the archive folder "
                             "must be the folder YD serves, the Yapp folder of INIT.SRV or fbb.conf");
  else
    report->warning(subject, "TstHost's settings are not read: the archive folder must be the folder its "
                             "YD command serves; compare them by hand");
  return std::nullopt;
}

// Returns the archive folder, absolute, when there is one.
std::optional<std::string> check_archive_folder(const Settings& settings, const CfgLine* line, Layout layout,
                                                Report* report) {
  const std::string subject = "archive folder";
  const std::string& dir = settings.archive_dir;
  if (dir.empty()) {
    report->warning(subject, "empty: ZFX makes the archives in its working folder; write the folder YD "
                             "serves, with its trailing separator, as the first value line");
  } else {
    report->ok(subject, quoted(dir));
    if (line && words_after_value(*line, dir))
      report->warning(subject, line_name(line->number) + " holds more than one word: ZFX takes only the first "
                                                         "as the folder; write it without blanks");
  }
  // Where ZFX puts an archive, and whether it refuses to, as ZFX works it out.
  const std::string in_use = archive_dir_in_use(settings);
  const std::optional<std::string> probe = archive_file_path(settings, "PROVANOM.ZIP");
  if (!probe) {
    report->error(subject, "too long: an archive's path there passes " + std::to_string(kMaxArchiveFile) +
                               " characters, and every create says \"Errore, nome del file troppo lungo!\"");
    return std::nullopt;
  }
  if (const std::optional<std::string> missing = missing_archive_folder(*probe)) {
    report->error(subject, quoted(*missing) + " does not exist: ZFX answers \"Errore, la directory " + *missing +
                               " indicata in ZFX.CFG non esiste!\"; create it or correct the first value line");
    return std::nullopt;
  }
  if (!dir.empty() && in_use != dir)
    report->warning(subject, quoted(dir) + " ends without its separator: ZFX adds it, as the folder exists; "
                                           "write it with its trailing separator");
  const size_t separator = in_use.find_last_of("/\\");
  const std::string folder_text = separator == std::string::npos ? "" : in_use.substr(0, separator + 1);
  if (folder_text.size() != in_use.size())
    report->warning(subject, quoted(dir) + " is no folder but a prefix: the archives are named " +
                                 quoted(in_use + "PROVA.ZIP") + "; end it with the separator to name a folder");
  std::optional<std::string> folder =
      folder_text.empty() ? std::optional<std::string>(".") : platform::resolve_existing(folder_text);
  if (!folder || !platform::is_folder(*folder)) {
    report->error(subject, quoted(folder_text) + " is no folder; write the folder YD serves as the first value line");
    return std::nullopt;
  }
  platform::Status writable = platform::check_writable_folder(*folder);
  if (!writable)
    report->error(subject, "this user may not create files in it (" + writable.reason +
                               "): give the user the BBS runs ZFX as the right to write there");
  else
    report->ok(subject, "writable by this user");
  if (auto free = platform::free_bytes(*folder)) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f MB free", static_cast<double>(*free) / 1e6);
    if (*free < kLowFreeSpace)
      report->warning(subject, std::string(text) + ": an archive of many files may not fit; make room");
    else
      report->ok(subject, text);
  }
  if (auto yapp = bbs_yapp_folder(layout, report)) {
    if (platform::same_entry(*folder, *yapp))
      report->ok(subject, "it is the folder YD serves");
    else
      report->error(subject, "it is not the folder YD serves (" + *yapp +
                                 "): every fetch fails at the BBS; write that folder, with its trailing "
                                 "separator, as the first value line");
  }
  return platform::absolute_path(*folder);
}

// Returns the archive folder, absolute, when there is one.
std::optional<std::string> check_settings(const CheckOptions& options, Report* report) {
  const std::string subject = "ZFX.CFG";
  auto path = platform::resolve_existing("ZFX.CFG");
  if (!path) {
    report->error(subject, "not found in " + options.workdir +
                               ": ZFX answers \"File ZFX.CFG not found !\"; write it there (man zfx)");
    return std::nullopt;
  }
  std::string bytes;
  platform::Status read = platform::read_file(*path, kSettingsLimit, &bytes);
  if (!read) {
    report->error(subject, *path + " exists but this user cannot read it (" + read.reason +
                               "): ZFX answers \"File ZFX.CFG not found !\"; let the user the BBS runs ZFX "
                               "as read it");
    return std::nullopt;
  }
  report->ok(subject, platform::absolute_path(*path).value_or(*path) + ", readable by this user");
  if (platform::readable_by_others(*path).value_or(false))
    report->warning(subject, "other users of this machine may read it, and the password with it; make it "
                             "readable by its owner only (chmod 600)");
  // The values, and the encoding, as ZFX's own reader takes them.
  const SettingsFile file = parse_settings_file(bytes);
  if (file.encoding == SettingsEncoding::kUtf16) {
    report->error(subject, "written in UTF-16 (Notepad's \"Unicode\"): ZFX refuses it; save it as ANSI or "
                           "UTF-8");
    return std::nullopt;
  }
  if (file.encoding == SettingsEncoding::kUtf8Bom) {
    report->ok(subject, "begins with UTF-8's mark (as Notepad saves it), which ZFX skips");
    bytes.erase(0, 3);
  }
  const Settings& settings = file.settings;
  const std::string data = text_of(bytes, report);
  CfgLines lines = value_lines(data);
  check_places(lines, report);
  std::optional<std::string> archive_folder =
      check_archive_folder(settings, lines.values.empty() ? nullptr : &lines.values[0], options.layout, report);
  check_password(settings, lines.values.size() > 1 ? &lines.values[1] : nullptr, report);
  check_callsigns(settings, lines.values, report);
  return archive_folder;
}

// Returns the OLDZIP that ZFX would run, when it finds one.
std::optional<std::string> check_archiver(const CheckOptions& options, Report* report) {
  const std::string subject = "OLDZIP";
  // ZFX looks in its working folder, along PATH, then in its own folder.
  std::string own_folder;
  std::string where = "in the working folder or along PATH (give --zfx to look beside ZFX too)";
  if (!options.zfx.empty()) {
    size_t slash = options.zfx.find_last_of("/\\");
    own_folder = options.zfx.substr(0, slash == std::string::npos ? 0 : slash + 1);
    where = "in the working folder, along PATH or beside " + options.zfx;
  }
  std::optional<std::string> found = platform::find_program_as("OLDZIP", own_folder);
  if (!found) {
    report->error(subject, "not found " + where +
                               ": ZFX answers \"Errore in apertura programma PKZIP!\"; put the archiver "
                               "there as OLDZIP");
    return std::nullopt;
  }
  std::string output;
  platform::RunResult run = platform::run_captured(*found, {"OLDZIP", "--version"}, ".", &output);
  std::string first = output.substr(0, output.find_first_of("\r\n"));
  if (run.how != platform::RunResult::kExited || run.code != 0) {
    report->error(subject, *found + " does not run (\"OLDZIP --version\" failed): install ZFX's oldzip there");
    return found;
  }
  report->ok(subject, *found + " runs: " + first);
  return found;
}

// Who besides the BBS's user may change what ZFX runs, reads and writes.
void check_access(const std::string& workdir, const std::optional<std::string>& archiver,
                  const std::optional<platform::UserAccount>& user, Report* report) {
  if (!user) return;
  AccessPaths paths;
  paths.workdir = workdir;
  if (auto settings = platform::resolve_existing("ZFX.CFG")) paths.settings = workdir + "/" + *settings;
  for (const char* kept : {"ZFX.LOG", "TSTHOST.LOG", "ZFX.TMP"})
    if (auto path = platform::resolve_existing(kept)) paths.kept_files.push_back(workdir + "/" + *path);
  if (archiver) {
    // Named as found ("./OLDZIP"), in the absolute form of its folder: a
    // link there is the entry ZFX finds, whatever it points to.
    const size_t slash = archiver->rfind('/');
    const std::string folder = slash == std::string::npos ? "." : archiver->substr(0, slash ? slash : 1);
    const std::string name = slash == std::string::npos ? *archiver : archiver->substr(slash + 1);
    if (auto absolute = platform::absolute_path(folder))
      paths.archiver = (*absolute == "/" ? "" : *absolute) + "/" + name;
  }
  report->add(unsafe_mode_findings(paths, *user));
}

}  // namespace

int run_setup_check(const CheckOptions& options, const std::function<void(const std::string&)>& show) {
  Report report(show);
  // The BBS is looked at with the rights the check was started with: root
  // sees every BBS's settings, the BBS's user may not.
  const std::vector<RunningBbs> bbs = options.layout == Layout::kFbb ? running_bbs() : std::vector<RunningBbs>{};
  std::optional<platform::UserAccount> user;
  std::vector<Finding> taken;
  const bool as_user = take_check_user(options.as_user, options.workdir, &user, &taken);
  report.add(taken);
  std::optional<std::string> workdir, archive_folder;
  platform::Status entered = as_user ? platform::enter_folder(options.workdir) : platform::Status{};
  if (!as_user) {
  } else if (!entered) {
    report.error("working folder", options.workdir + ": " + entered.reason);
  } else {
    report.ok("working folder", options.workdir);
    workdir = platform::absolute_path(".");
    archive_folder = check_settings(options, &report);
    std::optional<std::string> archiver = check_archiver(options, &report);
    if (workdir) check_access(*workdir, archiver, user, &report);
  }
  if (as_user && options.layout == Layout::kFbb && user)
    report.add(bbs_findings(bbs, workdir.value_or(options.workdir), archive_folder, *user));
  auto count = [](int n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
  };
  show("zfxhost --check: " + count(report.errors(), "error") + ", " + count(report.warnings(), "warning") + "\n");
  return report.errors() == 0 ? 0 : 1;
}
