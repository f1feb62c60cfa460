// oldzip [--methods LIST] [--budget SECONDS] ARCHIVE_PATH TARGET {-sPASSWORD | --password-fd N}
//
// Makes ARCHIVE_PATH.ZIP holding every ordinary file that TARGET (a name or
// DOS wildcard pattern) matches, each under its own name, compressed with
// the smallest of the allowed methods (deflate; bzip2 and LZMA where
// OLDZIP_METHODS or --methods allows them; stored when none is smaller) and
// protected with traditional PKWARE encryption. How hard it works is planned
// to end within a time budget (--budget or OLDZIP_BUDGET, 5 s by default):
// the program that waits for it, a BBS, stands still meanwhile. The archive is written
// beside its final name and renamed into place only when complete.
//
// Exit status: 0 the archive was made (or --help, --version); 1 it was not
// (one line says why); 2 wrong call (usage).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <tuple>
#include <vector>

#include <zlib.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "airtime/airtime.h"
#include "archive_check.h"
#include "deflate_parts.h"
#include "dos/ascii_case.h"
#include "methods.h"
#include "platform/archiver.h"
#include "platform/files.h"
#include "platform/native_path.h"
#include "platform/process.h"
#include "zip_format.h"

namespace {

constexpr size_t kReadBlock = 1u << 20;
// Peak memory stays under 120 MiB whatever the input's size and content and
// the number of cores. The parts being compressed hold at most 49 units of
// 13/7 MB (91 MB): a zopfli part of up to 160 KB with its history 7, a
// larger one 14 (a 256 KB part, its 32 KB history and up to 23 MB of state on
// random bytes, 18 MB on text), a libdeflate part at level 12 8 (its
// compressor, 9.0 MB, a 2 MB part and room for its output), one at a faster
// level 3 (a compressor of under 1 MB). So 3 large zopfli parts run at once,
// 7 small ones, 6 at level 12, 8 at a faster level.
// Results wait for the writer within threads + 2 parts or 16 MB of input;
// the writer holds one more and, checking an entry of up to 4 MiB whole, 8
// MB; bzip2 and LZMA streams of the entry being written wait whole; the
// program itself some 3 MB. Measured with all three methods on 24 MB of
// documents, 12 MB and 3.5 MB of random bytes and 3 MB of text: 126 MiB
// with 56 units (4 large zopfli parts at once), under 120 MiB with 49. Zopfli's large arrays go back to the system when
// freed (see main), or each thread's heap would keep its own peak.
constexpr unsigned kMemoryUnits = 49;
constexpr uint64_t kMemoryUnit = (13u << 20) / 7;
// Threads that pack at once, at most.
constexpr unsigned kMaxThreads = 8;
// Without --budget or OLDZIP_BUDGET: the BBS stands still while a create runs.
constexpr double kDefaultBudget = 5;
// The share of a budget that bzip2 and LZMA may take.
constexpr double kWholeShare = 0.8;
const char kBudgetForm[] = "(such as 5, 2.5, or 0 for no limit)";
unsigned memory_units(const PlannedPart& part) {
  if (part.encoder != Encoder::kZopfli) return part.level >= 10 ? 8 : 3;
  return part_history(part.encoder, part.offset) + part.length <= (160u << 10) ? 7 : 14;
}
// Parts read or compressed but not yet written: slow parts must not hold
// up the others, and memory must stay bounded.
constexpr size_t kInFlightBytes = 16u << 20;
// bzip2 and LZMA jobs each hold a whole file of up to 4 MiB, its result and
// their encoder (bzip2 7.6 MB, LZMA up to 49 MB for a 4 MiB file): they take
// their share of the same memory units as the deflate parts (see job_units).
constexpr uint64_t kBzip2EncoderMemory = 8u << 20;

void say(const std::string& line) {
  std::string out = line + "\r\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

int fail(const std::string& what) {
  say("oldzip: " + what);
  return 1;
}

// Every line costs airtime, so the report stays short whatever is packed:
// a name or path in a line takes at most this many characters, and only the
// first entries get a line of their own. With ZFX's two closing lines a
// whole create prints well under 2,000 bytes.
constexpr size_t kShownPath = 60;
constexpr size_t kShownEntryName = 48;
constexpr size_t kListedEntries = 10;

// A name as a message shows it. Lines go to a radio user's screen: a control
// byte (CR, LF, ESC ...) is shown escaped as \xHH, never sent; on Windows
// the other characters as the console's code page spells them ("?" for one
// it has not), elsewhere every byte outside ASCII as "?". A name longer than
// `width` loses its middle to "...", keeping its start and its end (the
// extension); an escape is never cut. `utf8` for a name as the archive
// stores it, else a system path.
std::string shown(std::string_view name, size_t width = kShownPath, bool utf8 = false) {
  std::string spelled;
  const bool code_page = platform::console_spelling(name, utf8, &spelled);
  if (code_page) name = spelled;
  std::vector<std::string> pieces;
  size_t length = 0;
  for (char c : name) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
      pieces.push_back(escaped);
    } else {
      pieces.push_back(std::string(1, b >= 0x80 && !code_page ? '?' : c));
    }
    length += pieces.back().size();
  }
  std::string out;
  if (length <= width) {
    for (const std::string& piece : pieces) out += piece;
    return out;
  }
  const size_t tail_room = (width - 3) / 2, head_room = width - 3 - tail_room;
  size_t head = 0, used = 0;
  while (head < pieces.size() && used + pieces[head].size() <= head_room) used += pieces[head++].size();
  size_t tail = pieces.size();
  used = 0;
  while (tail > head && used + pieces[tail - 1].size() <= tail_room) used += pieces[--tail].size();
  for (size_t i = 0; i < head; ++i) out += pieces[i];
  out += "...";
  for (size_t i = tail; i < pieces.size(); ++i) out += pieces[i];
  return out;
}

// The estimated time of the archive's fetch at 1200 bit/s, as the summary
// line tells it: "40 s", "12 min 05 s", "3 h 20 min".
std::string fetch_time(uint64_t archive_bytes) {
  const uint64_t seconds = static_cast<uint64_t>(airtime::fetch_seconds(archive_bytes) + 0.5);
  char text[48];
  if (seconds < 60)
    std::snprintf(text, sizeof text, "%llu s", static_cast<unsigned long long>(seconds));
  else if (seconds < 3600)
    std::snprintf(text, sizeof text, "%llu min %02llu s", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
  else
    std::snprintf(text, sizeof text, "%llu h %02llu min", static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned long long>(seconds / 60 % 60));
  return text;
}

struct InputFile {
  platform::FoundFile found;
  uint64_t size = 0;
  int64_t modified = 0;
  uint32_t crc = 0;
  // The content as first read, for a file whose size the file system does
  // not tell (/proc, /sys): packed from here, not read again.
  std::optional<std::string> kept;
  // Its bytes look random (see looks_random): no effort shrinks it.
  bool plain = false;
  // What the cheap trial of its first bytes says of LZMA and bzip2 (see
  // lzma_worth_trying), under a budget.
  bool lzma_worth = true, bzip2_worth = true;
};

// Whether a file's bytes are spread so evenly that deflate cannot shrink it
// (compressed or encrypted data): their order-0 entropy is above 7.9 bits a
// byte, over at least 4 KB.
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

// A file whose reported size is not its length is kept whole in memory up
// to this length; such files are small.
constexpr size_t kMaxKeptFile = 4u << 20;

// Reads up to `length` bytes of the input at `offset`.
platform::Status read_input(const InputFile& file, uint64_t offset, size_t length, std::string* out) {
  if (!file.kept) return platform::read_range(file.found.path, offset, length, out);
  *out = offset < file.kept->size() ? file.kept->substr(offset, length) : std::string();
  return {};
}

// An entry's jobs: its bzip2 and LZMA streams (made whole, each on one
// thread), then its deflate parts as the plan cuts them.
enum class JobKind { kDeflatePart, kBzip2, kLzma };

struct Job : PlannedPart {
  JobKind kind = JobKind::kDeflatePart;
};

// The memory units a job holds while it runs: a deflate part as the plan
// tells; a bzip2 or LZMA job its encoder and the whole file with its
// stream, in units of 13/7 MB, rounded up (for a file of 4 MiB bzip2 9,
// LZMA up to 31).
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

struct JobResult {
  bool ok = false;
  std::string error;
  DeflateBits bits;  // a deflate part
  std::string whole;  // a bzip2 or LZMA stream
  uint32_t crc = 0;
  bool skipped = false;  // a bzip2 or LZMA job left out past the deadline
};

// Compresses the parts on worker threads, ahead of the writer, which takes
// them in order, by at most threads + 2 parts or kInFlightBytes of input,
// whichever is more: memory stays bounded whatever the input's size.
class PartPipeline {
 public:
  // Past `deadline` (when given), a job not yet started runs the fastest
  // way: a deflate part at libdeflate's level 6, a bzip2 or LZMA job not at
  // all. The plan is kept as long as the run keeps to its budget; a machine
  // busier than its speed figure told gets a faster end, not a longer freeze.
  PartPipeline(const std::vector<InputFile>& files, const std::vector<Job>& jobs, unsigned threads,
               std::optional<std::chrono::steady_clock::time_point> deadline)
      : files_(files), jobs_(jobs), window_(threads + 2), deadline_(deadline), results_(jobs.size()) {
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
  }
  ~PartPipeline() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : workers_) t.join();
  }
  JobResult take(size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return results_[index].has_value(); });
    JobResult result = std::move(*results_[index]);
    results_[index].reset();
    taken_ = index + 1;
    in_flight_ -= jobs_[index].length;
    changed_.notify_all();
    return result;
  }

 private:
  void work() {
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
        in_flight_ += jobs_[index].length;
      }
      const Job& job = jobs_[index];
      JobResult result;
      if (job.kind != JobKind::kDeflatePart) {
        result = run_whole(job);
      } else {
        DeflateWorkspace workspace(job.encoder, job.zopfli, job.level);
        result = run(job, &workspace);
      }
      std::lock_guard<std::mutex> lock(mutex_);
      units_ -= units;
      results_[index] = std::move(result);
      changed_.notify_all();
    }
  }

  JobResult run(const Job& job, DeflateWorkspace* workspace) {
    JobResult result;
    const InputFile& file = files_[job.file];
    const size_t history = part_history(job.encoder, job.offset);
    std::string data;
    if (platform::Status read = read_input(file, job.offset - history,
                                                     history + job.length, &data);
        !read) {
      result.error = shown(file.found.path) + ": " + read.reason;
      return result;
    }
    if (data.size() != history + job.length) {
      result.error = shown(file.found.path) + ": changed while being packed";
      return result;
    }
    result.crc = crc32_update(0, std::string_view(data).substr(history));
    if (!workspace->compress(data, history, job.final, &result.bits)) {
      result.error = shown(file.found.path) + ": deflate failed";
      return result;
    }
    result.ok = true;
    return result;
  }

  // A bzip2 or LZMA stream of a whole file.
  JobResult run_whole(const Job& job) {
    JobResult result;
    const InputFile& file = files_[job.file];
    std::string data;
    if (platform::Status read = read_input(file, 0, job.length, &data); !read) {
      result.error = shown(file.found.path) + ": " + read.reason;
      return result;
    }
    if (data.size() != file.size || crc32_update(0, data) != file.crc) {
      result.error = shown(file.found.path) + ": changed while being packed";
      return result;
    }
    const bool made = job.kind == JobKind::kBzip2 ? bzip2_compress(data, &result.whole)
                                                  : lzma_compress(data, &result.whole);
    if (!made) {
      result.error = shown(file.found.path) + (job.kind == JobKind::kBzip2 ? ": bzip2 failed"
                                                                           : ": LZMA failed");
      return result;
    }
    result.crc = file.crc;
    result.ok = true;
    return result;
  }

  const std::vector<InputFile>& files_;
  const std::vector<Job>& jobs_;
  const size_t window_;
  const std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::optional<JobResult>> results_;
  std::vector<std::thread> workers_;
  size_t next_ = 0, taken_ = 0;
  unsigned units_ = 0;     // of the parts being compressed
  uint64_t in_flight_ = 0;  // input bytes of the parts started and not yet taken
  bool stop_ = false;
};

std::string random_bytes(size_t n) {
  std::random_device device;
  std::string out;
  while (out.size() < n) {
    uint32_t r = device();
    for (int i = 0; i < 4 && out.size() < n; ++i) out += static_cast<char>((r >> (8 * i)) & 0xFF);
  }
  return out;
}

// Writes one file's data stored, for data that deflate does not shrink.
bool write_stored(const InputFile& file, const std::string& password, platform::AtomicFile* out,
                  std::string* error) {
  ZipCrypto crypto(password);
  if (platform::Status written = out->write(crypto.encryption_header(file.crc, random_bytes(11)));
      !written) {
    *error = written.reason;
    return false;
  }
  uint32_t crc = 0;
  uint64_t done = 0;
  std::string block;
  while (done < file.size) {
    if (platform::Status read = read_input(file, done, kReadBlock, &block); !read) {
      *error = shown(file.found.path) + ": " + read.reason;
      return false;
    }
    if (block.empty()) break;
    crc = crc32_update(crc, block);
    done += block.size();
    crypto.encrypt(&block);
    if (platform::Status written = out->write(block); !written) {
      *error = written.reason;
      return false;
    }
  }
  if (done != file.size || crc != file.crc) {
    *error = shown(file.found.path) + ": changed while being packed";
    return false;
  }
  return true;
}

// Writes one entry: its local header, then its data deflated part by part
// as the pipeline delivers them; then, when a bzip2 or LZMA stream is
// smaller, that one instead, or the data stored when none is smaller than
// the file; then the header again with the sizes. On failure *error says
// why; a failure of the archive file itself is told under the name
// archive_file.
bool write_entry(const InputFile& file, const std::vector<Job>& jobs, size_t first, size_t end,
                 const std::string& password, PartPipeline* pipeline, platform::AtomicFile* out,
                 const std::string& archive_file, ZipEntry* entry, std::string* error) {
  auto archive_failed = [&](const platform::Status& status) {
    *error = archive_file + ": " + status.reason;
    return false;
  };
  entry->name = file.found.name;
  dos_date_time(file.modified, &entry->dos_date, &entry->dos_time);
  entry->crc = file.crc;
  entry->uncompressed_size = static_cast<uint32_t>(file.size);
  entry->local_header_offset = static_cast<uint32_t>(out->position());
  if (platform::Status written = out->write(local_header(*entry)); !written)
    return archive_failed(written);
  const uint64_t data_start = out->position();

  ZipCrypto crypto(password);
  if (platform::Status written = out->write(crypto.encryption_header(file.crc, random_bytes(11)));
      !written)
    return archive_failed(written);
  // bzip2 first, then LZMA: of streams of one size, the one more readers
  // open wins (deflate before both).
  struct Other {
    uint16_t method;
    std::string data;
  };
  std::vector<Other> others;
  size_t parts = first;
  for (; parts < end && jobs[parts].kind != JobKind::kDeflatePart; ++parts) {
    JobResult result = pipeline->take(parts);
    if (!result.ok) {
      *error = result.error;
      return false;
    }
    if (result.skipped) continue;
    others.push_back({jobs[parts].kind == JobKind::kBzip2 ? kMethodBzip2 : kMethodLzma,
                      std::move(result.whole)});
  }
  std::sort(others.begin(), others.end(),
            [](const Other& a, const Other& b) { return a.method < b.method; });
  PartJoiner joiner;
  uint32_t crc = 0;
  std::string buffer;
  for (size_t j = parts; j < end; ++j) {
    JobResult result = pipeline->take(j);
    if (!result.ok) {
      *error = result.error;
      return false;
    }
    crc = static_cast<uint32_t>(crc32_combine(crc, result.crc, static_cast<z_off_t>(jobs[j].length)));
    joiner.append(result.bits);
    buffer.clear();
    joiner.take_whole_bytes(&buffer);
    crypto.encrypt(&buffer);
    if (platform::Status written = out->write(buffer); !written) return archive_failed(written);
  }
  buffer = joiner.finish();
  crypto.encrypt(&buffer);
  if (platform::Status written = out->write(buffer); !written) return archive_failed(written);
  if (crc != file.crc) {
    *error = shown(file.found.path) + ": changed while being packed";
    return false;
  }

  uint64_t data_size = out->position() - data_start - kEncryptionHeaderSize;
  entry->method = kMethodDeflated;
  const Other* other = nullptr;
  for (const Other& o : others)
    if (o.data.size() < (other ? other->data.size() : data_size)) other = &o;
  if (other && other->data.size() < file.size) {
    if (platform::Status cut = out->truncate_to(data_start); !cut) return archive_failed(cut);
    ZipCrypto other_crypto(password);
    buffer = other_crypto.encryption_header(file.crc, random_bytes(11));
    std::string data = other->data;
    other_crypto.encrypt(&data);
    buffer += data;
    if (platform::Status written = out->write(buffer); !written) return archive_failed(written);
    entry->method = other->method;
    data_size = other->data.size();
  } else if (data_size >= file.size) {
    if (platform::Status cut = out->truncate_to(data_start); !cut) return archive_failed(cut);
    if (!write_stored(file, password, out, error)) return false;
    entry->method = kMethodStored;
    data_size = file.size;
  }
  entry->compressed_size = static_cast<uint32_t>(data_size + kEncryptionHeaderSize);
  if (platform::Status written = out->write_at(entry->local_header_offset, local_header(*entry));
      !written)
    return archive_failed(written);
  return true;
}

// The line that tells the sysop what went in.
std::string entry_line(const ZipEntry& entry) {
  const uint64_t data = entry.compressed_size - kEncryptionHeaderSize;
  char line[1200];
  if (entry.method == kMethodStored) {
    std::snprintf(line, sizeof line, "  adding: %s (%llu bytes, stored)",
                  shown(entry.name, kShownEntryName, true).c_str(),
                  static_cast<unsigned long long>(entry.uncompressed_size));
  } else {
    const char* method = entry.method == kMethodBzip2  ? "bzip2"
                         : entry.method == kMethodLzma ? "LZMA"
                                                       : "deflated";
    std::snprintf(line, sizeof line, "  adding: %s (%llu -> %llu bytes, %s %d%%)",
                  shown(entry.name, kShownEntryName, true).c_str(),
                  static_cast<unsigned long long>(entry.uncompressed_size),
                  static_cast<unsigned long long>(data), method,
                  static_cast<int>(100 - (100 * data) / std::max<uint64_t>(1, entry.uncompressed_size)));
  }
  return line;
}

// The password leaves the command line, where any local user can read it
// (in /proc; on Windows in the process parameters), before anything else of
// this program runs: from the .preinit_array, which the C library runs
// before every constructor and main (and main again, where a system skips
// it or, like Windows, has none).
char taken_password[4096];
bool password_taken = false, password_given = false, password_too_long = false;
const char* password_fd = nullptr;  // --password-fd N: the password comes through N
bool standard_handles_open = false;  // plain data: set before any constructor runs
long parent_at_start = 0;

// Words of the options before ARCHIVE_PATH (--methods LIST, --methods=LIST,
// --budget SECONDS, --budget=SECONDS, each at most once).
int option_words(int argc, char** argv) {
  int words = 0;
  bool methods = false, budget = false;
  for (;;) {
    const int i = 1 + words;
    if (i >= argc) return words;
    const char* a = argv[i];
    bool* seen = std::strncmp(a, "--methods", 9) == 0 ? &methods
                 : std::strncmp(a, "--budget", 8) == 0 ? &budget
                                                       : nullptr;
    if (!seen || *seen) return words;
    const size_t name = seen == &methods ? 9 : 8;
    if (a[name] == '=') {
      words += 1;
    } else if (a[name] == '\0' && i + 1 < argc) {
      words += 2;
    } else {
      return words;
    }
    *seen = true;
  }
}

// The value of option `name` (--methods or --budget) among the option words,
// or nullptr.
const char* option_value(int words, char** argv, const char* name) {
  const size_t n = std::strlen(name);
  for (int i = 1; i <= words; ++i) {
    if (std::strncmp(argv[i], name, n) != 0) continue;
    if (argv[i][n] == '=') return argv[i] + n + 1;
    if (argv[i][n] == '\0') return argv[i + 1];
  }
  return nullptr;
}

// A budget in seconds: a decimal number from 0 (no limit) to a day.
bool parse_seconds(const char* text, double* seconds) {
  if (!text || !*text) return false;
  bool digits = false, point = false;
  for (const char* c = text; *c; ++c) {
    if (*c >= '0' && *c <= '9') digits = true;
    else if (*c == '.' && !point) point = true;
    else return false;
  }
  if (!digits) return false;
  *seconds = std::strtod(text, nullptr);
  return *seconds <= 86400;
}

void take_password(int argc, char** argv, char**) {
  if (password_taken) return;
  password_taken = true;
  // Before anything is opened: a closed standard output would otherwise be
  // the archive's descriptor, and the lines printed would go into it.
  standard_handles_open = platform::ensure_standard_handles().ok();
  // A crash must not leave the password in a dump.
  platform::keep_memory_private();
  const int p = 3 + option_words(argc, argv);
  if (argc == p + 2 && std::strcmp(argv[p], "--password-fd") == 0) {
    password_given = true;
    password_fd = argv[p + 1];
  } else if (argc == p + 1 && argv[p][0] == '-' && argv[p][1] == 's') {
    password_given = true;
    const size_t length = std::strlen(argv[p]);
    password_too_long = length - 2 >= sizeof taken_password;
    if (!password_too_long) std::memcpy(taken_password, argv[p] + 2, length - 2 + 1);
    platform::wipe_argument(argv[p]);  // gone from the process list
  }
  parent_at_start = platform::parent_process_id();
}

#if defined(__ELF__)
__attribute__((section(".preinit_array"), used)) void (*const take_password_first)(int, char**, char**) =
    take_password;
#endif

}  // namespace

// The help text; the example pattern goes between its two parts, written
// as this system writes paths.
const char kHelpHead[] =
    "Makes ARCHIVE_PATH.ZIP (.ZIP is always added) holding every ordinary file\r\n"
    "that TARGET (a file name or a DOS wildcard pattern such as ";
const char kHelp[] =
    ")\r\n"
    "matches, compressed and protected with PASSWORD (traditional PKWARE\r\n"
    "encryption). An archive of the same name is replaced only once the new one\r\n"
    "is complete and checked.\r\n"
    "The password comes after -s (other users of the system can see it there)\r\n"
    "or, read to its end, from the inherited descriptor N (on Windows: handle\r\n"
    "N); one line end after it is dropped.\r\n"
    "Each file gets the smallest of the allowed methods, or is stored: deflate\r\n"
    "(every unzip opens it), bzip2 (Info-ZIP unzip 6.0, 7-Zip, Python), lzma\r\n"
    "(7-Zip, Python); bzip2 and lzma on files up to 4 MiB.\r\n"
    "Exit status: 0 the archive was made; 1 it was not (one line says why);\r\n"
    "2 wrong call.\r\n"
    "  --methods LIST  the allowed methods, a comma list holding deflate, such as\r\n"
    "                  deflate,bzip2,lzma (default: OLDZIP_METHODS, else deflate)\r\n"
    "  --budget SECONDS  the wall time to plan the work for (default:\r\n"
    "                  OLDZIP_BUDGET, else 5); 0 no limit, the smallest archive.\r\n"
    "                  Where even the fastest way takes longer, it takes that.\r\n"
    "  --help          this text\r\n"
    "  --version       the version\r\n";

int main(int argc, char** argv) {
  const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  take_password(argc, argv, nullptr);
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    say("usage: oldzip [--methods LIST] [--budget SECONDS] ARCHIVE_PATH TARGET {-sPASSWORD | --password-fd N}");
    std::printf("%s%s%c*.TXT%s", kHelpHead, platform::kExampleFolder, platform::kFolderSeparator, kHelp);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    say("oldzip " ZFX_VERSION);
    return 0;
  }
  if (!password_given) {  // the password argument is blanked by now
    say("usage: oldzip [--methods LIST] [--budget SECONDS] ARCHIVE_PATH TARGET {-sPASSWORD | --password-fd N} "
        "(oldzip --help tells more)");
    return 2;
  }
  if (!standard_handles_open) return fail("the standard handles cannot be opened");
  std::string password;
  const platform::WipeOnExit wipe_password(&password);
  if (password_fd) {
    if (platform::Status read = platform::read_secret_from(password_fd, sizeof taken_password - 1, &password);
        !read)
      return fail("password from " + shown(password_fd) + ": " + read.reason);
    // A password written by hand to a file or a pipe ends with its line.
    if (!password.empty() && password.back() == '\n') password.pop_back();
    if (!password.empty() && password.back() == '\r') password.pop_back();
  } else {
    password = taken_password;
    platform::wipe_memory(taken_password, sizeof taken_password);
  }
  // The methods: from the option when run by hand, else from the
  // environment (the host's, or /etc/default/zfx through the BBS's entry).
  MethodSet methods;
  std::string methods_error;
  const int words = option_words(argc, argv);
  if (const char* list = option_value(words, argv, "--methods")) {
    if (!parse_methods(list, &methods, &methods_error)) {
      say("oldzip: --methods: " + shown(methods_error, 160));
      return 2;
    }
  } else if (const char* list = std::getenv("OLDZIP_METHODS");
             list && !parse_methods(list, &methods, &methods_error)) {
    return fail("OLDZIP_METHODS: " + shown(methods_error, 160));
  }
  // The time budget, the same way; and the speed figure, measured unless
  // OLDZIP_SPEED fixes it (the bytes depend on it).
  double budget_seconds = kDefaultBudget;
  if (const char* budget = option_value(words, argv, "--budget")) {
    if (!parse_seconds(budget, &budget_seconds)) {
      say("oldzip: --budget: \"" + shown(budget, 40) + "\" is no number of seconds " + kBudgetForm);
      return 2;
    }
  } else if (const char* budget = std::getenv("OLDZIP_BUDGET"); budget && *budget) {
    if (!parse_seconds(budget, &budget_seconds))
      return fail("OLDZIP_BUDGET: \"" + shown(budget, 40) + "\" is no number of seconds " + kBudgetForm);
  }
  double speed = 0;
  if (const char* fixed = std::getenv("OLDZIP_SPEED"); fixed && *fixed) {
    if (!parse_seconds(fixed, &speed) || speed < 1)
      return fail("OLDZIP_SPEED: \"" + shown(fixed, 40) + "\" is no speed (MB/s, 1 or more)");
  }
  argv += words;
  // The archive belongs to the program that started oldzip (which records
  // its name to delete it later): oldzip must not finish one after that
  // program has gone. SIGTERM takes the unfinished archive away.
  if (!platform::end_with_parent(parent_at_start)) return fail("the calling program has ended");
  if (password_too_long) return fail("password too long");
  const std::string archive_file = std::string(argv[1]) + ".ZIP";
  if (password.empty()) return fail("empty password: an archive must be protected");
  // ZFX names its archives without the extension and expects it added, also
  // to a name of its own that ends in .ZIP: say so rather than surprise.
  const std::string_view given = argv[1];
  if (given.size() >= 4 && ascii::equal_ignoring_case(given.substr(given.size() - 4), ".ZIP"))
    say("oldzip: " + shown(given) + ": the archive is " + shown(archive_file) +
        " (.ZIP is always added)");

  auto archive_system_path = platform::resolve_for_create(archive_file);
  if (!archive_system_path) return fail(shown(archive_file) + ": the folder does not exist");
  std::vector<InputFile> files;
  for (const platform::FoundFile& found : platform::find_ordinary_files(argv[2])) {
    if (found.path == *archive_system_path) continue;  // never the archive being replaced
    files.push_back({found, 0, 0, 0, std::nullopt});
  }
  if (files.empty()) return fail(shown(argv[2]) + ": no matching file");
  if (files.size() > 0xFFFF) return fail(shown(argv[2]) + ": more than 65535 files");

  // First pass: sizes and CRCs, which the local headers carry before the data.
  const bool trials = budget_seconds > 0 && (methods.bzip2 || methods.lzma);
  uint64_t total = 0;
  for (InputFile& file : files) {
    platform::FileInfo info;
    if (platform::Status found = platform::file_info(file.found.path, &info); !found)
      return fail(shown(file.found.path) + ": " + found.reason);
    if (info.size >= 0xFFFFFFFFull) return fail(shown(file.found.path) + ": 4 GiB or more, too large");
    file.modified = info.modified;
    // Read to its end: a file of /proc reports no size, one of /sys a page.
    // What the reported size leaves out is kept while it is small.
    std::string block, kept, sample;
    std::vector<uint64_t> counts(256, 0);
    bool keeping = true;
    uint64_t done = 0;
    for (;; done += block.size()) {
      if (platform::Status read = platform::read_range(file.found.path, done, kReadBlock, &block);
          !read)
        return fail(shown(file.found.path) + ": " + read.reason);
      if (block.empty()) break;
      file.crc = crc32_update(file.crc, block);
      for (char c : block) ++counts[static_cast<unsigned char>(c)];
      if (trials && sample.size() < kTrialBytes) sample.append(block, 0, kTrialBytes - sample.size());
      if (done + block.size() >= 0xFFFFFFFFull) return fail(shown(file.found.path) + ": 4 GiB or more, too large");
      keeping = keeping && kept.size() + block.size() <= kMaxKeptFile;
      if (keeping) kept += block;
      else std::string().swap(kept);
    }
    if (done != info.size) {
      // A file that changes length while it is read, or a large one whose
      // length is not told, cannot be packed as it is.
      if (!keeping) return fail(shown(file.found.path) + ": changed while being packed");
      file.kept = std::move(kept);
    }
    file.size = done;
    file.plain = looks_random(counts, done);
    if (trials && done <= kWholeMethodLimit) {
      file.lzma_worth = methods.lzma && lzma_worth_trying(sample);
      file.bzip2_worth = methods.bzip2 && bzip2_worth_trying(sample);
    }
    total += file.size;
  }

  // The parts depend on the input, the options, the budget, the cores and
  // the speed figure; without a budget on the input alone.
  std::vector<uint64_t> sizes;
  std::vector<bool> plain;
  for (const InputFile& file : files) {
    sizes.push_back(file.size);
    plain.push_back(file.plain);
  }
  const unsigned cores = platform::processor_count();
  const unsigned usable = std::max(1u, std::min(cores, kMaxThreads));
  TimeBudget budget;
  budget.seconds = budget_seconds;
  budget.threads = usable;
  if (budget.seconds > 0) budget.speed = speed > 0 ? speed : measure_speed();
  // Which files get LZMA and bzip2 tried. Without a budget every file up to
  // kWholeMethodLimit. Under one, their time comes first (they save far more
  // per second than a stronger deflate parse), up to kWholeShare of the
  // budget: LZMA (which saves the most) for the files in the plan's order,
  // small files first, those whose bytes look random last, where a cheap
  // trial on the file's first bytes favours it; then bzip2 the same way
  // with what is left of that share. Deflate's plan fills the
  // rest of the budget.
  std::vector<bool> lzma(files.size(), false), bzip2(files.size(), false);
  {
    double room = kWholeShare * (budget.seconds - fixed_seconds(total, budget.speed));
    double spent = 0;
    const std::vector<size_t> order = plan_order(sizes, plain);
    for (auto [allowed, cost, chosen] : {std::tuple{methods.lzma, kLzmaCost, &lzma},
                                          std::tuple{methods.bzip2, kBzip2Cost, &bzip2}}) {
      if (!allowed) continue;
      for (size_t f : order) {
        if (files[f].size > kWholeMethodLimit) continue;
        if (budget.seconds > 0) {
          // The cheap trial first: a file it does not favour costs nothing.
          if (!(chosen == &lzma ? files[f].lzma_worth : files[f].bzip2_worth)) continue;
          // As many at once as the memory units let run beside each other.
          Job probe{};
          probe.kind = chosen == &lzma ? JobKind::kLzma : JobKind::kBzip2;
          probe.length = static_cast<size_t>(files[f].size);
          const unsigned side_by_side = std::max(1u, std::min(usable, kMemoryUnits / std::max(1u, job_units(probe))));
          const double seconds = static_cast<double>(files[f].size) * cost / (budget.speed * 1e6) / side_by_side;
          if (seconds > room) break;
          room -= seconds;
          spent += seconds;
        }
        (*chosen)[f] = true;
      }
    }
    if (budget.seconds > 0 && spent > 0) budget.seconds = std::max(budget.seconds - spent, 1e-6);
  }
  std::vector<Job> jobs;
  for (const PlannedPart& part : plan_parts(sizes, plain, budget)) {
    // A file's bzip2 and LZMA jobs come before its first part; LZMA, the
    // slowest, first: it starts while others take the parts.
    const uint64_t size = files[part.file].size;
    if (part.offset == 0 && (lzma[part.file] || bzip2[part.file])) {
      const PlannedPart whole{part.file, 0, static_cast<size_t>(size), true, part.encoder, part.zopfli,
                              part.level};
      if (lzma[part.file]) jobs.push_back({whole, JobKind::kLzma});
      if (bzip2[part.file]) jobs.push_back({whole, JobKind::kBzip2});
    }
    jobs.push_back({part});
  }
  std::vector<size_t> first_job(files.size() + 1);  // an empty file has no job
  for (size_t f = 0, j = 0; f <= files.size(); ++f) {
    while (j < jobs.size() && jobs[j].file < f) ++j;
    first_job[f] = j;
  }
  const unsigned threads =
      std::max(1u, std::min(usable, static_cast<unsigned>(std::max<size_t>(1, jobs.size()))));

  platform::AtomicFile out;
  if (platform::Status opened = out.open(*archive_system_path); !opened)
    return fail(shown(archive_file) + ": " + opened.reason);
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 256 << 10);  // a fixed threshold: large blocks are freed to the system
#endif
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (budget_seconds > 0)
    deadline = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(budget_seconds));
  PartPipeline pipeline(files, jobs, threads, deadline);
  std::vector<ZipEntry> entries;
  for (size_t f = 0; f < files.size(); ++f) {
    if (out.position() > 0xFFFFFFFFull) return fail(shown(archive_file) + ": archive would pass 4 GiB");
    ZipEntry entry;
    std::string error;
    if (!write_entry(files[f], jobs, first_job[f], first_job[f + 1], password, &pipeline, &out,
                     shown(archive_file), &entry, &error))
      return fail(error);
    // Read back as a reader would, while the workers go on with the next
    // parts: what does not inflate to the file is never handed out. (The
    // benchmark's oldzip_unchecked, built without it, only measures its cost.)
#ifndef OLDZIP_BENCH_UNCHECKED
    const std::string wrong = check_entry(
        [&out](uint64_t offset, size_t length, std::string* bytes) {
          return out.read_at(offset, length, bytes).ok();
        },
        entry, password);
    if (!wrong.empty())
      return fail(shown(archive_file) + ": " + shown(entry.name) + " does not read back: " + wrong);
#endif
    if (f < kListedEntries) say(entry_line(entry));
    entries.push_back(entry);
  }
  if (files.size() > kListedEntries)
    say("  ... and " + std::to_string(files.size() - kListedEntries) + " more files");

  const uint64_t directory_offset = out.position();
  std::string directory;
  for (const ZipEntry& entry : entries) directory += central_entry(entry);
  if (directory_offset + directory.size() > 0xFFFFFFFFull)
    return fail(shown(archive_file) + ": archive would pass 4 GiB");
  directory += end_of_central_directory(static_cast<uint16_t>(entries.size()),
                                        static_cast<uint32_t>(directory.size()),
                                        static_cast<uint32_t>(directory_offset));
  if (platform::Status written = out.write(directory); !written)
    return fail(shown(archive_file) + ": " + written.reason);
  std::string written;
  if (platform::Status read = out.read_at(directory_offset, directory.size(), &written); !read)
    return fail(shown(archive_file) + ": " + read.reason);
  if (written != directory) return fail(shown(archive_file) + ": the central directory does not read back");
  if (platform::Status committed = out.commit(); !committed)
    return fail(shown(archive_file) + ": " + committed.reason);
  char summary[1200];
  std::snprintf(summary, sizeof summary,
                "oldzip: %s: %zu files, %llu bytes in, %llu bytes out, fetch about %s at 1200 bit/s",
                shown(archive_file).c_str(), files.size(), static_cast<unsigned long long>(total),
                static_cast<unsigned long long>(out.position()), fetch_time(out.position()).c_str());
  say(summary);
  return 0;
}
