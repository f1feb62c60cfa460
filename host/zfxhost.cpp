// zfxhost: a stand-in for the BBS host, to try a ZFX setup before going on
// air. It reads the user's lines, starts ZFX once per line as the TstHost
// host or the FBB BBS would, shows what ZFX prints and acts on its exit
// status; "yd NAME" delivers the file from the host's file folder into an
// inbox folder. With --check it reads the setup instead, as ZFX would.
//
// Exit status: 0 the user left (B or end of input), or --check found no
// error; 1 --check found an error; 2 wrong call.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "host_session.h"
#include "platform/airtime.h"
#include "platform/host.h"
#include "platform/native_path.h"
#include "setup_check.h"

namespace {

const char kUsage[] =
    "usage: zfxhost --zfx PROGRAM --call CALLSIGN [options]\n"
    "       zfxhost --check [--workdir DIR] [--host HOST] [--zfx PROGRAM] [--call CALLSIGN]\n"
    "  --check           read the setup as ZFX reads it, change nothing: one line\n"
    "                    per finding (ok, warning, error), exit 1 on an error\n"
    "  --zfx PROGRAM     the ZFX program to run (zfx-tsthost or zfx-fbb)\n"
    "  --host HOST       the host to play (default tsthost):\n"
    "                    tsthost      TstHost: callsign, counter, the words\n"
    "                    fbb          the Linux FBB BBS: its line run by /bin/sh\n"
    "                                 in the working folder, cut at 80 characters\n"
    "                    fbb-windows  the Windows FBB BBS: its line, no shell,\n"
    "                                 cut at 80 characters; 32,000 bytes relayed\n"
    "  --call CALLSIGN   the connected user's callsign; with --check, a caller\n"
    "                    tested as ZFX tests it (an error when ZFX refuses it)\n"
    "  --workdir DIR     ZFX's working directory, holding ZFX.CFG (default .)\n"
    "  --files DIR       the host's file folder that yd fetches from (default: workdir)\n"
    "  --inbox DIR       where fetched files are delivered (default: workdir/inbox)\n"
    "  --flags N         FBB layout: the user's flag mask (default 3584)\n"
    "  --record N        FBB layout: the user's record number (default 1)\n"
    "  --airtime BYTES   print the estimated fetch time in seconds of a file of\n"
    "                    BYTES at 1200 bit/s (ENTER to the last acknowledgement)\n"
    "  --help            this text\n"
    "  --version         the version\n"
    "Lines are read from standard input, as the host's user types them:\n"
    "  ZFX <archive> <file or pattern>   (PG ZFX ... too) start ZFX\n"
    "  ZFX K                             delete the archive\n"
    "  YD <name>                         fetch a file from --files into --inbox\n"
    "  B                                 leave\n"
    "Exit status: 0 the user left (B or end of input), or --check found no error;\n"
    "1 --check found an error; 2 wrong call.\n";

int usage_error(const std::string& what) {
  std::string text = platform::native_line_ends("zfxhost: " + what + "\n" + kUsage);
  std::fwrite(text.data(), 1, text.size(), stderr);
  return 2;
}

void write_out(const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

// The host's own text, with the system's line ends.
void write_host_text(const std::string& text) { write_out(platform::native_line_ends(text)); }

}  // namespace

int main(int argc, char** argv) {
  HostOptions options;
  options.workdir = ".";
  std::string files, inbox;
  bool check = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--check") {
      check = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      write_host_text(kUsage);
      return 0;
    }
    if (arg == "--version") {
      std::puts("zfxhost " ZFX_VERSION);
      return 0;
    }
    std::string value;
    size_t eq = arg.find('=');
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return usage_error(arg + ": a value is missing");
    }
    if (arg == "--airtime") {
      char* end = nullptr;
      unsigned long long bytes = std::strtoull(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || value[0] == '-')
        return usage_error("--airtime " + value + ": not a number of bytes");
      std::printf("%.1f\n", airtime::fetch_seconds(bytes));
      return 0;
    }
    if (arg == "--zfx") options.zfx = value;
    else if (arg == "--call") options.callsign = value;
    else if (arg == "--workdir") options.workdir = value;
    else if (arg == "--files") files = value;
    else if (arg == "--inbox") inbox = value;
    else if (arg == "--flags") options.flags = std::atoi(value.c_str());
    else if (arg == "--record") options.record = std::atoi(value.c_str());
    else if (arg == "--host" && value == "tsthost") options.layout = Layout::kTstHost;
    else if (arg == "--host" && value == "fbb") options.layout = Layout::kFbb;
    else if (arg == "--host" && value == "fbb-windows") options.layout = Layout::kFbbWindows;
    else return usage_error("unknown option or value: " + arg + " " + value);
  }
  if (options.layout == Layout::kFbb && platform::programs_split_their_command_line())
    return usage_error("--host fbb plays the Linux BBS, which needs /bin/sh: here use --host fbb-windows");
  if (check) {
    CheckOptions check_options;
    check_options.layout = options.layout;
    check_options.workdir = options.workdir;
    check_options.caller = options.callsign;
    if (!options.zfx.empty()) {
      auto program = platform::absolute_path(options.zfx);
      if (!program) return usage_error(options.zfx + ": no such program");
      check_options.zfx = *program;
    }
    return run_setup_check(check_options, write_host_text);
  }
  if (options.zfx.empty() || options.callsign.empty())
    return usage_error("--zfx and --call are required");
  // ZFX runs in its working directory: its path must not depend on ours.
  auto program = platform::absolute_path(options.zfx);
  if (!program) return usage_error(options.zfx + ": no such program");
  options.zfx = *program;
  options.files = files.empty() ? options.workdir : files;
  options.inbox = inbox.empty() ? options.workdir + platform::kFolderSeparator + "inbox" : inbox;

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
