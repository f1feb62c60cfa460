// The working folder's turn. Two dialogues may share one working folder
// (two BBS ports, a BBS and a rehearsal): each command that reads, replaces
// or deletes the record takes the folder's lock first, and a create keeps it
// from its check of the earlier archive through the archiver's run to its
// record, so that of creates that overlap one alone is pending at a time.
#pragma once

#include <chrono>

#include "platform/files.h"

// How long a command waits for another dialogue's turn to end: the whole BBS
// stands still while ZFX runs, so a create whose archiver takes longer makes
// the others refuse, naming the archive in preparation.
constexpr std::chrono::milliseconds kTurnWait{5000};

// Takes the turn, waiting at most kTurnWait. False when it cannot be had;
// the reason is printed then (the archive in preparation, when another
// create holds the turn). Once held, what a create killed before its record
// was written left is taken back: the archive its note names, unless the
// record names it.
bool take_folder_turn(platform::FolderLock* turn);

// Empties the turn's note, before the turn goes with its lock.
void end_folder_turn(platform::FolderLock* turn);
