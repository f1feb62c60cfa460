// The host side of a ZFX dialogue, as the TstHost host or the FBB BBS plays
// it: it starts ZFX once per user line and acts on its exit status. The two
// FBB layouts hand ZFX the line as the real BBS does, and no more kindly:
//   kFbb         the Linux BBS: "prog CALL-SSID level flags record line"
//                run by /bin/sh in the working folder, so quotes and
//                backslashes are removed, $name and `...` expanded and
//                unquoted patterns globbed before ZFX sees the words
//   kFbbWindows  the Windows BBS: "PG32\PROG CALL-SSID level flags record
//                line" started with no shell; at most 32,000 bytes of
//                output are relayed, and a NUL byte ends it
// Both cut the user's line at 80 characters (the Linux BBS the line as
// typed, "PG ZFX " included; the Windows BBS the rest after the program's
// name), and both rewrite $X and %X in every line ZFX prints: the session
// says so each time.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "airtime/airtime.h"
#include "platform/program.h"

enum class Layout { kTstHost, kFbb, kFbbWindows };

struct HostOptions {
  std::string zfx;       // the ZFX program to run
  Layout layout = Layout::kTstHost;
  std::string callsign;  // the connected user
  std::string workdir;   // ZFX's working directory (ZFX.CFG, ZFX.TMP, the log)
  std::string files;     // the folder "yd" fetches from
  std::string inbox;     // the folder fetched files are delivered into
  int flags = 3584;      // FBB layout: the user's flag mask
  int record = 1;        // FBB layout: the user's record number
  airtime::Link link;    // the sysop's radio port, for the fetch estimates
  std::string link_source = "the FBB BBS's defaults";  // where its paclen and maxframe come from
};

// The exit status with which ZFX hands this host a printed command.
int host_command_status(Layout layout);

// The argument list (program path first) for one TstHost call: the
// callsign, the counter and the user's words.
std::vector<std::string> host_arguments(const HostOptions& options, int counter,
                                        std::vector<std::string> words);

// The FBB BBS's command line for one call of the program `name`, the line
// already cut: the callsign upper case with an SSID ("-0" when none), the
// counter, the flags, the record number and the line. The Linux BBS's line
// (for /bin/sh) starts with the program's path quoted, and on follow-up
// calls ends with the line's CR, which stays in the last word (an empty line
// is the lone word "\r"); the Windows BBS's starts with PG32\NAME.
std::string fbb_command_line(const HostOptions& options, const std::string& name, int counter,
                             const std::string& line);

// The longest line the FBB BBS passes on; the rest is cut off.
constexpr size_t kFbbLineLimit = 80;
// The most output the Windows FBB BBS relays of one call.
constexpr size_t kWindowsBbsOutputLimit = 32000;

// The FBB BBS's text variables in the line ("$U", "%N", "$$"): what the BBS
// replaces in every line a program prints. Empty when there is none.
std::vector<std::string> bbs_variables(std::string_view line);

// What a fetch of the bytes costs on the sysop's port, for people: "about
// 54.3 s at 1200 bit/s, 43.4 s of it on the air, for a clean, idle channel".
std::string fetch_estimate(uint64_t bytes, const airtime::Link& link = airtime::Link{});

// The port the estimates are for: "a clean, idle channel at 1200 bit/s,
// paclen 250, maxframe 2 (the FBB BBS's defaults); ...".
std::string link_description(const HostOptions& options);

class HostSession {
 public:
  // `show_host` gets the host's own lines; `show_zfx` what ZFX printed,
  // bytes unchanged.
  HostSession(HostOptions options, std::function<void(const std::string&)> show_host,
              std::function<void(const std::string&)> show_zfx);

  // Serves one line the user typed. Returns false when the user leaves.
  bool handle_line(const std::string& line);
  // The host prompt, or nothing while ZFX waits for a reply.
  std::string prompt() const;

 private:
  // `line`: the user's words as typed (after "ZFX" on a first call);
  // `typed_before`: how much of the BBS's line stood before them ("PG ZFX ").
  void call_zfx(int counter, std::string line, size_t typed_before);
  std::string cut_line(std::string line, size_t typed_before) const;
  platform::RunResult run(int counter, const std::string& line, std::string* output) const;
  // Cuts the output to what the BBS relays; returns the host's notices on
  // what it cut and on the lines the BBS would rewrite.
  std::string relay_as_the_bbs(std::string* output) const;
  void carry_out(const std::string& command);
  void fetch(const std::string& name);

  HostOptions options_;
  std::function<void(const std::string&)> show_host_, show_zfx_;
  int counter_ = -1;  // -1: at the host prompt; else the last call's counter
};
