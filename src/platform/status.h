// How a platform call that does something reports its outcome: done, not
// found (a plain answer, which callers tell apart from a failure), or failed
// with the system's reason in its own words. Calls that only look something
// up return std::optional instead (nullopt: there is none), and queries a
// bool. Nothing else is left to read afterwards: no errno, no last error.
#pragma once

#include <string>

namespace platform {

struct Status {
  enum Code { kOk, kNotFound, kError };
  Code code = kOk;
  std::string reason;  // the system's message when not kOk

  bool ok() const { return code == kOk; }
  explicit operator bool() const { return ok(); }
};

}  // namespace platform
