#include "create.h"

#include <algorithm>
#include <iterator>
#include <optional>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "archive_check.h"
#include "entry_writer.h"
#include "platform/archiver.h"
#include "platform/files.h"
#include "report.h"

std::vector<Job> plan_jobs(const std::vector<InputFile>& files, const MethodSet& methods, TimeBudget* budget) {
  // The parts depend on the input, the options, the budget, the cores and
  // the speed figure; without a budget on the input alone.
  std::vector<uint64_t> sizes;
  std::vector<bool> plain;
  for (const InputFile& file : files) {
    sizes.push_back(file.size);
    plain.push_back(file.plain);
  }
  // Which files get LZMA and bzip2 tried, and LZMA how hard. Without a
  // budget every file, whatever its size, LZMA at its best. Under one, their
  // time comes first (they save far more per second than a stronger deflate
  // parse), up to kWholeShare of the budget: LZMA (which saves the most) for
  // the files where a cheap trial on the file's first bytes favours it, in
  // the plan's order (small files first, those whose bytes look random
  // last). The strongest of its presets that all of them can have goes to
  // all, and the next stronger one to the files served first as far as the
  // rest of the share goes (a file it cannot pay for passed by, not the
  // end of it): a faster LZMA saves far more than deflate alone,
  // and a file given up costs most. When even the fastest cannot go to all,
  // the files served first get it. Then bzip2 the same way with what is left
  // of that share. Deflate's plan fills the rest of the budget.
  std::vector<bool> lzma(files.size(), false), bzip2(files.size(), false);
  std::vector<int> lzma_preset(files.size(), kLzmaBest);
  {
    double room = kWholeShare * (budget->seconds - fixed_seconds(sizes, plain, budget->speed));
    double spent = 0;
    const std::vector<size_t> order = plan_order(sizes, plain);
    // The wall seconds of a file's stream: as many at once as the memory
    // units let run beside each other, and its entry's read-back check on
    // the writer's thread beside the workers, a share of each core (one per
    // file: bzip2's is counted where LZMA does not run, as LZMA's stream is
    // nearly always the smaller).
    auto stream_seconds = [&](size_t f, JobKind kind, int preset) {
      Job probe{};
      probe.kind = kind;
      probe.level = preset;
      probe.length = static_cast<size_t>(files[f].size);
      const unsigned side_by_side =
          std::max(1u, std::min(budget->threads, kMemoryUnits / std::max(1u, job_units(probe))));
      const double cost = kind == JobKind::kLzma ? lzma_cost(files[f].size, preset) : kBzip2Cost;
      const double check = kind == JobKind::kLzma ? kLzmaCheckCost : lzma[f] ? 0 : kBzip2CheckCost;
      const double size = static_cast<double>(files[f].size);
      return ((size * cost + kStreamStartCost) / side_by_side + kStreamWriteCost +
              size * check / std::max(1u, budget->threads)) /
             (budget->speed * 1e6);
    };
    if (methods.lzma) {
      std::vector<size_t> worth;  // in the plan's order
      for (size_t f : order)
        if (budget->seconds <= 0 || files[f].lzma_worth) worth.push_back(f);
      if (budget->seconds <= 0) {
        for (size_t f : worth) lzma[f] = true;
      } else {
        constexpr int kCount = static_cast<int>(std::size(kLzmaPresets));
        auto all_at = [&](int preset) {
          double sum = 0;
          for (size_t f : worth) sum += stream_seconds(f, JobKind::kLzma, preset);
          return sum;
        };
        int weak = -1;  // the strongest preset all can have, if any
        while (weak + 1 < kCount && all_at(kLzmaPresets[weak + 1]) <= room) ++weak;
        if (weak >= 0) {
          for (size_t f : worth) {
            lzma[f] = true;
            lzma_preset[f] = kLzmaPresets[weak];
          }
          spent = all_at(kLzmaPresets[weak]);
          room -= spent;
        }
        if (weak + 1 < kCount) {
          // The next stronger preset for the files served first.
          const int stronger = kLzmaPresets[weak + 1];
          for (size_t f : worth) {
            const double more = stream_seconds(f, JobKind::kLzma, stronger) -
                                (weak >= 0 ? stream_seconds(f, JobKind::kLzma, kLzmaPresets[weak]) : 0);
            if (more > room) continue;
            room -= more;
            spent += more;
            lzma[f] = true;
            lzma_preset[f] = stronger;
          }
        }
      }
    }
    if (methods.bzip2) {
      for (size_t f : order) {
        if (budget->seconds > 0) {
          // The cheap trial first: a file it does not favour costs nothing.
          if (!files[f].bzip2_worth) continue;
          const double seconds = stream_seconds(f, JobKind::kBzip2, kLzmaBest);
          if (seconds > room) break;
          room -= seconds;
          spent += seconds;
        }
        bzip2[f] = true;
      }
    }
    if (budget->seconds > 0 && spent > 0) budget->seconds = std::max(budget->seconds - spent, 1e-6);
  }
  // Under a budget, a file that gets LZMA, which nearly always wins where
  // it is tried, has its deflate parts on standby from kStandbyFloor bytes
  // on (at level 6, run only if its LZMA stream is left out: on such files
  // deflate's stream was smaller than LZMA's on none of the sets tried),
  // and below gets deflate's stronger efforts last, as files of random
  // bytes do: the time goes where deflate's bytes are kept.
  std::vector<bool> deflate_last = plain, standby(files.size(), false);
  std::vector<uint64_t> deflate_sizes = sizes;  // of the parts the plan counts
  if (budget->seconds > 0) {
    for (size_t f = 0; f < files.size(); ++f) {
      deflate_last[f] = plain[f] || lzma[f];
      standby[f] = lzma[f] && !plain[f] && sizes[f] >= kStandbyFloor;
      if (standby[f]) deflate_sizes[f] = 0;
    }
  }
  // The deflate plan serves the files with LZMA as it serves files of
  // random bytes, and counts their time so too, which is less than theirs:
  // where their time as it is would pass the budget, the plan is made for
  // the largest shorter budget whose parts fit it. The files on standby
  // are still read, checked and written: their bytes' share of that comes
  // off its budget.
  TimeBudget deflate_budget = *budget;
  if (budget->seconds > 0)
    deflate_budget.seconds =
        std::max(budget->seconds - (fixed_seconds(sizes, plain, budget->speed) -
                                    fixed_seconds(deflate_sizes, plain, budget->speed)),
                 1e-6);
  std::vector<PlannedPart> parts = plan_parts(deflate_sizes, deflate_last, deflate_budget);
  if (budget->seconds > 0 && deflate_last != plain) {
    auto seconds_of = [&](const std::vector<PlannedPart>& planned) {
      return planned_seconds(planned, deflate_sizes, plain, deflate_budget);
    };
    if (seconds_of(parts) > deflate_budget.seconds) {
      TimeBudget shorter = deflate_budget;
      double fits = 0, passes = deflate_budget.seconds;
      for (int step = 0; step < 24; ++step) {
        shorter.seconds = (fits + passes) / 2;
        (seconds_of(plan_parts(deflate_sizes, deflate_last, shorter)) <= deflate_budget.seconds ? fits : passes) =
            shorter.seconds;
      }
      shorter.seconds = std::max(fits, 1e-6);
      parts = plan_parts(deflate_sizes, deflate_last, shorter);
    }
  }
  std::vector<Job> jobs;
  size_t next_part = 0;  // the parts come in the files' order
  for (size_t f = 0; f < files.size(); ++f) {
    // A file's bzip2 and LZMA jobs come before its first part; LZMA, the
    // slowest, first: it starts while others take the parts.
    const uint64_t size = sizes[f];
    const PlannedPart whole{f, 0, static_cast<size_t>(size), true, Encoder::kLibdeflate, {}, 6};
    auto seconds = [&](double cost) {
      return (static_cast<double>(size) * cost + kStreamStartCost) / (budget->speed * 1e6);
    };
    if (size > 0 && lzma[f]) {
      PlannedPart at = whole;
      at.level = lzma_preset[f];
      jobs.push_back({at, JobKind::kLzma, seconds(lzma_cost(size, at.level))});
    }
    if (size > 0 && bzip2[f]) jobs.push_back({whole, JobKind::kBzip2, seconds(kBzip2Cost)});
    for (; next_part < parts.size() && parts[next_part].file == f; ++next_part) {
      const PlannedPart& part = parts[next_part];
      jobs.push_back({part, JobKind::kDeflatePart, part_seconds(part, size, plain[f], budget->speed)});
    }
    if (standby[f]) {
      const uint64_t grid = part_size(Encoder::kLibdeflate);
      for (uint64_t offset = 0; offset < size; offset += grid) {
        const uint64_t end = std::min(size, offset + grid);
        const PlannedPart part{f, offset, static_cast<size_t>(end - offset), end == size, Encoder::kLibdeflate,
                               {}, 6};
        Job job{part, JobKind::kDeflatePart, part_seconds(part, size, plain[f], budget->speed)};
        job.standby = true;
        jobs.push_back(job);
      }
    }
  }
  return jobs;
}

platform::Status create_archive(const CreateRequest& request, const std::string& password,
                                const std::function<void(size_t index, size_t count, const ZipEntry& entry)>& entry_written,
                                CreateSummary* summary) {
  using platform::Status;
  const std::string& archive_file = request.archive_file;
  auto archive_failed = [&](const std::string& why) { return Status::error(shown(archive_file) + ": " + why); };
  auto archive_system_path = platform::resolve_for_create(archive_file);
  if (!archive_system_path) return archive_failed("the folder does not exist");
  std::vector<InputFile> files;
  for (const platform::FoundFile& found : platform::find_ordinary_files(request.target)) {
    if (found.path == *archive_system_path) continue;  // never the archive being replaced
    files.push_back({found, 0, 0, 0, std::nullopt});
  }
  if (files.empty()) return Status::error(shown(request.target) + ": no matching file");
  if (files.size() > 0xFFFF) return Status::error(shown(request.target) + ": more than 65535 files");

  // First pass: sizes and CRCs, which the local headers carry before the data.
  const bool trials = request.budget_seconds > 0 && (request.methods.bzip2 || request.methods.lzma);
  uint64_t total = 0;
  for (InputFile& file : files) {
    if (Status read = read_input_file(&file, trials, request.methods); !read) return read;
    total += file.size;
  }

  const unsigned cores = platform::processor_count();
  const unsigned usable = std::max(
      1u, std::min(cores, request.methods.bzip2 || request.methods.lzma ? kMaxStreamThreads : kMaxThreads));
  TimeBudget budget;
  budget.seconds = request.budget_seconds;
  budget.threads = usable;
  if (budget.seconds > 0) budget.speed = request.speed > 0 ? request.speed : measure_speed();
  const std::vector<Job> jobs = plan_jobs(files, request.methods, &budget);
  std::vector<size_t> first_job(files.size() + 1);  // an empty file has no job
  for (size_t f = 0, j = 0; f <= files.size(); ++f) {
    while (j < jobs.size() && jobs[j].file < f) ++j;
    first_job[f] = j;
  }
  const unsigned threads =
      std::max(1u, std::min(usable, static_cast<unsigned>(std::max<size_t>(1, jobs.size()))));

  platform::AtomicFile out;
  if (Status opened = out.open(*archive_system_path); !opened) return archive_failed(opened.reason);
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 256 << 10);  // a fixed threshold: large blocks are freed to the system
  // A few heaps shared by all the threads: each thread's own heap keeps the
  // small blocks it freed, and with 15 threads the peak passed 120 MiB
  // (some 120 MB on 200 MB of files, 92 MB with 4 heaps, for 3 % more time).
  mallopt(M_ARENA_MAX, 4);
#endif
  // The plan is kept while each part would end within the budget and a
  // little more (a busy machine's planned parts run somewhat late); a part
  // that would end later goes a faster way.
  std::optional<std::chrono::steady_clock::time_point> deadline, budget_end;
  if (request.budget_seconds > 0) {
    auto after = [&](double seconds) {
      return request.started +
             std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    };
    deadline = after(request.budget_seconds * (1 + kLateShare));
    budget_end = after(request.budget_seconds);
  }
  PartPipeline pipeline(files, jobs, threads, deadline, budget.speed, budget_end);
  std::vector<ZipEntry> entries;
  for (size_t f = 0; f < files.size(); ++f) {
    if (out.position() > 0xFFFFFFFFull) return archive_failed("archive would pass 4 GiB");
    ZipEntry entry;
    if (Status written = write_entry(files[f], jobs, first_job[f], first_job[f + 1], password, &pipeline, &out,
                                     shown(archive_file), &entry);
        !written)
      return written;
    // Read back as a reader would, while the workers go on with the next
    // parts: what does not inflate to the file is never handed out.
    if (request.check_entries) {
      const Status read_back = check_entry(
          [&out](uint64_t offset, size_t length, std::string* bytes) { return out.read_at(offset, length, bytes); },
          entry, password);
      if (!read_back) return archive_failed(shown(entry.name) + " does not read back: " + read_back.reason);
    }
    entry_written(f, files.size(), entry);
    entries.push_back(entry);
  }

  const uint64_t directory_offset = out.position();
  std::string directory;
  for (const ZipEntry& entry : entries) directory += central_entry(entry);
  if (directory_offset + directory.size() > 0xFFFFFFFFull) return archive_failed("archive would pass 4 GiB");
  directory += end_of_central_directory(static_cast<uint16_t>(entries.size()),
                                        static_cast<uint32_t>(directory.size()),
                                        static_cast<uint32_t>(directory_offset));
  if (Status written = out.write(directory); !written) return archive_failed(written.reason);
  std::string written;
  if (Status read = out.read_at(directory_offset, directory.size(), &written); !read)
    return archive_failed(read.reason);
  if (written != directory) return archive_failed("the central directory does not read back");
  if (Status committed = out.commit(); !committed) return archive_failed(committed.reason);
  summary->files = files.size();
  summary->input_bytes = total;
  summary->archive_bytes = out.position();
  return {};
}
