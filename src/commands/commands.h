// The three user commands. Each returns the exit status that ends the run.
#pragma once

#include <optional>
#include <string>

#include "files/settings.h"
#include "variants/build_variant.h"

// True when the caller callsign, cut to its leading run of ASCII letters and
// digits and upper-cased, equals one of the three sysop callsigns. An empty
// run, a run longer than nine characters, and empty sysop fields never match.
bool authorise_caller(const std::string& caller, const Settings& settings);

// Packs the target file (a name or wildcard pattern) into the password-
// protected archive named by the first word, logs and records it, and asks
// for the reply. argv0 is handed on to the archiver.
int run_create_command(const BuildVariant& variant, const std::string& caller,
                       std::string archive_word, std::string target_word,
                       const std::string& argv0);

// Answers the reply to the create prompt: no word hands the host the fetch
// command, F ends the dialogue, any other word asks again.
int run_follow_up_reply(const BuildVariant& variant,
                        std::optional<std::string> reply);

// Deletes the pending archive, its namesake in the working directory and the
// record.
int run_kill_command(const BuildVariant& variant, const std::string& caller);
