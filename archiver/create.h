// One archive made from start to end: the files found and read, the work
// planned within the time budget, the entries packed, written and read
// back, the central directory written and the archive renamed into place.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "deflate_parts.h"
#include "inputs.h"
#include "methods.h"
#include "pipeline.h"
#include "platform/status.h"
#include "zip_format.h"

// Threads that pack at once, at most: as many as the memory bound lets
// run side by side (16 parts at libdeflate's faster levels; zopfli's and
// level 12's parts fewer, see pipeline.h). A machine with fewer cores uses
// them all.
constexpr unsigned kMaxThreads = 16;
// With bzip2 or LZMA allowed, at most 6: measured on 214 MB of documents,
// programs and libraries with all three methods and no budget, the peak
// grows by some 10 MB a thread beyond what the memory units count (64 MB on
// one thread, 80 on two, 94 on four, 115 on six; 123 to 134 MB on eight).
constexpr unsigned kMaxStreamThreads = 6;

// The share of a budget that bzip2 and LZMA may take.
constexpr double kWholeShare = 0.95;
// Under a budget, a file of this size or more that gets LZMA has its
// deflate parts on standby (see plan_jobs): below it, deflate's stream is
// the smaller one now and then (on files of a few KB, LZMA's header and
// start cost more than deflate's).
constexpr uint64_t kStandbyFloor = 16u << 10;
// How far past its budget a run may go before its parts go a faster way.
constexpr double kLateShare = 0.12;

struct CreateRequest {
  std::string archive_file;  // the archive's name as given, ".ZIP" added
  std::string target;        // a file name or DOS wildcard pattern
  MethodSet methods;
  double budget_seconds = 0;  // 0: no limit
  double speed = 0;           // the speed figure; 0: measured (under a budget)
  // When the run began: the budget's deadline counts from here.
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  // Each entry read back before the next (off only for the benchmark's
  // measure of the check's cost).
  bool check_entries = true;
};

struct CreateSummary {
  size_t files = 0;
  uint64_t input_bytes = 0;
  uint64_t archive_bytes = 0;
};

// The jobs of a set of files read by read_input_file, in order: under the
// budget (seconds 0: no limit), which files get LZMA and bzip2 tried, and
// LZMA at which preset (an LZMA job's level: one of kLzmaPresets), then the
// deflate parts of the plan, a file's bzip2 and LZMA jobs before its first
// part. The time given to bzip2 and LZMA is taken off
// budget->seconds.
std::vector<Job> plan_jobs(const std::vector<InputFile>& files, const MethodSet& methods, TimeBudget* budget);

// Makes request.archive_file, protected with `password`, holding every
// ordinary file that request.target matches; `entry_written` is called with
// each entry once it is written (and checked), in order, with its index and
// the number of entries. A failure's reason
// is the line that tells why (the archive is then not made), else *summary
// tells what was made.
platform::Status create_archive(const CreateRequest& request, const std::string& password,
                                const std::function<void(size_t index, size_t count, const ZipEntry& entry)>& entry_written,
                                CreateSummary* summary);
