// The jobs of an archive and the worker threads that run them ahead of the
// writer, within a bound on memory.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "deflate_parts.h"
#include "inputs.h"
#include "stream_jobs.h"

// Peak memory stays under 120 MiB whatever the input's size and content
// and the number of cores: the jobs being run hold at most kMemoryUnits
// units of kMemoryUnit bytes. A zopfli part of up to 160 KB with its history
// takes 7, a larger one 14 (a 256 KB part, its 32 KB history and zopfli's
// state, which grows on random bytes), a libdeflate part at level 10 or more
// 8 (its compressor, a 2 MB part and room for its output; 7 for a part of up
// to 160 KB, so that a small zopfli part may go to level 12), one at a faster
// level 3 (a compressor of under 1 MB). So 3 large zopfli parts run at once,
// 7 small ones, 6 at level 12, 16 at a faster level: with room for a fourth
// large zopfli part the peak passed the bound (scripts/bench-oldzip prints
// the peak of each set and method). Beside the jobs, results wait for the
// writer (see PartPipeline), the writer holds one more part and the entry it
// checks whole; a bzip2 or LZMA stream goes to the archive as it comes (a
// chunk read, up to 2 MB in its channel, or its file's size for one
// started ahead of its turn, counted in its units). Zopfli's large arrays
// must go back to the system when freed, or each thread's heap would keep
// its own peak (see create_archive).
constexpr unsigned kMemoryUnits = 49;
constexpr uint64_t kMemoryUnit = (13u << 20) / 7;

// How far a run may fall behind its pace before its parts go a faster way.
constexpr double kPaceSlack = 0.04;

// Under a budget, a bzip2 or LZMA stream of a file of up to kEarlyMostBytes
// planned to take at least kEarlyShare of it starts ahead of its turn, the
// longest first, with a channel as large as the file (counted in its
// units): taken in the files' order, the largest files' streams started
// last and ran on alone past the end.
constexpr double kEarlyShare = 0.125;
constexpr uint64_t kEarlyMostBytes = 16u << 20;

// Parts read or compressed but not yet written: slow parts must not hold
// up the others, and memory must stay bounded.
constexpr size_t kInFlightBytes = 16u << 20;
// The threads the window of parts ahead of the writer is counted for: more
// threads pack many small parts at once, but no more large ones wait (with
// a window for 16 threads, 2 MB parts waiting took the peak past 120 MiB on
// 15 cores).
constexpr unsigned kWindowThreads = 8;

// The memory units a deflate part holds while it is compressed.
unsigned memory_units(const PlannedPart& part);

// An entry's jobs: its LZMA and bzip2 streams (each on one thread, a chunk
// at a time, handed to the writer as they come), then its deflate parts as
// the plan cuts them.
enum class JobKind { kDeflatePart, kBzip2, kLzma };

struct Job : PlannedPart {
  JobKind kind = JobKind::kDeflatePart;
  double seconds = 0;  // as planned, on one thread
  // A deflate part of a file that also has an LZMA job: run only when that
  // job is left out (see PartPipeline).
  bool standby = false;
};

StreamMethod stream_method(JobKind kind);

// The memory units a job holds while it runs: a deflate part as the plan
// tells; a bzip2 or LZMA job its encoder, a chunk of the file and its
// channel (see stream_job_memory), in units of kMemoryUnit, rounded up, at
// most kMemoryUnits (from a file of 4 MiB on: bzip2 7, LZMA 28).
unsigned job_units(const Job& job);

// The input bytes a job holds while it waits for the writer: a deflate part
// its result, of about its length; a stream job a chunk at most.
uint64_t held_bytes(const Job& job);

struct JobResult {
  platform::Status status;  // a failure's reason names the file
  DeflateBits bits;   // a deflate part (a stream job's bytes come through its channel)
  uint32_t crc = 0;   // of the bytes the job packed
  bool skipped = false;  // a bzip2 or LZMA job left out past the deadline, a standby part not needed
};

// Compresses the parts on worker threads, ahead of the writer, which takes
// them in order, by at most threads + 2 parts (threads counted up to
// kWindowThreads) or kInFlightBytes of input, whichever is more: memory
// stays bounded whatever the input's size and the cores.
class PartPipeline {
 public:
  // A job that would end past `deadline` (when given) if it started now
  // and took its planned time (at `speed`, the plan's speed figure) runs
  // faster: a deflate part at the strongest of libdeflate's levels 12, 9 and
  // 6 that would end in time (level 6 when none would), a bzip2 or LZMA job
  // not at all. The plan is kept as long as the run keeps to its budget; a
  // machine busier than its speed figure told gets a faster end, not a
  // longer freeze.
  //
  // With `budget_end` (the budget's own end, before the late share), the
  // run also keeps pace: while the work started so far, at the pace it
  // went, leaves the rest more time than is left (by more than kPaceSlack),
  // each deflate part that starts goes one effort weaker, unless that alone
  // would save far more than is lacking. A run on its plan changes nothing;
  // a slow one loses a little on many parts rather than much on its last.
  //
  // A standby part is passed over (skipped, at no cost) when its file's
  // LZMA job runs, and runs as any part when that job was left out: the
  // entry then still has deflate. Standby parts are not counted in the pace.
  //
  // With `budget_end` and more than one thread, the long streams (see
  // kEarlyShare) start first, on all threads but one, and only while the
  // memory units they hold leave room for any other job: a stream ahead of
  // the writer waits once its channel is full (its stream grew past its
  // file), and the jobs the writer waits for must still run.
  PartPipeline(const std::vector<InputFile>& files, const std::vector<Job>& jobs, unsigned threads,
               std::optional<std::chrono::steady_clock::time_point> deadline, double speed = 100,
               std::optional<std::chrono::steady_clock::time_point> budget_end = std::nullopt);
  ~PartPipeline();
  PartPipeline(const PartPipeline&) = delete;
  PartPipeline& operator=(const PartPipeline&) = delete;

  // The result of job `index`, once it is done; each job is taken once, in
  // order.
  JobResult take(size_t index);
  // The chunks of a bzip2 or LZMA job, for the writer to take before the
  // job's result.
  StreamChannel& channel(size_t index) { return *channels_[index]; }

  // The most memory units its running jobs held at once so far.
  unsigned peak_units();
  // The streams started ahead of their turn so far.
  unsigned started_early();

 private:
  void work();
  // Moves a deflate part that starts at `now` one effort weaker when the
  // run has fallen behind its pace (see the constructor); returns the wall
  // seconds that saves. Called with the mutex held.
  double keep_pace(Job* job, unsigned units, std::chrono::steady_clock::time_point now);
  JobResult run(const Job& job, DeflateWorkspace* workspace);
  JobResult run_whole(const Job& job, StreamChannel* channel);
  // A standby part whose file's LZMA job runs. Called with the mutex held.
  bool passed_over(const Job& job) const { return job.standby && lzma_runs_[job.file]; }
  // The long stream that may start now ahead of its turn, or kNoJob.
  // Called with the mutex held.
  static constexpr size_t kNoJob = SIZE_MAX;
  size_t early_job();

  const std::vector<InputFile>& files_;
  const std::vector<Job>& jobs_;
  const size_t window_;
  const std::optional<std::chrono::steady_clock::time_point> deadline_;
  const double speed_;
  const std::optional<std::chrono::steady_clock::time_point> budget_end_;
  const std::chrono::steady_clock::time_point began_;
  double planned_total_ = 0;    // the jobs' planned seconds
  double planned_started_ = 0;  // of the jobs started so far
  double saving_ = 0;           // wall seconds the weaker parts running will save
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::optional<JobResult>> results_;
  std::vector<std::unique_ptr<StreamChannel>> channels_;
  std::vector<std::thread> workers_;
  std::vector<bool> lzma_runs_;  // by file: its LZMA job was started
  std::vector<bool> started_;    // by job
  std::vector<size_t> early_;    // the long streams, the longest first
  size_t early_next_ = 0;        // the first of them maybe not started
  unsigned threads_ = 0, early_running_ = 0, early_units_ = 0, started_early_ = 0;
  unsigned room_units_ = 0;      // the most units any job holds in its turn
  size_t next_ = 0, taken_ = 0;
  unsigned units_ = 0;     // of the parts being compressed
  unsigned peak_units_ = 0;
  uint64_t in_flight_ = 0;  // input bytes of the parts started and not yet taken
  bool stop_ = false;
};
