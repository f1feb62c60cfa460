#include "setup_check.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/commands.h"
#include "dos/text.h"
#include "files/archive_name.h"
#include "files/settings.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/program.h"
#include "setup_access.h"

namespace {

// Shorter passwords fall to a search of the archive's key in hours.
constexpr size_t kShortPassword = 12;
// A typical archive name and the room a target path needs.
constexpr size_t kTypicalArchiveName = 8;
constexpr size_t kComfortableTarget = 40;
// Less free space than this is a warning: an archive of a few files.
constexpr uint64_t kLowFreeSpace = 10 * 1000 * 1000;

// The order is that of the value lines: check_places uses the line's index directly, and
// check_callsigns starts at index 2.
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
  // Held by reference, so the function passed in must outlive the report.
  const std::function<void(const std::string&)>& show_;
  int errors_ = 0, warnings_ = 0;
};

// The same four characters are spelled out in the searches for a line's first non-blank; a change
// here belongs there too.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string line_name(int number) { return "line " + std::to_string(number); }

std::string characters(size_t n) { return std::to_string(n) + (n == 1 ? " character" : " characters"); }

// A value from ZFX.CFG in a finding: quoted, its control bytes escaped as
// ZFX's own messages escape them.
std::string quoted(const std::string& text) { return "\"" + shown(text) + "\""; }

// True when the value line holds more words after its value: a value
// written with blanks, of which ZFX took the first word. A quoted value is
// taken whole, and a remark that begins with "#" is plainly one.
bool words_after_value(const SettingsLine& line) {
  size_t first = line.text.find_first_not_of(" \t\v\f");
  if (first == std::string::npos || line.text[first] == '"') return false;
  size_t rest = line.rest.find_first_not_of(" \t\v\f");
  return rest != std::string::npos && line.rest[rest] != '#';
}

// The comment line that stands between the value lines before and at
// `position`: where a value was expected, an editor's "#" took a line out.
const SettingsLine* comment_before(const SettingsFile& file, int position) {
  const SettingsLine* at = file.value_line(position);
  const SettingsLine* before = position > 1 ? file.value_line(position - 1) : nullptr;
  const SettingsLine* found = nullptr;
  for (const SettingsLine& line : file.lines) {
    if (at && line.number >= at->number) break;
    if (line.comment && (!before || line.number > before->number)) found = &line;
  }
  return found;
}

// What the reader noticed of the file's bytes, as findings.
void check_reading(const SettingsFile& file, Report* report) {
  const std::string subject = "ZFX.CFG";
  if (file.ctrl_z_line && file.text_after_ctrl_z)
    report->warning(subject, "a Ctrl-Z on " + line_name(file.ctrl_z_line) +
                                 " ends the data: ZFX reads nothing after it; remove the Ctrl-Z");
  if (file.lone_cr_line && !file.has_lf) {
    report->error(subject,
                  "its lines end with CR alone (an old Macintosh editor): ZFX drops every CR and "
                  "reads the whole file as one line; save it with LF or CR LF line ends");
  } else if (file.lone_cr_line) {
    report->warning(subject, "a CR stands inside " + line_name(file.lone_cr_line) +
                                 ": ZFX drops it and joins the text around it; save the file with LF or "
                                 "CR LF line ends");
  }
  if (file.nul_line)
    report->warning(subject, line_name(file.nul_line) +
                                 " holds a NUL byte: ZFX takes nothing of the line after it; remove it");
  if (file.past_bound && file.refusal == SettingsRefusal::kNone)
    report->warning(subject, "longer than " + std::to_string(kSettingsReadBound) +
                                 " bytes: ZFX reads no further, and all five values lie before; keep the "
                                 "file to its few lines");
}

// Room left in the archiver's command tail for the target path, with this
// archive folder and password.
void report_command_tail_room(const Settings& settings, const std::string& subject, Report* report) {
  const std::string& password = settings.archive_password;
  const size_t fixed = 3 + archive_dir_in_use(settings).size() + kTypicalArchiveName + 2 + password.size();
  const size_t room = fixed < kMaxCommandTail ? kMaxCommandTail - fixed : 0;
  const std::string room_text = "the archiver's command line of " + std::to_string(kMaxCommandTail) +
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

void check_password(const SettingsFile& file, Report* report) {
  const std::string subject = "password";
  const Settings& settings = file.settings;
  const SettingsLine* line = file.value_line(2);
  const std::string& password = settings.archive_password;
  const std::string where = line ? " (" + line_name(line->number) + ")" : "";
  if (password.empty()) {
    report->error(subject, "none" + where +
                               ": ZFX packs nothing without one; write it as the second value line");
    return;
  }
  // The length only: the password itself is never shown.
  report->ok(subject, characters(password.size()) + where);
  if (line && words_after_value(*line))
    report->warning(subject, line_name(line->number) + " holds more than one word: ZFX takes only the first, " +
                                 characters(password.size()) + ", as the password; write it without blanks");
  if (password.size() > kMaxPassword) {
    report->error(subject, "longer than " + std::to_string(kMaxPassword) +
                               " characters: ZFX refuses to pack; shorten it");
    return;
  }
  // Where a value was expected and a "#" stands, the line was taken out.
  const SettingsLine* comment = comment_before(file, 2);
  const std::string cause =
      comment ? line_name(comment->number) + " begins with \"#\" and is a comment, so ZFX takes the next "
                                             "line as the password; remove the \"#\" or write the password "
                                             "as the second value line"
              : "a value line is missing above it; write the password as the second value line";
  if (password_is_a_sysop_callsign(settings)) {
    report->error(subject, "it is a sysop callsign, which anyone hears on the air, and ZFX refuses it: " + cause);
    return;
  }
  if (password_has_callsign_shape(password)) {
    report->error(subject, "it has the shape of a callsign, which anyone hears on the air, and ZFX refuses it "
                           "(\"Errore, la password in ZFX.CFG ha la forma di un nominativo\"): " + cause);
    return;
  }
  if (password.size() < kShortPassword)
    report->warning(subject, "shorter than " + std::to_string(kShortPassword) +
                                 " characters: anyone who fetches the archive off the air can try "
                                 "passwords against it; use 12 or more random letters and digits");
  if (password.find_first_of("/\\") != std::string::npos)
    report->warning(subject, "it looks like a folder: is a value line missing above it?");
  report_command_tail_room(settings, subject, report);
}

// What stands on a callsign line after the callsign ZFX compares, when it
// is more than an SSID and a remark ("#" after a blank): nullptr when
// nothing is amiss.
const char* callsign_line_trouble(std::string_view rest) {
  if (rest.empty()) return nullptr;
  if (rest[0] == '-') {
    size_t digits = 1;
    while (digits < rest.size() && is_ascii_alnum(rest[digits]) && rest[digits] >= '0' && rest[digits] <= '9')
      ++digits;
    if (digits == 1 || digits > 3) return "a hyphen without the one or two digits of an SSID";
    rest.remove_prefix(digits);
    if (rest.empty()) return nullptr;
  }
  if (is_blank(rest[0])) {
    const size_t next = rest.find_first_not_of(" \t\v\f");
    if (next == std::string_view::npos || rest[next] == '#') return nullptr;
    return "a blank and more text";
  }
  return "more letters or signs";
}

void check_callsigns(const SettingsFile& file, Report* report) {
  const Settings& settings = file.settings;
  const std::string* calls[] = {&settings.sysop_call_1, &settings.sysop_call_2, &settings.sysop_call_3};
  bool any = false;
  for (int i = 0; i < 3; ++i) {
    const std::string subject = kValueNames[2 + i];
    const SettingsLine* line = file.value_line(3 + i);
    if (!calls[i]->empty()) {
      any = true;
      std::string note;
      if (line->rest.size() > 1 && line->rest[0] == '-' && !callsign_line_trouble(line->rest.substr(0, 3)))
        note = " (without its SSID " + shown(line->rest.substr(0, line->rest.find_first_not_of("0123456789", 1))) + ")";
      const std::string compared = upper_cased(*calls[i]);
      report->ok(subject, compared + note + " (" + line_name(line->number) + ")");
      if (const char* trouble = callsign_line_trouble(line->rest))
        report->warning(subject, line_name(line->number) + " holds " + trouble + " after " + compared +
                                     ": ZFX compares " + compared +
                                     " alone with the caller's callsign; write the callsign alone at the start "
                                     "of the line (an SSID may follow, a remark after a blank and \"#\")");
    } else if (line && !line->text.empty()) {
      // The line is not shown: where values moved down, it may be the password.
      report->warning(subject, line_name(line->number) +
                                   " gives no callsign: it does not begin with the callsign's letters and "
                                   "digits (at most " +
                                   std::to_string(i == 1 ? kWideCallsignField : kShortCallsignField) +
                                   "); is a value line missing or one too many above it?");
    }
  }
  if (!any)
    report->error("sysop callsigns", "none: ZFX lets nobody in; write your callsign, without SSID, as the "
                                     "third value line");
}

// The caller the check was given, tested as ZFX tests it.
void check_caller(const std::string& caller, const Settings& settings, Report* report) {
  const std::string subject = "caller " + shown(caller);
  const std::string compared = upper_cased(leading_alnum_run(caller));
  if (authorise_caller(caller, settings)) {
    report->ok(subject, "ZFX compares " + compared + ", a sysop callsign: it may create and kill");
    return;
  }
  std::string sysops;
  for (const std::string* sysop : {&settings.sysop_call_1, &settings.sysop_call_2, &settings.sysop_call_3})
    if (!sysop->empty()) sysops += (sysops.empty() ? "" : ", ") + upper_cased(*sysop);
  const std::string what = compared.empty() ? "no callsign (it does not begin with letters or digits)"
                           : compared.size() > kMaxCallsign
                               ? compared + ", longer than " + std::to_string(kMaxCallsign) + " characters,"
                               : compared;
  report->error(subject, "ZFX compares " + what + " with the sysop callsigns (" +
                             (sysops.empty() ? std::string("none") : sysops) +
                             "): no match, and ZFX answers \"Comando sconosciuto!\"; write the callsign, "
                             "without SSID, as a callsign line of ZFX.CFG");
}

// Findings on the value lines' places: a remark that an editor made into a
// value line, a value line pushed beyond the fifth.
void check_places(const SettingsFile& file, Report* report) {
  bool later_told = false;  // one finding for all the lines ZFX ignores
  for (const SettingsLine& line : file.lines) {
    if (line.comment) continue;
    size_t first = line.text.find_first_not_of(" \t\v\f");
    const std::string place =
        line.position ? "ZFX reads it as the " + std::string(kValueNames[line.position - 1]) : "";
    if (first != std::string::npos && first > 0 && line.text[first] == '#' && line.position)
      report->error("ZFX.CFG", line_name(line.number) + " begins with a blank before \"#\": it is no comment; " +
                                   place + " and every later value moves down one; remove the blank");
    else if (line.text.rfind(";", 0) == 0 && line.position)
      report->error("ZFX.CFG", line_name(line.number) + " begins with \";\": ZFX's comments begin with \"#\"; " +
                                   place + "; write \"#\" instead");
    else if (!line.position && first != std::string::npos && !std::exchange(later_told, true))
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
    platform::Status read = platform::read_file(place, kSettingsReadBound, &conf);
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

// The first value line as written: the folder, and words after it that ZFX
// leaves out.
void report_folder_value(const SettingsFile& file, const std::string& subject, Report* report) {
  const SettingsLine* line = file.value_line(1);
  const std::string& dir = file.settings.archive_dir;
  if (dir.empty()) {
    report->warning(subject, "empty: ZFX makes the archives in its working folder; write the folder YD "
                             "serves, with its trailing separator, as the first value line");
  } else {
    report->ok(subject, quoted(dir));
    if (line && words_after_value(*line))
      report->warning(subject, line_name(line->number) + " holds more than one word: ZFX takes only the first "
                                                         "as the folder; write it without blanks");
  }
}

// Whether ZFX would put an archive there at all, as ZFX works it out: the
// path within its limit, the folder there.
bool report_archive_path(const Settings& settings, const std::string& subject, Report* report) {
  const std::optional<std::string> probe = archive_file_path(settings, "PROVANOM.ZIP");
  if (!probe) {
    report->error(subject, "too long: an archive's path there passes " + std::to_string(kMaxArchiveFile) +
                               " characters, and every create says \"Errore, nome del file troppo lungo!\"");
    return false;
  }
  const std::optional<std::string> missing = missing_archive_folder(*probe);
  if (!missing) return true;
  const std::string written = shown(platform::path_as_written(*missing));
  std::string advice = "create it or correct the first value line";
  // Without UTF-8's mark ZFX reads the file as ANSI (on Windows, where
  // the two differ): a folder that the UTF-8 reading names is the one
  // the sysop meant.
  if (!settings.utf8) {
    Settings as_utf8 = settings;
    as_utf8.utf8 = true;
    const std::optional<std::string> utf8_probe = archive_file_path(as_utf8, "PROVANOM.ZIP");
    if (utf8_probe && *utf8_probe != *probe && !missing_archive_folder(*utf8_probe))
      advice = "read as UTF-8 it names an existing folder, but ZFX reads a file without UTF-8's mark as "
               "ANSI; save ZFX.CFG as \"UTF-8 with BOM\"";
  }
  report->error(subject, quoted(platform::path_as_written(*missing)) + " does not exist: ZFX answers \"Errore, la directory " +
                             written + " indicata in ZFX.CFG non esiste!\"; " + advice);
  return false;
}

// Whether this user may write in the folder, and the room left there.
void report_writable_and_free(const std::string& folder, const std::string& subject, Report* report) {
  platform::Status writable = platform::check_writable_folder(folder);
  if (!writable)
    report->error(subject, "this user may not create files in it (" + writable.reason +
                               "): give the user the BBS runs ZFX as the right to write there");
  else
    report->ok(subject, "writable by this user");
  if (auto free = platform::free_bytes(folder)) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f MB free", static_cast<double>(*free) / 1e6);
    if (*free < kLowFreeSpace)
      report->warning(subject, std::string(text) + ": an archive of many files may not fit; make room");
    else
      report->ok(subject, text);
  }
}

// A folder value that is no folder but a prefix of the archives' names
// (in_use without its separator at the end): an error where the BBS's YD
// folder is known, as every fetch then fails.
void report_prefix(const std::string& dir, const std::string& in_use, const std::string& folder_text,
                   bool yapp_known, const std::string& subject, Report* report) {
  // ZFX keeps the prefix form, but hands the host the archive's own name.
  const std::string name = in_use.substr(folder_text.size());
  const std::string text =
      quoted(dir) + " is no folder but a prefix: the archives land in " +
      quoted(folder_text.empty() ? std::string(".") : platform::path_as_written(folder_text)) + " as " +
      quoted(name + "PROVA.ZIP") + ", and the host's \"YD PROVA.ZIP\", the name ZFX hands it, does not find "
      "them; end the first value line with the separator to name a folder";
  if (yapp_known)
    report->error(subject, text);
  else
    report->warning(subject, text);
}

// Returns the archive folder, absolute, when there is one.
std::optional<std::string> check_archive_folder(const SettingsFile& file, Layout layout, Report* report) {
  const std::string subject = "archive folder";
  const Settings& settings = file.settings;
  const std::string& dir = settings.archive_dir;
  report_folder_value(file, subject, report);
  if (!report_archive_path(settings, subject, report)) return std::nullopt;
  const std::string in_use = archive_dir_in_use(settings);
  const auto is_separator = [](char c) { return c == '/' || c == '\\'; };
  if (!dir.empty() && !is_separator(dir.back()) && !in_use.empty() && is_separator(in_use.back()))
    report->warning(subject, quoted(dir) + " ends without its separator: ZFX adds it, as the folder exists; "
                                           "write it with its trailing separator");
  const size_t separator = in_use.find_last_of("/\\");
  const std::string folder_text = separator == std::string::npos ? "" : in_use.substr(0, separator + 1);
  std::optional<std::string> folder =
      folder_text.empty() ? std::optional<std::string>(".") : platform::resolve_existing(folder_text);
  if (!folder || !platform::system_is_folder(*folder)) {
    report->error(subject, quoted(platform::path_as_written(folder_text)) +
                               " is no folder; write the folder YD serves as the first value line");
    return std::nullopt;
  }
  report_writable_and_free(*folder, subject, report);
  const std::optional<std::string> yapp = bbs_yapp_folder(layout, report);
  if (folder_text.size() != in_use.size()) report_prefix(dir, in_use, folder_text, yapp.has_value(), subject, report);
  if (yapp) {
    if (platform::same_entry(*folder, *yapp))
      report->ok(subject, "it is the folder YD serves");
    else
      report->error(subject, "it is not the folder YD serves (" + *yapp +
                                 "): every fetch fails at the BBS; write that folder, with its trailing "
                                 "separator, as the first value line");
  }
  return platform::absolute_path(*folder);
}

// Returns the model of ZFX.CFG when ZFX would take values from it.
std::optional<SettingsFile> check_settings_file(const CheckOptions& options, Report* report) {
  const std::string subject = "ZFX.CFG";
  auto path = platform::resolve_existing("ZFX.CFG");
  if (!path) {
    report->error(subject, "not found in " + options.workdir +
                               ": ZFX answers \"File ZFX.CFG not found !\"; write it there (man zfx)");
    return std::nullopt;
  }
  // The file as ZFX's own reader takes it: the same bound, the same model.
  SettingsFile file;
  platform::Status read = read_settings_file(*path, &file);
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
  switch (file.refusal) {
    case SettingsRefusal::kUtf16:
      report->error(subject, "written in UTF-16 (Notepad's \"Unicode\"): ZFX refuses it; save it as ANSI or "
                             "UTF-8");
      return std::nullopt;
    case SettingsRefusal::kCutLine:
      report->error(subject, line_name(file.cut_line) + " runs past the first " +
                                 std::to_string(kSettingsReadBound) +
                                 " bytes, which are all ZFX reads, before the five values are read: ZFX "
                                 "answers \"Errore, una riga di ZFX.CFG va oltre i primi 65536 caratteri!\"; "
                                 "keep the values and comments to a few short lines");
      return std::nullopt;
    case SettingsRefusal::kNone: break;
  }
  if (file.encoding == SettingsEncoding::kUtf8Bom)
    report->ok(subject, "begins with UTF-8's mark (as Notepad saves it): ZFX skips it and reads the file as "
                        "UTF-8");
  check_reading(file, report);
  return file;
}

// Returns the archive folder, absolute, when there is one.
std::optional<std::string> check_settings(const CheckOptions& options, Report* report) {
  const std::optional<SettingsFile> file = check_settings_file(options, report);
  if (!file) return std::nullopt;
  check_places(*file, report);
  std::optional<std::string> archive_folder = check_archive_folder(*file, options.layout, report);
  check_password(*file, report);
  check_callsigns(*file, report);
  if (!options.caller.empty()) check_caller(options.caller, file->settings, report);
  return archive_folder;
}

// The first line of "OLDZIP --version" of the program at the path, empty
// when it does not run.
std::string archiver_version(const std::string& path) {
  std::string output;
  platform::RunResult run = platform::run_captured(path, {"OLDZIP", "--version"}, ".", &output);
  if (run.how != platform::RunResult::kExited || run.code != 0) return {};
  return output.substr(0, output.find_first_of("\r\n"));
}

// An upgrade replaces the OLDZIP beside ZFX, but ZFX runs the first one it
// finds, in its working folder and along PATH before its own folder: an
// older one there goes on packing. Warns when the one that runs (`found`,
// which said `version`) is not the version beside ZFX (when ZFX is named
// and an OLDZIP lies beside it), or else not this release's.
void check_archiver_version(const std::string& found, const std::string& version, const std::string& own_folder,
                            Report* report) {
  std::string expected = "oldzip " ZFX_VERSION;
  std::string source = "this release's (zfxhost " ZFX_VERSION ")";
  if (!own_folder.empty()) {
    for (const char* name : {"OLDZIP", "OLDZIP.COM", "OLDZIP.EXE"}) {
      std::optional<std::string> beside = platform::resolve_existing(own_folder + name);
      if (!beside || !platform::is_regular_file(*beside)) continue;
      if (platform::same_entry(*beside, found)) return;  // the one beside ZFX runs
      std::string its = archiver_version(*beside);
      if (!its.empty()) {
        expected = its;
        source = "the one beside ZFX (" + *beside + ")";
      }
      break;
    }
  }
  if (version == expected) return;
  report->warning("OLDZIP", found + " is " + (version.empty() ? "of no known version" : version) + ", not " +
                                expected + " as " + source +
                                ": ZFX runs the first OLDZIP in its working folder, then along PATH, and this one "
                                "comes first; remove it or put this release's OLDZIP in its place");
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
  check_archiver_version(*found, first, own_folder, report);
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
