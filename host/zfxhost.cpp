// zfxhost: a stand-in for the BBS host, to try a ZFX setup before going on
// air. It reads the user's lines, starts ZFX once per line as the TstHost
// host or the FBB BBS would, shows what ZFX prints and acts on its exit
// status; "yd NAME" delivers the file from the host's file folder into an
// inbox folder. With --check it reads the setup instead, as ZFX would.
// --recorded-archive tells the package's scripts which archive ZFX K would
// delete, as ZFX's own readers find it.
//
// Exit status: 0 the user left (B or end of input), --check found no error,
// or --recorded-archive answered; 1 --check found an error, or
// --recorded-archive could not take on the user; 2 wrong call.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <string>

#include "airtime/airtime.h"
#include "host_session.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/native_path.h"
#include "port_sys.h"
#include "recorded_archive.h"
#include "setup_check.h"

namespace {

// Where the FBB BBS of the Debian package keeps its port.sys.
constexpr char kFbbPortSys[] = "/etc/ax25/fbb/port.sys";

// Everything the command line sets.
struct Call {
  HostOptions options;
  std::string files, inbox;
  bool check = false;
  bool recorded = false;            // --recorded-archive
  std::string as_user;              // --as USER
  std::optional<uint64_t> airtime;  // --airtime BYTES: print the estimate, and end
  std::string port_sys;             // --port-sys FILE
  int port = 1;                     // --port N
  bool port_given = false;
  std::optional<int> bits_per_second, paclen, maxframe;
};

// A whole number of decimal digits within [low, high]; nullopt for anything
// else (a sign, a blank, a letter, too large).
std::optional<uint64_t> whole_number(const std::string& text, uint64_t low, uint64_t high) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n < low || n > high) return std::nullopt;
  return n;
}

// One option: its name, the name of its value (nullptr for none), its help
// (lines after the first continue the help column) and what it does with
// the value; `take` returns an error text, empty when the value was read.
struct Option {
  const char* name;
  const char* value;
  const char* help;
  std::function<std::string(Call&, const std::string&)> take;
};

std::function<std::string(Call&, const std::string&)> number_into(
    const char* name, uint64_t low, uint64_t high, std::function<void(Call&, uint64_t)> set) {
  return [=](Call& call, const std::string& value) -> std::string {
    auto n = whole_number(value, low, high);
    if (!n) return std::string(name) + " " + value + ": not a whole number from " + std::to_string(low) +
                   " to " + std::to_string(high);
    set(call, *n);
    return "";
  };
}

const std::vector<Option>& options_table() {
  static const std::vector<Option> table = {
      {"--check", nullptr,
       "read the setup as ZFX reads it, change nothing: one line\n"
       "per finding (ok, warning, error), exit 1 on an error",
       [](Call& c, const std::string&) { c.check = true; return std::string(); }},
      {"--as", "USER",
       "check as USER (root only); run by root, the check takes\n"
       "the owner of the working folder, the BBS's user",
       [](Call& c, const std::string& v) { c.as_user = v; return std::string(); }},
      {"--recorded-archive", nullptr,
       "print the archive ZFX K would delete, for the package's\n"
       "scripts, as the user --check takes: \"zfx-archive-user\n"
       "UID:GID NAME\", \"zfx-archive-folder DEV:INO FOLDER\",\n"
       "\"zfx-archive-file DEV:INO NAME\"; nothing when none",
       [](Call& c, const std::string&) { c.recorded = true; return std::string(); }},
      {"--zfx", "PROGRAM", "the ZFX program to run (zfx-tsthost or zfx-fbb)",
       [](Call& c, const std::string& v) { c.options.zfx = v; return std::string(); }},
      {"--host", "HOST",
       "the host to play (default tsthost):\n"
       "tsthost      TstHost: callsign, counter, the words\n"
       "fbb          the Linux FBB BBS: its line run by /bin/sh\n"
       "             in the working folder, cut at 80 characters\n"
       "fbb-windows  the Windows FBB BBS: its line, no shell,\n"
       "             cut at 80 characters; 32,000 bytes relayed",
       [](Call& c, const std::string& v) {
         if (v == "tsthost") c.options.layout = Layout::kTstHost;
         else if (v == "fbb") c.options.layout = Layout::kFbb;
         else if (v == "fbb-windows") c.options.layout = Layout::kFbbWindows;
         else return "--host " + v + ": not one of tsthost, fbb, fbb-windows";
         return std::string();
       }},
      {"--call", "CALLSIGN",
       "the connected user's callsign; with --check, a caller\n"
       "tested as ZFX tests it (an error when ZFX refuses it)",
       [](Call& c, const std::string& v) { c.options.callsign = v; return std::string(); }},
      {"--workdir", "DIR", "ZFX's working directory, holding ZFX.CFG (default .)",
       [](Call& c, const std::string& v) { c.options.workdir = v; return std::string(); }},
      {"--files", "DIR", "the host's file folder yd fetches from (default: workdir)",
       [](Call& c, const std::string& v) { c.files = v; return std::string(); }},
      {"--inbox", "DIR", "where fetched files are delivered (default: workdir/inbox)",
       [](Call& c, const std::string& v) { c.inbox = v; return std::string(); }},
      {"--flags", "N", "FBB layout: the user's flag mask (default 3584)",
       number_into("--flags", 0, 2147483647, [](Call& c, uint64_t n) { c.options.flags = static_cast<int>(n); })},
      {"--record", "N", "FBB layout: the user's record number (default 1)",
       number_into("--record", 0, 2147483647, [](Call& c, uint64_t n) { c.options.record = static_cast<int>(n); })},
      {"--airtime", "BYTES",
       "print the estimated fetch time in seconds of a file of\n"
       "BYTES on the sysop's port (ENTER to the last\n"
       "acknowledgement), for a clean, idle channel",
       [](Call& c, const std::string& v) -> std::string {
         auto n = whole_number(v, 0, UINT64_MAX / 16);
         if (!n) return "--airtime " + v + ": not a number of bytes";
         c.airtime = *n;
         return "";
       }},
      {"--port-sys", "FILE",
       "the BBS's port.sys, for the sysop's port's paclen and\n"
       "maxframe (with --host fbb: /etc/ax25/fbb/port.sys,\n"
       "when there is one)",
       [](Call& c, const std::string& v) { c.port_sys = v; return std::string(); }},
      {"--port", "N", "the sysop's port in port.sys (default 1)",
       number_into("--port", 1, 99, [](Call& c, uint64_t n) {
         c.port = static_cast<int>(n);
         c.port_given = true;
       })},
      {"--baud", "N", "the sysop's port's bit rate on the air (default 1200)",
       number_into("--baud", 300, 115200,
                   [](Call& c, uint64_t n) { c.bits_per_second = static_cast<int>(n); })},
      {"--paclen", "N", "bytes in one frame (default 250, or port.sys's)",
       number_into("--paclen", 1, 256, [](Call& c, uint64_t n) { c.paclen = static_cast<int>(n); })},
      {"--maxframe", "N", "frames in one burst (default 2, or port.sys's)",
       number_into("--maxframe", 1, 7, [](Call& c, uint64_t n) { c.maxframe = static_cast<int>(n); })},
  };
  return table;
}

std::string usage_text() {
  std::string text =
      "usage: zfxhost --zfx PROGRAM --call CALLSIGN [options]\n"
      "       zfxhost --check [--workdir DIR] [--host HOST] [--zfx PROGRAM]\n"
      "               [--call CALLSIGN] [--as USER]\n"
      "       zfxhost --recorded-archive [--workdir DIR] [--as USER]\n"
      "       zfxhost --airtime BYTES [--port-sys FILE] [--port N] [--baud N]\n"
      "               [--paclen N] [--maxframe N]\n";
  constexpr size_t kHelpColumn = 20;
  auto add = [&](std::string left, const std::string& help) {
    left = "  " + left;
    left.resize(left.size() < kHelpColumn ? kHelpColumn : left.size() + 1, ' ');
    size_t start = 0;
    for (;;) {
      size_t end = help.find('\n', start);
      text += (start ? std::string(kHelpColumn, ' ') : left) + help.substr(start, end - start) + "\n";
      if (end == std::string::npos) break;
      start = end + 1;
    }
  };
  for (const Option& o : options_table()) add(std::string(o.name) + (o.value ? std::string(" ") + o.value : ""), o.help);
  add("--help", "this text");
  add("--version", "the version");
  text +=
      "Lines are read from standard input, as the host's user types them:\n"
      "  ZFX <archive> <file or pattern>   (PG ZFX ... too) start ZFX\n"
      "  ZFX K                             delete the archive\n"
      "  YD <name>                         fetch a file from --files into --inbox\n"
      "  B                                 leave\n"
      "Estimates are for a clean, idle channel: lost frames and other stations'\n"
      "traffic make a fetch longer.\n"
      "Exit status: 0 the user left (B or end of input), --check found no error, or\n"
      "--recorded-archive answered; 1 --check found an error, or --recorded-archive\n"
      "could not take on the user; 2 wrong call.\n";
  return text;
}

int usage_error(const std::string& what) {
  std::string text = platform::native_line_ends("zfxhost: " + what + "\n" + usage_text());
  std::fwrite(text.data(), 1, text.size(), stderr);
  return 2;
}

void write_out(const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

// The host's own text, with the system's line ends.
void write_host_text(const std::string& text) { write_out(platform::native_line_ends(text)); }

// The link of the sysop's port: the BBS's defaults, then port.sys, then the
// options. Returns an error text, empty when the link is set.
std::string set_link(const Call& call, HostOptions* options) {
  airtime::Link& link = options->link;
  std::string from = "the FBB BBS's defaults";
  std::string path = call.port_sys;
  bool asked = !path.empty();
  if (!asked && call.options.layout == Layout::kFbb && platform::is_regular_file(kFbbPortSys))
    path = kFbbPortSys;
  if (!path.empty()) {
    std::string text;
    platform::Status read = platform::read_file(path, 1 << 20, &text);
    std::string error;
    std::optional<PortLine> port;
    if (read.ok()) port = read_port_line(text, call.port, &error);
    else error = read.code == platform::Status::kNotFound ? "no such file" : read.reason;
    if (port) {
      link.paclen = port->paclen;
      link.window = port->maxframe;
      from = path + " port " + std::to_string(call.port) + (port->freq.empty() ? "" : " (" + port->freq + ")");
    } else if (asked || call.port_given) {
      return path + ": " + error;  // the port.sys asked for must be read
    } else {
      // The BBS's own port.sys, found but unreadable: said beside the figure.
      from += " (" + path + ": " + error + ")";
    }
  } else if (call.port_given) {
    return "--port " + std::to_string(call.port) + ": no port.sys to read it from (--port-sys FILE)";
  }
  if (call.paclen || call.maxframe) from = call.paclen && call.maxframe ? "the options" : from + " and the options";
  if (call.paclen) link.paclen = *call.paclen;
  if (call.maxframe) link.window = *call.maxframe;
  if (call.bits_per_second) link.bits_per_second = *call.bits_per_second;
  options->link_source = from;
  return "";
}

// --recorded-archive: as the BBS's user, in the working folder.
int print_recorded_archive(const std::string& workdir, const std::string& as_user) {
  std::optional<platform::UserAccount> user;
  std::vector<Finding> taken;
  if (!take_check_user(as_user, workdir, &user, &taken) || !user) {
    for (const Finding& finding : taken)
      if (finding.level == Finding::kError) std::fprintf(stderr, "zfxhost: %s\n", finding.text.c_str());
    if (!user) std::fprintf(stderr, "zfxhost: --recorded-archive: no user to read the record as\n");
    return 1;
  }
  platform::Status entered = platform::enter_folder(workdir);
  if (!entered) {
    std::fprintf(stderr, "zfxhost: %s: %s\n", workdir.c_str(), entered.reason.c_str());
    return 1;
  }
  std::string reason;
  std::optional<RecordedArchive> archive = recorded_archive(*user, &reason);
  if (!archive) {
    std::fprintf(stderr, "zfxhost: no recorded archive to delete: %s\n", reason.c_str());
    return 0;
  }
  write_out("zfx-archive-user " + std::to_string(user->id) + ":" + std::to_string(user->group) + " " + user->name +
            "\n" + recorded_archive_lines(*archive));
  return 0;
}

// Reads the command line into call: an exit status when the run ends there
// (--help, --version, an option refused), nullopt when it goes on.
std::optional<int> read_command_line(int argc, char** argv, Call* call) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      write_host_text(usage_text());
      return 0;
    }
    if (arg == "--version") {
      std::puts("zfxhost " ZFX_VERSION);
      return 0;
    }
    std::string value;
    bool inline_value = false;
    size_t eq = arg.find('=');
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
      inline_value = true;
    }
    const Option* option = nullptr;
    for (const Option& o : options_table())
      if (arg == o.name) option = &o;
    if (!option) return usage_error("unknown option: " + arg);
    if (!option->value) {
      if (inline_value) return usage_error(arg + " takes no value");
    } else if (!inline_value) {
      if (i + 1 >= argc) return usage_error(arg + ": a value is missing");
      value = argv[++i];
    }
    std::string error = option->take(*call, value);
    if (!error.empty()) return usage_error(error);
  }
  return std::nullopt;
}

// --airtime: the figure alone on standard output, for scripts; what it
// assumes beside it, for people.
int print_airtime(uint64_t bytes, const HostOptions& options) {
  std::printf("%.1f\n", airtime::fetch(bytes, options.link).wall);
  std::fflush(stdout);
  std::string note = "zfxhost: " + link_description(options) + "\n";
  note = platform::native_line_ends(note);
  std::fwrite(note.data(), 1, note.size(), stderr);
  return 0;
}

// --check: the setup check of the working folder, as the host would run ZFX.
int run_check(const Call& call) {
  const HostOptions& options = call.options;
  CheckOptions check_options;
  check_options.layout = options.layout;
  check_options.workdir = options.workdir;
  check_options.caller = options.callsign;
  check_options.as_user = call.as_user;
  if (!options.zfx.empty()) {
    auto program = platform::absolute_path(options.zfx);
    if (!program) return usage_error(options.zfx + ": no such program");
    check_options.zfx = *program;
  }
  return run_setup_check(check_options, write_host_text);
}

// The dialogue: the host's prompt, each line typed handed to the session,
// until the input ends or the session does.
int run_dialogue(const Call& call) {
  HostOptions options = call.options;
  if (options.zfx.empty() || options.callsign.empty())
    return usage_error("--zfx and --call are required");
  // ZFX runs in its working directory: its path must not depend on ours.
  auto program = platform::absolute_path(options.zfx);
  if (!program) return usage_error(options.zfx + ": no such program");
  options.zfx = *program;
  options.files = call.files.empty() ? options.workdir : call.files;
  options.inbox = call.inbox.empty() ? options.workdir + platform::kFolderSeparator + "inbox" : call.inbox;

  const bool terminal_out = platform::is_terminal(1);
  const bool echo_lines = !platform::is_terminal(0);
  HostSession session(
      options, write_host_text,
      // A terminal shows code page 437 as its glyphs; a file or pipe gets
      // ZFX's bytes as they are, CR LF included.
      [terminal_out](const std::string& bytes) {
        if (terminal_out) platform::write_terminal_text(bytes);
        else write_out(bytes);
      });
  std::string line;
  for (;;) {
    write_host_text(session.prompt());
    if (!std::getline(std::cin, line)) {
      write_host_text("\n");  // end of input: close the prompt's line
      break;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (echo_lines) write_host_text(line + "\n");  // piped input: show what was typed
    if (!session.handle_line(line)) break;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Call call;
  call.options.workdir = ".";
  if (const std::optional<int> status = read_command_line(argc, argv, &call)) return *status;
  HostOptions& options = call.options;
  if (options.layout == Layout::kFbb && platform::programs_split_their_command_line())
    return usage_error("--host fbb plays the Linux BBS, which needs /bin/sh: here use --host fbb-windows");
  if (call.recorded) return print_recorded_archive(options.workdir, call.as_user);
  std::string link_error = set_link(call, &options);
  if (!link_error.empty()) return usage_error(link_error);
  if (call.airtime) return print_airtime(*call.airtime, options);
  if (call.check) return run_check(call);
  return run_dialogue(call);
}
