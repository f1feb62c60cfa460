// zfxhost --check: a ZFX setup read as ZFX reads it, before going on air.
// Each finding is one line, "ok: ", "warning: " or "error: ", the thing it is
// about, what was found and, where something is wrong, what to do. The check
// changes nothing: it reads ZFX.CFG, looks at the archive folder, the
// archiver and the BBS's settings, and runs the archiver with --version.
#pragma once

#include <functional>
#include <string>

#include "host_session.h"

struct CheckOptions {
  Layout layout = Layout::kTstHost;  // the host that will start ZFX
  std::string workdir;               // ZFX's working folder
  std::string zfx;                   // the ZFX program, absolute; empty when not given
  std::string caller;                // a caller callsign to test as ZFX tests it; empty: none
  std::string as_user;               // the user to check as (--as); empty: see take_check_user
};

// Prints the findings through `show` and returns the exit status: 0 when
// there is no error, 1 otherwise. It takes on the rights of the user it
// checks as, for good, and enters the working folder, as ZFX runs there.
int run_setup_check(const CheckOptions& options, const std::function<void(const std::string&)>& show);
