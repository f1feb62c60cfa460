// The host side of a ZFX dialogue, as the TstHost host or the FBB BBS plays
// it: it starts ZFX once per user line and acts on its exit status.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

enum class Layout { kTstHost, kFbb };

struct HostOptions {
  std::string zfx;       // the ZFX program to run
  Layout layout = Layout::kTstHost;
  std::string callsign;  // the connected user
  std::string workdir;   // ZFX's working directory (ZFX.CFG, ZFX.TMP, the log)
  std::string files;     // the folder "yd" fetches from
  std::string inbox;     // the folder fetched files are delivered into
  int flags = 3584;      // FBB layout: the user's flag mask
  int record = 1;        // FBB layout: the user's record number
};

// The exit status with which ZFX hands this host a printed command.
int host_command_status(Layout layout);

// The argument list (program path first) for one call: the FBB layout passes
// the callsign upper case with an SSID, the counter, the flags and the
// record number, and on follow-up calls leaves the line's CR at the end of
// the last word (an empty line is the lone argument "\r").
std::vector<std::string> host_arguments(const HostOptions& options, int counter,
                                        std::vector<std::string> words);

// What a fetch of the bytes costs at 1200 bit/s on the BBS's default radio
// port, for people: "about 53.4 s at 1200 bit/s, 44.0 s of it on the air".
std::string fetch_estimate(uint64_t bytes);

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
  void call_zfx(int counter, std::vector<std::string> words);
  void carry_out(const std::string& command);
  void fetch(const std::string& name);

  HostOptions options_;
  std::function<void(const std::string&)> show_host_, show_zfx_;
  int counter_ = -1;  // -1: at the host prompt; else the last call's counter
};
