#include "inputs.h"

#include <algorithm>
#include <cmath>

#include "platform/archiver.h"
#include "report.h"
#include "zip_format.h"

bool looks_random(const std::vector<uint64_t>& counts, uint64_t size) {
  if (size < 4096) return false;
  double bits = 0;
  for (uint64_t n : counts) {
    if (n == 0) continue;
    const double p = static_cast<double>(n) / static_cast<double>(size);
    bits -= p * std::log2(p);
  }
  return bits > 7.9;
}

bool looks_like_text(const std::vector<uint64_t>& counts, uint64_t size) {
  uint64_t text = counts['\t'] + counts['\n'] + counts['\r'];
  for (int c = 0x20; c < 0x7F; ++c) text += counts[c];
  return size > 0 && text * 100 >= size * 95;
}

platform::Status read_input_file(InputFile* file, bool trials, const MethodSet& methods) {
  auto failed = [file](const std::string& why) {
    return platform::Status::error(shown(file->found.path) + ": " + why);
  };
  platform::FileInfo info;
  if (platform::Status found = platform::file_info(file->found.path, &info); !found) return failed(found.reason);
  if (info.size >= 0xFFFFFFFFull) return failed("4 GiB or more, too large");
  file->modified = info.modified;
  // Read to its end: a file of /proc reports no size, one of /sys a page.
  // What the reported size leaves out is kept while it is small.
  std::string block, kept, sample;
  std::vector<uint64_t> counts(256, 0);
  bool keeping = true;
  uint64_t done = 0;
  for (bool more = true; more; done += block.size()) {
    // A block of what the file is said to hold and a byte more, so that a
    // file read whole is known to end there without a further read; a
    // read that comes back short has reached the end.
    const uint64_t told = info.size > done ? info.size - done : 0;
    const size_t asked = static_cast<size_t>(std::clamp<uint64_t>(told + 1, kSmallReadBlock, kReadBlock));
    if (platform::Status read = platform::read_range(file->found.path, done, asked, &block); !read)
      return failed(read.reason);
    if (block.empty()) break;
    more = block.size() == asked;
    file->crc = crc32_update(file->crc, block);
    for (char c : block) ++counts[static_cast<unsigned char>(c)];
    if (trials && sample.size() < kTrialBytes) sample.append(block, 0, kTrialBytes - sample.size());
    if (done + block.size() >= 0xFFFFFFFFull) return failed("4 GiB or more, too large");
    keeping = keeping && kept.size() + block.size() <= kMaxKeptFile;
    if (keeping) kept += block;
    else std::string().swap(kept);
  }
  if (done != info.size) {
    // A file that changes length while it is read, or a large one whose
    // length is not told, cannot be packed as it is. Which one it was the
    // system tells again: a file whose size it does not know (of /proc or
    // /sys) still has the size it had.
    if (!keeping) {
      platform::FileInfo again;
      if (platform::file_info(file->found.path, &again) && again.size == info.size)
        return failed("its size is not told (the system says " + std::to_string(info.size) +
                      " bytes), and over 4 MiB it cannot be packed as read");
      return failed("changed while being packed");
    }
    file->kept = std::move(kept);
  }
  file->size = done;
  file->plain = looks_random(counts, done);
  if (trials && done > kTrialFloor) {
    const MethodTrial trial = trial_methods(sample, methods, file->plain);
    file->lzma_worth = trial.lzma;
    file->bzip2_worth = trial.bzip2;
  } else if (trials) {
    // A small file's own run costs little more than a trial would: LZMA
    // tried unless its bytes look random, bzip2 on text only (on programs
    // and images LZMA or deflate beat it); neither on the smallest files.
    file->lzma_worth = !file->plain && done >= kStreamFloor;
    file->bzip2_worth = file->lzma_worth && looks_like_text(counts, done);
  }
  return {};
}

platform::Status read_input(const InputFile& file, uint64_t offset, size_t length, std::string* out) {
  if (!file.kept) return platform::read_range(file.found.path, offset, length, out);
  *out = offset < file.kept->size() ? file.kept->substr(offset, length) : std::string();
  return {};
}
