// Helpers for tests that run the built programs in scratch folders.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "variants/build_variant.h"

// A fresh folder under the system's temporary folder, removed with all its
// content when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& bytes, int mode = 0644) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  void mkdir(const std::string& name) const;

 private:
  std::string path_;
};

// A test that runs in a fresh scratch folder as its working directory.
class InScratchDir : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::chdir(dir_.path().c_str()), 0); }
  void TearDown() override { ASSERT_EQ(::chdir("/"), 0); }
  ScratchDir dir_;
};

struct RunOutput {
  std::string out;    // standard output, bytes as written
  int status;         // exit status, or 128 + signal
  long peak_kib = 0;  // the largest resident size the program reached
};

// A program run by a test that takes longer is ended by SIGALRM (status 142).
constexpr unsigned kRunTimeLimitSeconds = 20;

// Runs the program in the folder with the arguments (argv[0] is the program
// path) and environment additions such as "PATH=...".
RunOutput run_program_in(const std::string& folder, const std::string& program,
                         const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {});

// The same, as the user (and group) of that number: a test run as root plays
// another local user or the BBS's own (Linux only).
RunOutput run_program_as(unsigned user, const std::string& folder, const std::string& program,
                         const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {});

// One of the two ZFX builds as a test sees it: its binary and table.
struct Build {
  const char* name;
  const char* binary;
  const BuildVariant* variant;
};
extern const Build kTstHost;
extern const Build kFbb;
extern const Build* const kBuilds[2];

// The argument list a host passes: callsign, counter, the FBB build's two
// further host arguments, then the user words.
inline std::vector<std::string> host_args(const Build& build, const std::string& caller,
                                          const std::string& counter,
                                          const std::vector<std::string>& words) {
  std::vector<std::string> args = {build.binary, caller, counter};
  if (build.variant->host_args == 4) {
    args.push_back("3584");
    args.push_back("17");
  }
  args.insert(args.end(), words.begin(), words.end());
  return args;
}

// The text with every line end as CR LF, as ZFX writes its messages.
std::string crlf(const std::string& text);

// Puts the OLDZIP stand-in (tests/fake_oldzip.cpp) into folder/bin and
// returns that folder, to be put first on PATH.
std::string write_fake_archiver(const ScratchDir& dir);

// The text in UTF-16 after the given byte-order mark (none: ""), low byte
// first or high byte first, as Windows editors save their "Unicode".
inline std::string utf16(const std::string& mark, const std::string& text, bool low_first) {
  std::string out = mark;
  for (char c : text) {
    out += low_first ? c : '\0';
    out += low_first ? '\0' : c;
  }
  return out;
}
