/*
 * Plays the part of a BBS that runs ZFX for its user, in one of three layouts that differ in how
 * the command line is built, cut and relayed. handle_line takes each typed line; call_zfx cuts it,
 * runs ZFX, shows the output and lets the exit status decide what follows: the end, a wait for a
 * reply, or carrying out the output's lines as host commands. The state kept between lines is
 * counter_: negative when no dialogue is open, otherwise the number of the last call, so that the
 * next line goes to ZFX as call counter_ + 1.
 */
#include "host_session.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "airtime/airtime.h"
#include "dos/command_line.h"
#include "dos/text.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/native_path.h"

namespace {

// Status 0 ends the dialogue, 1 asks for the next line.
constexpr int kDone = 0;
constexpr int kAwaitReply = 1;

// The name under which the BBS knows ZFX: its PG program "zfx".
constexpr char kProgramName[] = "zfx";

// The text as one word for /bin/sh, whatever it holds.
std::string shell_quoted(const std::string& text) {
  // Inside single quotes the shell takes everything literally but the quote itself, so each one
  // closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The line after its first word (and the blanks after that word).
std::string after_first_word(const std::string& rest) {
  size_t start = rest.find_first_not_of(" \t");
  return start == std::string::npos ? "" : rest.substr(start);
}

// The word at the start of the line, upper-cased, and the rest after it.
std::string first_word(const std::string& line, std::string* rest) {
  size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos) {
    rest->clear();
    return "";
  }
  // The rest keeps its leading blanks, so its length still matches the line as typed: "pg  zfx a"
  // gives PG and "  zfx a".
  size_t end = line.find_first_of(" \t", start);
  *rest = end == std::string::npos ? "" : line.substr(end);
  return upper_cased(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
}

}  // namespace

// The status by which ZFX has its output carried out depends on the layout: 3 under kTstHost, or 2
// under the others, is merely reported as one the host does not act on.
int host_command_status(Layout layout) { return layout == Layout::kTstHost ? 2 : 3; }

// The first element is the program itself, as argv[0]. Unlike in fbb_command_line, the callsign
// goes in as configured, neither upper-cased nor given a "-0".
std::vector<std::string> host_arguments(const HostOptions& options, int counter,
                                        std::vector<std::string> words) {
  std::vector<std::string> args = {options.zfx, options.callsign, std::to_string(counter)};
  args.insert(args.end(), words.begin(), words.end());
  return args;
}

std::string fbb_command_line(const HostOptions& options, const std::string& name, int counter,
                             const std::string& line) {
  std::string call = upper_cased(options.callsign);
  // A call without a suffix gets one: abc becomes ABC-0, while abc-7 becomes just ABC-7.
  if (call.find('-') == std::string::npos) call += "-0";
  std::string head;
  if (options.layout == Layout::kFbb) {
    // Only the user's line is the shell's to rewrite: the path and the
    // callsign are quoted.
    head = shell_quoted(options.zfx) + " " + shell_quoted(call);
  } else {
    head = "PG32\\" + upper_cased(name) + " " + call;
  }
  head += " " + std::to_string(counter) + " " + std::to_string(options.flags) + " " +
          std::to_string(options.record);
  // From the first reply on, the shell form ends with a carriage return and is sent even when the
  // line is empty; the first call and the Windows form leave an empty line out.
  if (options.layout == Layout::kFbb && counter > 0) return head + " " + line + "\r";
  return line.empty() ? head : head + " " + line;
}

std::vector<std::string> bbs_variables(std::string_view line) {
  static constexpr std::string_view kDollarSigns = "*=!^?%:.$";
  std::vector<std::string> found;
  // Names are compared with their case and listed once, in order of first appearance: "$a 5% %1
  // $a" gives $a and %1, since the blank after 5% makes no variable. Testing i + 1 keeps an empty
  // line and a sign at the very end out of the loop.
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    char sign = line[i], c = line[i + 1];
    bool letter_or_digit = is_ascii_alnum(c);
    bool variable = (sign == '$' && (letter_or_digit || kDollarSigns.find(c) != std::string_view::npos)) ||
                    (sign == '%' && (letter_or_digit || c == '%'));
    if (!variable) continue;
    std::string name = {sign, c};
    if (std::find(found.begin(), found.end(), name) == found.end()) found.push_back(name);
    ++i;  // "$$" is one variable, not two
  }
  return found;
}

std::string fetch_estimate(uint64_t bytes, const airtime::Link& link) {
  airtime::Fetch f = airtime::fetch(bytes, link);
  char text[128];
  std::snprintf(text, sizeof text, "about %.1f s at %d bit/s, %.1f s of it on the air, for a clean, idle channel",
                f.wall, link.bits_per_second, f.bbs + f.sysop);
  return text;
}

std::string link_description(const HostOptions& options) {
  const airtime::Link& link = options.link;
  return "a clean, idle channel at " + std::to_string(link.bits_per_second) + " bit/s, paclen " +
         std::to_string(link.paclen) + ", maxframe " + std::to_string(link.window) + " (" +
         options.link_source +
         "); lost frames and other stations' traffic make a fetch longer";
}

HostSession::HostSession(HostOptions options, std::function<void(const std::string&)> show_host,
                         std::function<void(const std::string&)> show_zfx)
    : options_(std::move(options)), show_host_(std::move(show_host)), show_zfx_(std::move(show_zfx)) {}

std::string HostSession::prompt() const {
  // While ZFX waits for a reply the host shows no prompt of its own, as the next line is not for
  // the host.
  return counter_ < 0 ? upper_cased(options_.callsign) + " de ZFXHOST> " : "";
}

bool HostSession::handle_line(const std::string& line) {
  // Tested before any command word, so a B typed as a reply goes to ZFX and does not end the
  // session.
  if (counter_ >= 0) {  // ZFX waits for this line
    call_zfx(counter_ + 1, line, 0);
    return true;
  }
  std::string rest;
  std::string word = first_word(line, &rest);
  const bool typed_pg = word == "PG";
  if (typed_pg) {  // as typed at the FBB BBS
    const std::string after_pg = rest;
    word = first_word(after_pg, &rest);
  }
  if (word == "ZFX") {
    // words is the tail of the line, so the difference in length is what was typed before it. "ZFX
    // a.zip b" has 11 characters, 7 of them words; the 4 before them plus 3 for the unwritten "PG
    // " make 7, the same as for "PG ZFX a.zip b".
    const std::string words = after_first_word(rest);
    // What the BBS's user types before the words, "PG " included.
    call_zfx(0, words, line.size() - words.size() + (typed_pg ? 0 : 3));
  } else if (word == "YD") {  // any user of the BBS may download
    carry_out(line);
  } else if (word == "B" || word == "BYE" || word == "Q") {
    show_host_("73, bye.\n");
    return false;
  } else if (!word.empty()) {
    show_host_("This stand-in host knows: ZFX <archive> <file or pattern>, ZFX K, YD <name>, B (bye).\n");
  }
  return true;
}

std::string HostSession::cut_line(std::string line, size_t typed_before) const {
  // The Linux BBS cuts the line as typed, "PG ZFX " included; the Windows
  // BBS the rest after the program's name.
  size_t limit = kFbbLineLimit;
  // The min keeps the unsigned subtraction from wrapping when the prefix alone exceeds the limit;
  // ZFX then gets an empty line. Replies come with typed_before 0 and have the whole limit.
  if (options_.layout == Layout::kFbb) limit -= std::min(typed_before, limit);
  if (options_.layout == Layout::kTstHost || line.size() <= limit) return line;
  show_host_("zfxhost: the BBS cuts the line at " + std::to_string(kFbbLineLimit) +
             " characters: ZFX gets '" + line.substr(0, limit) + "', without '" + line.substr(limit) +
             "'\n");
  line.resize(limit);
  return line;
}

// Each argument list handed to run_captured begins with the program's own name: options_.zfx,
// "sh", or the first word of the split Windows line.
platform::RunResult HostSession::run(int counter, const std::string& line, std::string* output) const {
  switch (options_.layout) {
    case Layout::kTstHost:
      return platform::run_captured(options_.zfx,
                                    host_arguments(options_, counter, split_command_tail(line)),
                                    options_.workdir, output);
    case Layout::kFbb:
      return platform::run_captured("/bin/sh",
                                    {"sh", "-c", fbb_command_line(options_, kProgramName, counter, line)},
                                    options_.workdir, output);
    case Layout::kFbbWindows: {
      std::string command_line = fbb_command_line(options_, kProgramName, counter, line);
      // No shell: a Windows program splits the line itself; a Linux build
      // gets the words that the DOS splitting makes of it.
      if (platform::programs_split_their_command_line())
        return platform::run_captured_line(options_.zfx, command_line, options_.workdir, output);
      return platform::run_captured(options_.zfx, split_command_tail(command_line), options_.workdir,
                                    output);
    }
  }
  // Reached only by a layout value that has no case above; call_zfx then reports that ZFX could
  // not be started.
  return {platform::RunResult::kNotStarted, 0};
}

// Cuts *output in place to what the BBS would pass on, so the text call_zfx shows and the commands
// it reads from it are both the cut ones. Variables are only reported, not replaced. Under
// kTstHost the output stays whole.
std::string HostSession::relay_as_the_bbs(std::string* output) const {
  std::string notices;
  if (options_.layout == Layout::kTstHost) return notices;
  if (options_.layout == Layout::kFbbWindows) {
    // The NUL cut comes first, so the size limit applies to what is left. Of 100 bytes with a NUL
    // at offset 40, 40 remain, and the 60 reported as dropped include the NUL.
    size_t nul = output->find('\0');
    if (nul != std::string::npos) {
      notices += ("zfxhost: ZFX printed a NUL byte: the BBS relays nothing after it (" +
                 std::to_string(output->size() - nul) + " bytes dropped)\n");
      output->resize(nul);
    }
    if (output->size() > kWindowsBbsOutputLimit) {
      notices += ("zfxhost: ZFX printed " + std::to_string(output->size()) +
                 " bytes: the BBS relays the first " + std::to_string(kWindowsBbsOutputLimit) +
                 " and drops the rest\n");
      output->resize(kWindowsBbsOutputLimit);
    }
  }
  size_t start = 0;
  while (start < output->size()) {
    size_t end = output->find('\n', start);
    if (end == std::string::npos) end = output->size();
    std::string line = output->substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> variables = bbs_variables(line);
    if (!variables.empty()) {
      std::string names;
      for (const std::string& v : variables) names += (names.empty() ? "" : ", ") + v;
      notices += ("zfxhost: the BBS would rewrite " + names + " (its text variables) in: " + line + "\n");
    }
    start = end + 1;
  }
  return notices;
}

// Output is shown once the run has returned, even if ZFX was killed, and the host's notices follow
// it so that they do not break into ZFX's text.
void HostSession::call_zfx(int counter, std::string line, size_t typed_before) {
  line = cut_line(std::move(line), typed_before);
  std::string output;
  platform::RunResult run = this->run(counter, line, &output);
  std::string notices = relay_as_the_bbs(&output);
  show_zfx_(output);
  if (!notices.empty()) show_host_(notices);
  // Reset before the status is looked at, so every early return below ends the dialogue; only
  // kAwaitReply opens it again.
  counter_ = -1;
  if (run.how == platform::RunResult::kNotStarted) {
    show_host_("zfxhost: " + options_.zfx + ": could not be started\n");
    return;
  }
  if (run.how == platform::RunResult::kKilled) {
    show_host_("zfxhost: ZFX was killed by signal " + std::to_string(run.code) + "\n");
    return;
  }
  // A shell reports a child killed by signal n as 128 + n, so 139 means signal 11. Only kFbb runs
  // ZFX through a shell, hence the test of the layout.
  if (options_.layout == Layout::kFbb && run.code > 128) {  // the shell's word for a killed child
    show_host_("zfxhost: ZFX was killed by signal " + std::to_string(run.code - 128) +
               " (the shell's status " + std::to_string(run.code) + ")\n");
    return;
  }
  if (run.code == kAwaitReply) {
    counter_ = counter;
  } else if (run.code == host_command_status(options_.layout)) {
    // With this status every non-empty line of the relayed output counts as a command, so ordinary
    // text printed along with it reaches carry_out too and is answered as not supported.
    size_t start = 0;
    while (start < output.size()) {
      size_t end = output.find('\n', start);
      if (end == std::string::npos) end = output.size();
      std::string command = output.substr(start, end - start);
      if (!command.empty() && command.back() == '\r') command.pop_back();
      start = end + 1;
      // end equals the size only when no newline was found: "YD a" stops here with both at 4,
      // while the same text with a newline has end 4 and size 5 and is carried out. kTstHost
      // carries out an unfinished last line as well.
      if (end == output.size() && !command.empty() && options_.layout != Layout::kTstHost) {
        // The FBB BBS takes a command only with its line end.
        show_host_("zfxhost: ZFX's last line '" + command +
                   "' has no line end: the BBS glues it to the user's next line instead of carrying it out\n");
        break;
      }
      if (!command.empty()) carry_out(command);
    }
  } else if (run.code != kDone) {
    show_host_("zfxhost: ZFX ended with status " + std::to_string(run.code) +
               ", which this host does not act on\n");
  }
}

void HostSession::carry_out(const std::string& command) {
  std::string rest;
  std::string word = first_word(command, &rest);
  size_t first = rest.find_first_not_of(" \t");
  // Trims both ends but keeps blanks inside the name: "YD  my file.zip " asks for "my file.zip".
  std::string name = first == std::string::npos
                         ? ""
                         : rest.substr(first, rest.find_last_not_of(" \t") - first + 1);
  if (word == "YD" && !name.empty()) {
    fetch(name);
  } else if (word == "YD") {
    show_host_("*** Error : YD needs a file name.\n");
  } else {
    show_host_("zfxhost: the host command '" + command + "' is not supported by the stand-in\n");
  }
}

// Expects a name that is not empty, which carry_out ensures. Two dots anywhere in it are refused,
// even within a plain name such as a..b.
void HostSession::fetch(const std::string& name) {
  // The BBS serves only what lies in its file folder.
  if (name.find("..") != std::string::npos || name[0] == '/' || name[0] == '\\') {
    show_host_("*** Error : Filename " + name + " is not allowed.\n");
    return;
  }
  auto source = platform::resolve_existing(options_.files + platform::kFolderSeparator + name);
  std::string content;
  // A folder, or a file that cannot be read, gets the same answer as a name that does not exist.
  if (!source || !platform::is_regular_file(*source) ||
      !platform::read_file(*source, SIZE_MAX, &content)) {
    show_host_("*** Error : Filename " + name + " does not exist.\n");
    return;
  }
  // Only the last part of the name is kept, with either kind of slash as separator, so sub/a.zip
  // and a.zip both go to a.zip in the inbox.
  size_t slash = name.find_last_of("/\\");
  std::string target =
      options_.inbox + platform::kFolderSeparator + name.substr(slash == std::string::npos ? 0 : slash + 1);
  // The inbox is made before the file is written into it; if that fails, the write is not tried.
  if (!platform::make_folder(options_.inbox) || !platform::replace_file(target, content)) {
    show_host_("zfxhost: " + target + ": cannot be written\n");
    return;
  }
  show_host_("*** YD " + name + ": " + std::to_string(content.size()) + " bytes delivered to " +
             target + " (fetch by radio " + fetch_estimate(content.size(), options_.link) + ")\n");
}
