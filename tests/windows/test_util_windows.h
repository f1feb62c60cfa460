// Test helpers of the Windows build only.
#pragma once

#include <string>
#include <vector>

#include "test_util.h"

// A path the build knows (a Linux path when cross-compiled) as Windows
// programs name it: under Wine the Linux root is drive Z:.
std::string drive_path(const std::string& build_path);

// The arguments as one command line: blanks quoted, a double quote as \".
std::string windows_command_line(const std::vector<std::string>& args);

// Runs the program with the command line as given, in the folder, without
// a console, with standard output captured.
RunOutput run_command_line_in(const std::string& folder, const std::string& program,
                              const std::string& command_line, const std::vector<std::string>& env = {});
