#include "host_session.h"

#include <cstdint>
#include <cstdio>

#include "dos/command_line.h"
#include "dos/text.h"
#include "platform/airtime.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/native_path.h"

namespace {

// Status 0 ends the dialogue, 1 asks for the next line.
constexpr int kDone = 0;
constexpr int kAwaitReply = 1;

// The word at the start of the line, upper-cased, and the rest after it.
std::string first_word(const std::string& line, std::string* rest) {
  size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos) {
    rest->clear();
    return "";
  }
  size_t end = line.find_first_of(" \t", start);
  *rest = end == std::string::npos ? "" : line.substr(end);
  return upper_cased(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
}

}  // namespace

int host_command_status(Layout layout) { return layout == Layout::kFbb ? 3 : 2; }

std::vector<std::string> host_arguments(const HostOptions& options, int counter,
                                        std::vector<std::string> words) {
  std::vector<std::string> args = {options.zfx};
  if (options.layout == Layout::kFbb) {
    std::string call = upper_cased(options.callsign);
    if (call.find('-') == std::string::npos) call += "-0";
    args.push_back(call);
    args.push_back(std::to_string(counter));
    args.push_back(std::to_string(options.flags));
    args.push_back(std::to_string(options.record));
    if (counter > 0) {
      if (words.empty()) words.push_back("");
      words.back() += '\r';
    }
  } else {
    args.push_back(options.callsign);
    args.push_back(std::to_string(counter));
  }
  args.insert(args.end(), words.begin(), words.end());
  return args;
}

std::string fetch_estimate(uint64_t bytes) {
  airtime::Fetch f = airtime::fetch(bytes);
  char text[96];
  std::snprintf(text, sizeof text, "about %.1f s at 1200 bit/s, %.1f s of it on the air", f.wall,
                f.bbs + f.sysop);
  return text;
}

HostSession::HostSession(HostOptions options, std::function<void(const std::string&)> show_host,
                         std::function<void(const std::string&)> show_zfx)
    : options_(std::move(options)), show_host_(std::move(show_host)), show_zfx_(std::move(show_zfx)) {}

std::string HostSession::prompt() const {
  return counter_ < 0 ? upper_cased(options_.callsign) + " de ZFXHOST> " : "";
}

bool HostSession::handle_line(const std::string& line) {
  if (counter_ >= 0) {  // ZFX waits for this line
    call_zfx(counter_ + 1, split_command_tail(line));
    return true;
  }
  std::string rest;
  std::string word = first_word(line, &rest);
  if (word == "PG") {  // as typed at the FBB BBS
    const std::string after_pg = rest;
    word = first_word(after_pg, &rest);
  }
  if (word == "ZFX") {
    call_zfx(0, split_command_tail(rest));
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

void HostSession::call_zfx(int counter, std::vector<std::string> words) {
  std::string output;
  platform::RunResult run = platform::run_captured(
      options_.zfx, host_arguments(options_, counter, std::move(words)), options_.workdir, &output);
  show_zfx_(output);
  counter_ = -1;
  if (run.how == platform::RunResult::kNotStarted) {
    show_host_("zfxhost: " + options_.zfx + ": could not be started\n");
    return;
  }
  if (run.how == platform::RunResult::kKilled) {
    show_host_("zfxhost: ZFX was killed by signal " + std::to_string(run.code) + "\n");
    return;
  }
  if (run.code == kAwaitReply) {
    counter_ = counter;
  } else if (run.code == host_command_status(options_.layout)) {
    size_t start = 0;
    while (start < output.size()) {
      size_t end = output.find('\n', start);
      if (end == std::string::npos) end = output.size();
      std::string command = output.substr(start, end - start);
      if (!command.empty() && command.back() == '\r') command.pop_back();
      if (!command.empty()) carry_out(command);
      start = end + 1;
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

void HostSession::fetch(const std::string& name) {
  // The BBS serves only what lies in its file folder.
  if (name.find("..") != std::string::npos || name[0] == '/' || name[0] == '\\') {
    show_host_("*** Error : Filename " + name + " is not allowed.\n");
    return;
  }
  auto source = platform::resolve_existing(options_.files + platform::kFolderSeparator + name);
  std::string content;
  if (!source || !platform::is_regular_file(*source) ||
      !platform::read_file(*source, SIZE_MAX, &content)) {
    show_host_("*** Error : Filename " + name + " does not exist.\n");
    return;
  }
  size_t slash = name.find_last_of("/\\");
  std::string target =
      options_.inbox + platform::kFolderSeparator + name.substr(slash == std::string::npos ? 0 : slash + 1);
  if (!platform::make_folder(options_.inbox) || !platform::replace_file(target, content)) {
    show_host_("zfxhost: " + target + ": cannot be written\n");
    return;
  }
  show_host_("*** YD " + name + ": " + std::to_string(content.size()) + " bytes delivered to " +
             target + " (fetch by radio " + fetch_estimate(content.size()) + ")\n");
}
