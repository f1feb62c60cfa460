// How a platform call that does something reports its outcome: done, not
// found (a plain answer, which callers tell apart from a failure), or failed
// with the system's reason in its own words. Calls that only look something
// up return std::optional instead (nullopt: there is none), and queries a
// bool. Nothing else is left to read afterwards: no errno, no last error.
// The archiver's own steps report the same way, their reason a message
// ready to show.
#pragma once

#include <string>
#include <utility>

namespace platform {

struct Status {
  enum Code { kOk, kNotFound, kError };
  Code code = kOk;
  std::string reason;  // the system's message (or the caller's) when not kOk

  // A failure for the reason given, in the caller's words.
  static Status error(std::string why) { return {kError, std::move(why)}; }

  bool ok() const { return code == kOk; }
  explicit operator bool() const { return ok(); }
};

}  // namespace platform
