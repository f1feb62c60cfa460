// The program entry: one run serves one host call.
#pragma once

#include <string>
#include <vector>

#include "variants/build_variant.h"

// Serves one host call. args[0] is the program path; the rest are the
// arguments after the carriage-return split. Returns the exit status.
//
//   args after 0   counter  user words  action
//   0 or 1         any                  banner on the console
//   < host_args    any                  nothing
//   host_args+W    < 0      any         nothing
//                  0        0 or >= 3   usage message
//                  0        1: "K"      kill command
//                  0        1: other    missing-name message
//                  0        2           create command
//                  > 0      0 or 1      follow-up reply
//                  > 0      >= 2        follow-up re-prompt
int run_host_call(const BuildVariant& variant, const std::vector<std::string>& args);

// The process entry of both programs: splits what Linux left unsplit, serves
// the call, and ends the run in this one place.
int zfx_main(const BuildVariant& variant, int argc, char** argv);
