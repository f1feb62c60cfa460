#include "pipeline.h"

#include <algorithm>

#include "methods.h"
#include "report.h"
#include "zip_format.h"

unsigned memory_units(const PlannedPart& part) {
  if (part.encoder != Encoder::kZopfli) return part.level >= 10 ? 8 : 3;
  return part_history(part.encoder, part.offset) + part.length <= (160u << 10) ? 7 : 14;
}

unsigned job_units(const Job& job) {
  constexpr uint64_t kUnit = kMemoryUnit;
  uint64_t bytes = 0;
  switch (job.kind) {
    case JobKind::kDeflatePart: return memory_units(job);
    case JobKind::kBzip2: bytes = kBzip2EncoderMemory + 2 * job.length; break;
    case JobKind::kLzma: bytes = lzma_encoder_memory(job.length) + 2 * job.length; break;
  }
  return static_cast<unsigned>(std::min<uint64_t>(kMemoryUnits, (bytes + kUnit - 1) / kUnit));
}

PartPipeline::PartPipeline(const std::vector<InputFile>& files, const std::vector<Job>& jobs, unsigned threads,
                           std::optional<std::chrono::steady_clock::time_point> deadline, double speed)
    : files_(files), jobs_(jobs), window_(threads + 2), deadline_(deadline), speed_(speed),
      results_(jobs.size()) {
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

PartPipeline::~PartPipeline() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  for (std::thread& t : workers_) t.join();
}

JobResult PartPipeline::take(size_t index) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return results_[index].has_value(); });
  JobResult result = std::move(*results_[index]);
  results_[index].reset();
  taken_ = index + 1;
  in_flight_ -= jobs_[index].length;
  changed_.notify_all();
  return result;
}

unsigned PartPipeline::peak_units() {
  std::lock_guard<std::mutex> lock(mutex_);
  return peak_units_;
}

void PartPipeline::work() {
  // Zopfli's state lives only while it packs a part, and so does
  // libdeflate's compressor: a thread waiting for memory holds none.
  for (;;) {
    size_t index;
    unsigned units;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] {
        return stop_ || next_ >= jobs_.size() ||
               ((next_ < taken_ + window_ || in_flight_ + jobs_[next_].length <= kInFlightBytes) &&
                units_ + job_units(jobs_[next_]) <= kMemoryUnits);
      });
      if (stop_ || next_ >= jobs_.size()) return;
      index = next_++;
      units = job_units(jobs_[index]);
      units_ += units;
      peak_units_ = std::max(peak_units_, units_);
      in_flight_ += jobs_[index].length;
    }
    Job job = jobs_[index];
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    auto ends_late = [&](double seconds) {
      return deadline_ && now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(seconds)) > *deadline_;
    };
    JobResult result;
    if (job.kind != JobKind::kDeflatePart) {
      if (ends_late(job.seconds)) {
        result.skipped = true;  // the entry does without it
      } else {
        result = run_whole(job);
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
    results_[index] = std::move(result);
    changed_.notify_all();
  }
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

// A bzip2 or LZMA stream of a whole file.
JobResult PartPipeline::run_whole(const Job& job) {
  JobResult result;
  const InputFile& file = files_[job.file];
  std::string data;
  if (platform::Status read = read_input(file, 0, job.length, &data); !read) {
    result.status = platform::Status::error(shown(file.found.path) + ": " + read.reason);
    return result;
  }
  if (data.size() != file.size || crc32_update(0, data) != file.crc) {
    result.status = platform::Status::error(shown(file.found.path) + ": changed while being packed");
    return result;
  }
  const bool made = job.kind == JobKind::kBzip2 ? bzip2_compress(data, &result.whole)
                                                : lzma_compress(data, &result.whole);
  if (!made) {
    result.status = platform::Status::error(shown(file.found.path) + (job.kind == JobKind::kBzip2 ? ": bzip2 failed" : ": LZMA failed"));
    return result;
  }
  result.crc = file.crc;
  return result;
}
