#include "pipeline.h"

#include <algorithm>
#include <iterator>

#include "methods.h"
#include "report.h"
#include "zip_format.h"

unsigned memory_units(const PlannedPart& part) {
  const bool small = part_history(part.encoder, part.offset) + part.length <= (160u << 10);
  if (part.encoder != Encoder::kZopfli) return part.level >= 10 ? (small ? 7 : 8) : 3;
  return small ? 7 : 14;
}

namespace {

// The memory units of a stream started ahead of its turn: its channel holds
// the file.
unsigned early_units(const Job& job) {
  const uint64_t wider = job.length > kChannelBytes ? job.length - kChannelBytes : 0;
  return job_units(job) + static_cast<unsigned>((wider + kMemoryUnit - 1) / kMemoryUnit);
}

}  // namespace

StreamMethod stream_method(JobKind kind) {
  return kind == JobKind::kBzip2 ? StreamMethod::kBzip2 : StreamMethod::kLzma;
}

unsigned job_units(const Job& job) {
  constexpr uint64_t kUnit = kMemoryUnit;
  if (job.kind == JobKind::kDeflatePart) return memory_units(job);
  const uint64_t bytes = stream_job_memory(stream_method(job.kind), job.length, job.level);
  return static_cast<unsigned>(std::min<uint64_t>(kMemoryUnits, (bytes + kUnit - 1) / kUnit));
}

uint64_t held_bytes(const Job& job) {
  return job.kind == JobKind::kDeflatePart ? job.length : std::min<uint64_t>(job.length, kStreamChunk);
}

PartPipeline::PartPipeline(const std::vector<InputFile>& files, const std::vector<Job>& jobs, unsigned threads,
                           std::optional<std::chrono::steady_clock::time_point> deadline, double speed,
                           std::optional<std::chrono::steady_clock::time_point> budget_end)
    : files_(files), jobs_(jobs), window_(std::min(threads, kWindowThreads) + 2), deadline_(deadline), speed_(speed),
      budget_end_(budget_end), began_(std::chrono::steady_clock::now()), results_(jobs.size()),
      channels_(jobs.size()), lzma_runs_(files.size(), false), started_(jobs.size(), false), threads_(threads) {
  for (const Job& job : jobs)
    if (!job.standby) planned_total_ += job.seconds;
  for (size_t j = 0; j < jobs.size(); ++j)
    if (jobs[j].kind != JobKind::kDeflatePart) channels_[j] = std::make_unique<StreamChannel>();
  if (budget_end_ && threads > 1) {
    const double budget = std::chrono::duration<double>(*budget_end_ - began_).count();
    for (size_t j = 0; j < jobs.size(); ++j)
      if (jobs[j].kind != JobKind::kDeflatePart && jobs[j].length <= kEarlyMostBytes &&
          jobs[j].seconds >= kEarlyShare * budget)
        early_.push_back(j);
    std::stable_sort(early_.begin(), early_.end(),
                     [&](size_t a, size_t b) { return jobs[a].seconds > jobs[b].seconds; });
    for (const Job& job : jobs) room_units_ = std::max(room_units_, job_units(job));
  }
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

PartPipeline::~PartPipeline() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  // A worker waiting for the writer to take its stream's chunks gives up.
  for (auto& channel : channels_)
    if (channel) channel->abandon();
  changed_.notify_all();
  for (std::thread& t : workers_) t.join();
}

JobResult PartPipeline::take(size_t index) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return results_[index].has_value(); });
  JobResult result = std::move(*results_[index]);
  results_[index].reset();
  taken_ = index + 1;
  if (!passed_over(jobs_[index])) in_flight_ -= held_bytes(jobs_[index]);  // one passed over never was
  changed_.notify_all();
  return result;
}

unsigned PartPipeline::peak_units() {
  std::lock_guard<std::mutex> lock(mutex_);
  return peak_units_;
}

unsigned PartPipeline::started_early() {
  std::lock_guard<std::mutex> lock(mutex_);
  return started_early_;
}

void PartPipeline::work() {
  // Zopfli's state lives only while it packs a part, and so does
  // libdeflate's compressor: a thread waiting for memory holds none.
  for (;;) {
    size_t index;
    unsigned units;
    Job job;
    std::chrono::steady_clock::time_point now;
    double saving = 0;  // the wall seconds its pace saves, until it is done
    bool is_early = false;
    auto ends_late = [&](double seconds) {
      return deadline_ && now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(seconds)) > *deadline_;
    };
    {
      std::unique_lock<std::mutex> lock(mutex_);
      size_t early = kNoJob;
      changed_.wait(lock, [&] {
        early = kNoJob;
        if (stop_ || next_ >= jobs_.size() || started_[next_] || passed_over(jobs_[next_])) return true;
        early = early_job();
        return early != kNoJob ||
               ((next_ < taken_ + window_ || in_flight_ + held_bytes(jobs_[next_]) <= kInFlightBytes) &&
                units_ + job_units(jobs_[next_]) <= kMemoryUnits);
      });
      if (stop_ || next_ >= jobs_.size()) return;
      if (started_[next_]) {  // started ahead of its turn (so no early job was looked for)
        ++next_;
        continue;
      }
      is_early = early != kNoJob;
      index = is_early ? early : next_++;
      started_[index] = true;
      job = jobs_[index];
      if (passed_over(job)) {
        JobResult passed;
        passed.skipped = true;
        results_[index] = std::move(passed);
        changed_.notify_all();
        continue;
      }
      units = is_early ? early_units(job) : job_units(job);
      units_ += units;
      if (is_early) {
        ++early_running_;
        ++started_early_;
        early_units_ += units;
        channels_[index]->widen(job.length);
      }
      peak_units_ = std::max(peak_units_, units_);
      in_flight_ += held_bytes(job);
      now = std::chrono::steady_clock::now();
      if (job.kind == JobKind::kDeflatePart && !job.standby) saving = keep_pace(&job, units, now);
      // An LZMA stream that would end late goes at the strongest faster
      // preset that ends in time (which takes no more memory than the
      // planned); only one that none lets end in time is left out, and
      // then its file's standby parts run. Decided here, before any of
      // them is taken.
      if (job.kind == JobKind::kLzma) {
        if (ends_late(job.seconds)) {
          const uint64_t size = files_[job.file].size;
          for (auto at = std::rbegin(kLzmaPresets); at != std::rend(kLzmaPresets); ++at) {
            const int preset = *at;
            const double seconds = static_cast<double>(size) * lzma_cost(size, preset) / (speed_ * 1e6);
            if (lzma_cost(size, preset) < lzma_cost(size, job.level) && !ends_late(seconds)) {
              job.level = preset;
              job.seconds = seconds;
              break;
            }
          }
        }
        lzma_runs_[job.file] = !ends_late(job.seconds);
        // A worker waiting for memory for the next job, a standby part of
        // this file, may now pass it over.
        if (lzma_runs_[job.file]) changed_.notify_all();
      }
      if (job.standby) planned_total_ += jobs_[index].seconds;  // not in the plan's pace: now it is
      planned_started_ += jobs_[index].seconds;
    }
    JobResult result;
    if (job.kind != JobKind::kDeflatePart) {
      if (ends_late(job.seconds)) {
        channels_[index]->close();
        result.skipped = true;  // the entry does without it
      } else {
        result = run_whole(job, channels_[index].get());
      }
    } else {
      if (ends_late(job.seconds)) {
        // The strongest faster level that ends in time and fits in the
        // memory units the part holds; level 6 when none does.
        for (int level : {12, 9, 6}) {
          PlannedPart faster = job;
          faster.encoder = Encoder::kLibdeflate;
          faster.level = level;
          const InputFile& file = files_[job.file];
          if (level == 6 ||
              (memory_units(faster) <= units && !ends_late(part_seconds(faster, file.size, file.plain, speed_)))) {
            job.encoder = faster.encoder;
            job.level = level;
            break;
          }
        }
      }
      DeflateWorkspace workspace(job.encoder, job.zopfli, job.level);
      result = run(job, &workspace);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    units_ -= units;
    if (is_early) {
      --early_running_;
      early_units_ -= units;
    }
    saving_ -= saving;  // now in the pace itself
    results_[index] = std::move(result);
    changed_.notify_all();
  }
}

size_t PartPipeline::early_job() {
  while (early_next_ < early_.size() && started_[early_[early_next_]]) ++early_next_;
  if (early_next_ >= early_.size() || early_running_ + 1 >= threads_) return kNoJob;
  const size_t index = early_[early_next_];
  const unsigned units = early_units(jobs_[index]);
  // Should every stream started early wait for the writer, the job it
  // waits for must still find its units.
  if (early_units_ + units + room_units_ > kMemoryUnits || units_ + units > kMemoryUnits) return kNoJob;
  return index;
}

double PartPipeline::keep_pace(Job* job, unsigned units, std::chrono::steady_clock::time_point now) {
  if (!budget_end_ || planned_total_ <= 0) return 0;
  const double done = planned_started_ / planned_total_;
  if (done < 0.05) return 0;  // too little gone by to tell a pace
  const double gone = std::chrono::duration<double>(now - began_).count();
  const double left = std::chrono::duration<double>(*budget_end_ - now).count();
  // The rest at this pace, less what the weaker parts already started will
  // save once done; over what is left, the seconds lacking.
  const double needs = gone / done * (1 - done) - saving_;
  const double lacking = needs - std::max(left, 0.0) * (1 + kPaceSlack);
  if (lacking <= 0) return 0;
  // One step weaker (the next effort that fits the memory the part holds),
  // unless that saves far more than is lacking.
  const InputFile& file = files_[job->file];
  const double own = part_seconds(*job, file.size, file.plain, speed_);
  const double wall_per_planned = gone / std::max(planned_started_, 1e-9);
  const std::vector<PlanEffort>& efforts = plan_efforts();
  for (size_t e = efforts.size(); e-- > 0;) {
    PlannedPart weaker = *job;
    weaker.encoder = efforts[e].encoder;
    weaker.zopfli = efforts[e].zopfli;
    weaker.level = efforts[e].level;
    const double seconds = part_seconds(weaker, file.size, file.plain, speed_);
    if (seconds >= own) continue;  // not weaker
    if (e > 0 && memory_units(weaker) > units) continue;
    const double saves = (own - seconds) * (job->seconds / own) * wall_per_planned;
    if (saves > 4 * lacking) return 0;
    job->encoder = weaker.encoder;
    job->zopfli = weaker.zopfli;
    job->level = weaker.level;
    job->seconds *= seconds / own;
    saving_ += saves;
    return saves;
  }
  return 0;
}

JobResult PartPipeline::run(const Job& job, DeflateWorkspace* workspace) {
  JobResult result;
  const InputFile& file = files_[job.file];
  const size_t history = part_history(job.encoder, job.offset);
  std::string data;
  if (platform::Status read = read_input(file, job.offset - history, history + job.length, &data); !read) {
    result.status = platform::Status::error(shown(file.found.path) + ": " + read.reason);
    return result;
  }
  if (data.size() != history + job.length) {
    result.status = platform::Status::error(shown(file.found.path) + ": changed while being packed");
    return result;
  }
  result.crc = crc32_update(0, std::string_view(data).substr(history));
  if (!workspace->compress(data, history, job.final, &result.bits)) {
    result.status = platform::Status::error(shown(file.found.path) + ": deflate failed");
    return result;
  }
  return result;
}

// A bzip2 or LZMA stream of a file, into its channel.
JobResult PartPipeline::run_whole(const Job& job, StreamChannel* channel) {
  JobResult result;
  const InputFile& file = files_[job.file];
  const platform::Status made = make_stream(
      stream_method(job.kind), file.size, file.crc,
      [&file](uint64_t offset, size_t length, std::string* out) { return read_input(file, offset, length, out); },
      channel, job.level);
  if (!made) {
    result.status = platform::Status::error(shown(file.found.path) + ": " + made.reason);
    return result;
  }
  result.crc = file.crc;
  return result;
}
