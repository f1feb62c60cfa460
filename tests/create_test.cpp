// The steps of a create below oldzip's command line: the report's lines,
// the pipeline that packs the parts, the entries as they are written, and
// the whole archive read back by this library's check, zlib and unzip.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "archive_check.h"
#include "create.h"
#include "entry_writer.h"
#include "inputs.h"
#include "pipeline.h"
#include "airtime/airtime.h"
#include "platform/archiver.h"
#include "platform/native_path.h"
#include "report.h"
#include "test_util.h"
#include "zip_format.h"
#include "zip_listing.h"

namespace {

using zip_listing::central_directory;

std::string text_of(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  const char* words[] = {"packet ", "radio ", "sysop ", "1200 ", "bulletin\r\n", "TNC ", "QSL "};
  std::string out;
  while (out.size() < size) out += words[rng() % 7];
  out.resize(size);
  return out;
}

std::string random_of(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(rng() & 0xFF);
  return out;
}

// The raw deflate stream inflated by zlib; nullopt unless it ends exactly
// where the bytes do.
std::optional<std::string> zlib_inflate(const std::string& stream, size_t size) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
  std::string out(size + 1, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int ret = inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  const bool whole = ret == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return out;
}

// The entry's data decrypted, its encryption header left out.
std::string decrypted_data(const std::string& archive, const ZipEntry& entry, const std::string& password) {
  const size_t data = entry.local_header_offset + 30 + entry.name.size();
  std::string bytes = archive.substr(data, entry.compressed_size);
  ZipCrypto crypto(password);
  crypto.decrypt(&bytes);
  return bytes.substr(kEncryptionHeaderSize);
}

ArchiveReader reader_of(const std::string& archive) {
  return [&archive](uint64_t offset, size_t length, std::string* out) {
    if (offset > archive.size()) return platform::Status::error("past the end");
    *out = archive.substr(offset, length);
    return platform::Status{};
  };
}

// A name as a line shows it, cut to the width or not, and never an escape
// cut in two.
TEST(Report, ShownNames) {
  const std::string a60(60, 'a');
  struct Case {
    std::string name;
    size_t width;
    std::string shown;
  } cases[] = {
      {"REPORT.TXT", 60, "REPORT.TXT"},
      {"", 60, ""},
      {a60, 60, a60},                                                   // at the width: whole
      {a60 + "b", 60, std::string(29, 'a') + "..." + std::string(27, 'a') + "b"},  // one past: cut
      {std::string(70, 'x') + ".TXT", 20, "xxxxxxxxx...xxxx.TXT"},      // the extension stays
      {"A\x1b[2J.TXT", 60, "A\\x1B[2J.TXT"},                           // a control byte escaped
      {"LINE\r\nTWO", 60, "LINE\\x0D\\x0ATWO"},
      {"DEL\x7f", 60, "DEL\\x7F"},
      // The escape does not fit in the head (29 characters): it goes whole.
      {std::string(27, 'A') + "\x1b" + std::string(40, 'B'), 60,
       std::string(27, 'A') + "..." + std::string(28, 'B')},
      // ... nor in the tail (28): the same.
      {std::string(40, 'A') + "\x1b" + std::string(26, 'B'), 60,
       std::string(29, 'A') + "..." + std::string(26, 'B')},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(c.name, c.width), c.shown) << c.name;
}

#ifndef _WIN32
// On Linux every byte outside ASCII is a "?", never a broken character on
// the sysop's terminal; a cut falls between characters as shown.
TEST(Report, ShownNamesOutsideAscii) {
  EXPECT_EQ(shown("N\xc3\xa4me.TXT", 60, true), "N??me.TXT");
  EXPECT_EQ(shown("\xe2\x82\xac", 60, false), "???");
  const std::string euros = std::string(20, 'E') + std::string("\xe2\x82\xac") + std::string(40, 'F');
  const std::string cut = shown(euros, 24, true);
  EXPECT_EQ(cut, std::string(11, 'E') + "..." + std::string(10, 'F'));
  // Any mix of ASCII, control bytes and UTF-8 at any width: only printable
  // ASCII goes out, never more than the width (when cut), start and end kept.
  std::mt19937 rng(3);
  const char* bits[] = {"a", "Z", ".", "\x1b", "\r", "\xc3\xa4", "\xe2\x82\xac", "\xf0\x9f\x93\xbb", " "};
  for (int i = 0; i < 500; ++i) {
    std::string name;
    for (size_t n = rng() % 90; n > 0; --n) name += bits[rng() % 9];
    const size_t width = 8 + rng() % 60;
    const std::string out = shown(name, width, true);
    for (char c : out) ASSERT_TRUE(c >= 0x20 && c < 0x7f) << name;
    std::string whole;
    std::vector<size_t> boundaries = {0};  // between the shown bytes
    for (char c : name) {
      const unsigned char b = static_cast<unsigned char>(c);
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
      whole += b < 0x20 ? escaped : b >= 0x80 ? "?" : std::string(1, c);
      boundaries.push_back(whole.size());
    }
    if (whole.size() <= width) {
      EXPECT_EQ(out, whole);
      continue;
    }
    ASSERT_LE(out.size(), width) << name;
    // Some "..." (the name may hold dots of its own) parts a head and a tail
    // of the whole, each ending and starting between shown bytes: no escape
    // cut.
    auto between = [&](size_t at) { return std::find(boundaries.begin(), boundaries.end(), at) != boundaries.end(); };
    bool parted = false;
    for (size_t dots = out.find("..."); dots != std::string::npos && !parted; dots = out.find("...", dots + 1)) {
      const std::string head = out.substr(0, dots), tail = out.substr(dots + 3);
      parted = whole.compare(0, head.size(), head) == 0 &&
               whole.compare(whole.size() - tail.size(), tail.size(), tail) == 0 && between(head.size()) &&
               between(whole.size() - tail.size());
    }
    EXPECT_TRUE(parted) << name << " shown as " << out;
  }
}
#endif

// The fetch's time as the summary tells it, at each change of its form: the
// archive size found where the rounded estimate reaches the seconds.
TEST(Report, FetchTimeForms) {
  struct Case {
    uint64_t seconds;
    const char* text;
  } cases[] = {{59, "59 s"},          {60, "1 min 00 s"},   {61, "1 min 01 s"}, {725, "12 min 05 s"},
               {3599, "59 min 59 s"}, {3600, "1 h 00 min"}, {12000, "3 h 20 min"}};
  for (const Case& c : cases) {
    // The smallest size whose estimate rounds to c.seconds or more.
    uint64_t low = 0, high = 1ull << 32;
    while (low < high) {
      const uint64_t mid = (low + high) / 2;
      if (airtime::fetch_seconds(mid) + 0.5 >= static_cast<double>(c.seconds)) high = mid;
      else low = mid + 1;
    }
    EXPECT_EQ(fetch_time(low), c.text) << low << " bytes";
    EXPECT_NE(fetch_time(low - 1), c.text) << low - 1 << " bytes";
  }
}

TEST(Report, EntryLines) {
  auto entry = [](const char* name, uint16_t method, uint32_t size, uint32_t data) {
    ZipEntry e;
    e.name = name;
    e.method = method;
    e.uncompressed_size = size;
    e.compressed_size = static_cast<uint32_t>(data + kEncryptionHeaderSize);
    return e;
  };
  const std::string long_name = std::string(60, 'N') + ".TXT";
  struct Case {
    ZipEntry entry;
    std::string line;
  } cases[] = {
      {entry("A.TXT", kMethodDeflated, 1000, 412), "  adding: A.TXT (1000 -> 412 bytes, deflated 59%)"},
      {entry("B.DOC", kMethodBzip2, 4000, 1000), "  adding: B.DOC (4000 -> 1000 bytes, bzip2 75%)"},
      {entry("C.EXE", kMethodLzma, 3, 1), "  adding: C.EXE (3 -> 1 bytes, LZMA 67%)"},
      {entry("D.ZIP", kMethodStored, 5000, 5000), "  adding: D.ZIP (5000 bytes, stored)"},
      {entry("E.TXT", kMethodStored, 0, 0), "  adding: E.TXT (0 bytes, stored)"},
      {entry(long_name.c_str(), kMethodDeflated, 100, 10),
       "  adding: " + std::string(23, 'N') + "..." + std::string(18, 'N') + ".TXT (100 -> 10 bytes, deflated 90%)"},
  };
  for (const Case& c : cases) EXPECT_EQ(entry_line(c.entry), c.line);
}

// A job larger than the memory bound still gets the bound, not more: a job
// that could never start would stop the archive for good.
TEST(Pipeline, EveryJobFitsTheMemoryBound) {
  for (JobKind kind : {JobKind::kBzip2, JobKind::kLzma}) {
    for (size_t length : {size_t{0}, size_t{1} << 20, size_t{kLzmaDictionaryCap}, size_t{64} << 20}) {
      Job job{};
      job.kind = kind;
      job.level = kLzmaBest;
      job.length = length;
      const unsigned units = job_units(job);
      EXPECT_GE(units, 1u);
      EXPECT_LE(units, kMemoryUnits);
    }
  }
  for (int level : {6, 12}) {
    Job job{};
    job.encoder = Encoder::kLibdeflate;
    job.level = level;
    job.length = part_size(Encoder::kLibdeflate);
    EXPECT_LE(job_units(job), kMemoryUnits);
  }
  // A stream job holds its encoder, a chunk of the file and its channel,
  // whatever the file's size.
  for (JobKind kind : {JobKind::kBzip2, JobKind::kLzma}) {
    for (int preset : kLzmaPresets) {
      Job job{};
      job.kind = kind;
      job.level = preset;
      job.length = size_t{1} << 30;
      const StreamMethod method = kind == JobKind::kBzip2 ? StreamMethod::kBzip2 : StreamMethod::kLzma;
      EXPECT_GE(job_units(job) * kMemoryUnit,
                stream_encoder_memory(method, job.length, preset) + kStreamChunk + kChannelBytes);
      EXPECT_EQ(held_bytes(job), kStreamChunk);
    }
  }
}

// Which files get LZMA under a budget, and how hard, for a set of small and
// large files, some of random bytes and some the cheap trial does not favour,
// over budgets from far too short to ample, on one thread and on four. Once
// the fast preset can go to every favoured file, every one gets LZMA (none
// falls back to deflate alone); the stronger of two neighbouring presets
// goes to the files served first; a larger budget never takes a file's LZMA
// away or weakens it; a job's seconds are its preset's; on one thread the
// plan's seconds fit the budget. A file with LZMA from kStandbyFloor bytes
// on, unless of random bytes, has its deflate parts on standby, all of
// them, at level 6, and only such a file: the plan does not count them.
// Without a budget every file gets LZMA at its best, and no part waits on
// standby.
TEST(Planning, LzmaPresetsUnderABudget) {
  const std::vector<uint64_t> sizes = {3000,    40000,   900000, 7000,   2500000, 150000, 6000000,
                                       60000,   1200000, 20000,  300000, 5000,    4000000, 80000};
  std::vector<InputFile> files(sizes.size());
  for (size_t f = 0; f < sizes.size(); ++f) {
    files[f].found.name = "F" + std::to_string(f);
    files[f].size = sizes[f];
    files[f].plain = f % 7 == 5;
    files[f].lzma_worth = !files[f].plain && f != 8;
    files[f].bzip2_worth = f % 3 == 0;
  }
  MethodSet methods;
  methods.lzma = methods.bzip2 = true;
  constexpr double kSpeed = 100;
  // A file's rank: 0 without LZMA, then 1 for the fastest preset up to
  // kBest for the best.
  const int kBest = static_cast<int>(std::size(kLzmaPresets));
  auto ranks_of = [&](const std::vector<Job>& jobs) {
    std::vector<int> ranks(files.size(), 0);
    for (const Job& job : jobs) {
      if (job.kind != JobKind::kLzma) continue;
      EXPECT_EQ(ranks[job.file], 0) << "two LZMA jobs for file " << job.file;
      const auto* preset = std::find(std::begin(kLzmaPresets), std::end(kLzmaPresets), job.level);
      ranks[job.file] = preset == std::end(kLzmaPresets) ? -1 : static_cast<int>(preset - kLzmaPresets) + 1;
      const double size = static_cast<double>(files[job.file].size);
      EXPECT_NEAR(job.seconds,
                  (size * lzma_cost(files[job.file].size, job.level) + kStreamStartCost) / (kSpeed * 1e6), 1e-9);
    }
    return ranks;
  };
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    TimeBudget none{0, threads, kSpeed};
    const std::vector<Job> unlimited = plan_jobs(files, methods, &none);
    for (int rank : ranks_of(unlimited)) EXPECT_EQ(rank, kBest);
    for (const Job& job : unlimited) EXPECT_FALSE(job.standby);
    std::vector<int> before(files.size(), 0);
    bool all_some_weaker = false;  // every favoured file with LZMA, not all at the best
    for (double seconds : {0.01, 0.05, 0.1, 0.2, 0.35, 0.5, 0.8, 1.2, 2.0, 5.0, 50.0}) {
      SCOPED_TRACE("budget " + std::to_string(seconds));
      TimeBudget budget{seconds, threads, kSpeed};
      const std::vector<Job> jobs = plan_jobs(files, methods, &budget);
      const std::vector<int> ranks = ranks_of(jobs);
      std::vector<uint64_t> standby_bytes(files.size(), 0), other_bytes(files.size(), 0);
      for (const Job& job : jobs) {
        if (job.kind != JobKind::kDeflatePart) continue;
        (job.standby ? standby_bytes : other_bytes)[job.file] += job.length;
        if (job.standby) {
          EXPECT_TRUE(job.encoder == Encoder::kLibdeflate && job.level == 6);
        }
      }
      for (size_t f = 0; f < files.size(); ++f) {
        const bool on_standby = ranks[f] > 0 && !files[f].plain && sizes[f] >= kStandbyFloor;
        EXPECT_EQ(standby_bytes[f], on_standby ? sizes[f] : 0) << "file " << f;
        EXPECT_EQ(other_bytes[f], on_standby ? 0 : sizes[f]) << "file " << f;
      }
      if (threads == 1) {
        // On one thread the plan's seconds add up: within the budget, but
        // on the fastest path (every part at level 6).
        std::vector<bool> plain;
        for (const InputFile& file : files) plain.push_back(file.plain);
        double planned = fixed_seconds(sizes, plain, kSpeed);
        bool fastest = true;
        for (const Job& job : jobs) {
          if (job.standby) continue;
          planned += job.seconds;
          if (job.kind != JobKind::kDeflatePart) planned += kStreamWriteCost / (kSpeed * 1e6);
          else fastest = fastest && job.encoder == Encoder::kLibdeflate && job.level == 6;
        }
        if (!fastest) {
          EXPECT_LE(planned, seconds * 1.001);
        }
      }
      int strongest = 0, weakest = kBest;
      bool all = true;
      for (size_t f = 0; f < files.size(); ++f) {
        EXPECT_GE(ranks[f], 0);
        EXPECT_GE(ranks[f], before[f]) << "file " << f << " weaker under a larger budget";
        if (!files[f].lzma_worth) {
          EXPECT_EQ(ranks[f], 0) << "file " << f;
          continue;
        }
        strongest = std::max(strongest, ranks[f]);
        weakest = std::min(weakest, ranks[f]);
        all = all && ranks[f] > 0;
      }
      EXPECT_LE(strongest - weakest, 1);
      if (!all) {
        EXPECT_LE(strongest, 1) << "a favoured file without LZMA beside a stronger preset";
      }
      all_some_weaker = all_some_weaker || (all && weakest < kBest);
      // In the plan's order the presets only weaken.
      std::vector<bool> plain;
      for (const InputFile& file : files) plain.push_back(file.plain);
      int last = kBest;
      for (size_t f : plan_order(sizes, plain)) {
        if (!files[f].lzma_worth) continue;
        EXPECT_LE(ranks[f], last) << "file " << f;
        last = ranks[f];
      }
      before = ranks;
    }
    EXPECT_TRUE(all_some_weaker) << "no budget gave every favoured file a faster LZMA";
    for (size_t f = 0; f < files.size(); ++f) EXPECT_EQ(before[f], files[f].lzma_worth ? kBest : 0) << "file " << f;
  }
}

class PipelineFiles : public ::testing::Test {
 protected:
  // A file of the scratch folder, read once as a create reads it.
  InputFile input(const std::string& name, const std::string& bytes) {
    dir_.write(name, bytes);
    InputFile file;
    file.found.path = dir_.file(name);
    file.found.name = name;
    EXPECT_TRUE(read_input_file(&file, false, MethodSet{}).ok()) << name;
    return file;
  }
  ScratchDir dir_;
};

// Results come back in the jobs' order whatever order the threads finish
// them in, each the deflate of its own bytes; and never more memory units
// run at once than the bound, though the threads could take more.
TEST_F(PipelineFiles, ResultsInOrderWithinTheMemoryBound) {
  std::vector<InputFile> files;
  std::vector<Job> jobs;
  for (unsigned f = 0; f < 4; ++f) {
    const size_t size = (f % 2 ? 700u : 1100u) << 10;
    files.push_back(input("F" + std::to_string(f), f == 2 ? random_of(size, f) : text_of(size, f)));
    const size_t part = 128u << 10;
    for (uint64_t offset = 0; offset < size; offset += part) {
      Job job{};
      job.file = f;
      job.offset = offset;
      job.length = static_cast<size_t>(std::min<uint64_t>(part, size - offset));
      job.final = offset + job.length == size;
      job.encoder = Encoder::kLibdeflate;
      job.level = 12;  // 7 units each: 16 threads could hold 112
      jobs.push_back(job);
    }
  }
  std::vector<std::string> streams(files.size());
  PartJoiner joiners[4];
  {
    PartPipeline pipeline(files, jobs, kMaxThreads, std::nullopt);
    for (size_t j = 0; j < jobs.size(); ++j) {
      JobResult result = pipeline.take(j);
      ASSERT_TRUE(result.status.ok()) << result.status.reason;
      std::string bytes;
      ASSERT_TRUE(read_input(files[jobs[j].file], jobs[j].offset, jobs[j].length, &bytes).ok());
      EXPECT_EQ(result.crc, crc32_update(0, bytes)) << "job " << j;
      joiners[jobs[j].file].append(result.bits);
      joiners[jobs[j].file].take_whole_bytes(&streams[jobs[j].file]);
    }
    EXPECT_LE(pipeline.peak_units(), kMemoryUnits);
    EXPECT_GE(pipeline.peak_units(), 16u) << "the parts ran one at a time";
  }
  for (size_t f = 0; f < files.size(); ++f) {
    streams[f] += joiners[f].finish();
    std::string whole;
    ASSERT_TRUE(read_input(files[f], 0, static_cast<size_t>(files[f].size), &whole).ok());
    EXPECT_EQ(zlib_inflate(streams[f], whole.size()), whole) << "file " << f;
  }
}

// A part whose file is gone or shorter than when it was first read fails,
// its reason naming the file; the pipeline ends cleanly with results left.
TEST_F(PipelineFiles, APartFails) {
  std::vector<InputFile> files = {input("KEPT.TXT", text_of(300000, 1)), input("GONE.TXT", text_of(300000, 2)),
                                  input("SHORT.TXT", text_of(300000, 3))};
  std::vector<Job> jobs;
  for (size_t f = 0; f < files.size(); ++f) {
    Job job{};
    job.file = f;
    job.length = static_cast<size_t>(files[f].size);
    job.final = true;
    job.encoder = Encoder::kLibdeflate;
    job.level = 6;
    jobs.push_back(job);
  }
  Job lzma = jobs[2];
  lzma.kind = JobKind::kLzma;
  lzma.level = kLzmaBest;
  jobs.push_back(lzma);
  ASSERT_EQ(std::remove(files[1].found.path.c_str()), 0);
  dir_.write("SHORT.TXT", text_of(1000, 3));
  PartPipeline pipeline(files, jobs, 2, std::nullopt);
  EXPECT_TRUE(pipeline.take(0).status.ok());
  const platform::Status gone = pipeline.take(1).status;
  EXPECT_FALSE(gone.ok());
  EXPECT_EQ(gone.reason.rfind(shown(files[1].found.path) + ": ", 0), 0u) << gone.reason;
  EXPECT_EQ(pipeline.take(2).status.reason, shown(files[2].found.path) + ": changed while being packed");
  // The LZMA job's result is never taken: the pipeline still ends.
}

// Under a budget, which small files (no trial) get LZMA and bzip2: LZMA
// unless the bytes look random, bzip2 on text only, neither under
// kStreamFloor, where they nearly never beat deflate.
TEST_F(PipelineFiles, SmallFilesWorthTheirStreams) {
  std::string program;
  for (size_t i = 0; i < kStreamFloor; ++i) program += static_cast<char>(i * 7 % 64);
  struct Case {
    const char* name;
    std::string bytes;
    bool lzma, bzip2;
  };
  const Case cases[] = {
      {"TINY.TXT", text_of(kStreamFloor - 1, 1), false, false},
      {"SMALL.TXT", text_of(kStreamFloor, 2), true, true},
      {"PROGRAM.BIN", program, true, false},
      {"RANDOM.BIN", random_of(5000, 3), false, false},
  };
  MethodSet methods;
  methods.lzma = methods.bzip2 = true;
  for (const Case& c : cases) {
    dir_.write(c.name, c.bytes);
    InputFile file;
    file.found.path = dir_.file(c.name);
    file.found.name = c.name;
    ASSERT_TRUE(read_input_file(&file, true, methods).ok()) << c.name;
    EXPECT_EQ(file.lzma_worth, c.lzma) << c.name;
    EXPECT_EQ(file.bzip2_worth, c.bzip2) << c.name;
  }
}

// Under a budget, the long streams start ahead of their turn, the longest
// first, on all threads but one: the LZMA streams of the last two files
// (one of random bytes, whose stream outgrows a channel) while the writer
// still waits for the parts before them. Every result is still its own
// file's, in order, within the memory bound; without a budget, or on one
// thread, every job waits for its turn.
TEST_F(PipelineFiles, LongStreamsStartAhead) {
  std::vector<InputFile> files;
  std::vector<Job> jobs;
  for (unsigned f = 0; f < 8; ++f) {
    const bool large = f >= 6;
    const size_t size = large ? (3u << 20) - f : 300000;
    files.push_back(input("F" + std::to_string(f), f == 6 ? random_of(size, f) : text_of(size, f)));
    Job job{};
    job.file = f;
    job.final = true;
    if (large) {
      job.length = size;
      job.kind = JobKind::kLzma;
      job.level = kLzmaFast;
      job.seconds = f == 6 ? 0.6 : 0.9;
      jobs.push_back(job);
      continue;
    }
    const size_t part = 100000;
    for (uint64_t offset = 0; offset < size; offset += part) {
      job.offset = offset;
      job.length = part;
      job.final = offset + part == size;
      job.encoder = Encoder::kLibdeflate;
      job.level = 6;
      job.seconds = 0.01;
      jobs.push_back(job);
    }
  }
  const auto now = std::chrono::steady_clock::now();
  const auto far = now + std::chrono::seconds(60);
  struct Case {
    unsigned threads;
    bool budget;
    unsigned early_least, early_most;
  };
  for (const Case& c : {Case{2, true, 1, 2}, Case{3, true, 2, 2}, Case{3, false, 0, 0}, Case{1, true, 0, 0}}) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads" + (c.budget ? ", a budget" : ""));
    PartPipeline pipeline(files, jobs, c.threads, far, 100,
                          c.budget ? std::optional(now + std::chrono::seconds(2)) : std::nullopt);
    std::vector<std::string> streams(files.size());
    PartJoiner joiners[8];
    for (size_t j = 0; j < jobs.size(); ++j) {
      const Job& job = jobs[j];
      if (job.kind == JobKind::kLzma) {
        std::string chunk;
        while (pipeline.channel(j).take(&chunk)) streams[job.file] += chunk;
      }
      const JobResult result = pipeline.take(j);
      ASSERT_TRUE(result.status.ok()) << result.status.reason;
      if (job.kind == JobKind::kDeflatePart) {
        joiners[job.file].append(result.bits);
        joiners[job.file].take_whole_bytes(&streams[job.file]);
      }
    }
    EXPECT_GE(pipeline.started_early(), c.early_least);
    EXPECT_LE(pipeline.started_early(), c.early_most);
    EXPECT_LE(pipeline.peak_units(), kMemoryUnits);
    for (size_t f = 0; f < files.size(); ++f) {
      std::string whole, back;
      ASSERT_TRUE(read_input(files[f], 0, static_cast<size_t>(files[f].size), &whole).ok());
      if (f >= 6) {
        const platform::Status read = lzma_decompress(streams[f], static_cast<uint32_t>(whole.size()), &back);
        EXPECT_TRUE(read.ok()) << "file " << f << ": " << read.reason;
        EXPECT_EQ(back, whole) << "file " << f;
      } else {
        EXPECT_EQ(zlib_inflate(streams[f] + joiners[f].finish(), whole.size()), whole) << "file " << f;
      }
    }
  }
}

// A job that would end past the deadline goes a faster way: a zopfli part
// planned to take long, with the deadline seconds away, is made at level 12
// (which ends in time), with the deadline passed at level 6; an LZMA job
// planned at its best preset is made at a faster one that ends in time,
// else left out. With time to spare the plan holds.
TEST_F(PipelineFiles, LatePartsGoAFasterWay) {
  const std::string text = text_of(200000, 7);
  const std::vector<InputFile> files = {input("LATE.TXT", text)};
  Job part{};
  part.file = 0;
  part.length = text.size();
  part.final = true;
  part.encoder = Encoder::kZopfli;
  part.zopfli = {1, 9};
  part.seconds = 1000;
  Job lzma = part;
  lzma.kind = JobKind::kLzma;
  lzma.level = kLzmaBest;
  auto made_at = [&](int level) {
    DeflateWorkspace workspace(Encoder::kLibdeflate, {}, level);
    DeflateBits bits;
    EXPECT_TRUE(workspace.compress(text, 0, true, &bits));
    return bits.bytes;
  };
  auto lzma_at = [&](int preset) {
    std::unique_ptr<StreamEncoder> encoder = make_stream_encoder(StreamMethod::kLzma, text.size(), preset);
    std::string out;
    EXPECT_TRUE(encoder && encoder->add(text, &out) && encoder->finish(&out));
    return out;
  };
  ASSERT_TRUE(lzma_at(kLzmaStrong) != lzma_at(kLzmaBest));
  auto stream_of = [](PartPipeline* pipeline, size_t index) {
    std::string chunk, stream;
    while (pipeline->channel(index).take(&chunk)) stream += chunk;
    return stream;
  };
  const auto now = std::chrono::steady_clock::now();
  for (auto [deadline, level] : {std::pair{now + std::chrono::seconds(30), 12},
                                 std::pair{now - std::chrono::seconds(1), 6}}) {
    SCOPED_TRACE("level " + std::to_string(level));
    const std::vector<Job> jobs = {lzma, part};
    PartPipeline pipeline(files, jobs, 1, deadline, 100);
    const std::string stream = stream_of(&pipeline, 0);
    const JobResult late = pipeline.take(0);
    EXPECT_TRUE(late.status.ok());
    if (level == 12) {
      EXPECT_FALSE(late.skipped);
      EXPECT_TRUE(stream == lzma_at(kLzmaStrong));
    } else {
      EXPECT_TRUE(late.skipped);
      EXPECT_TRUE(stream.empty());
    }
    const JobResult faster = pipeline.take(1);
    ASSERT_TRUE(faster.status.ok());
    EXPECT_EQ(faster.bits.bytes, made_at(level));
  }
  Job in_time = part;
  in_time.seconds = 0.01;
  lzma.seconds = 0.01;
  const std::vector<Job> jobs = {lzma, in_time};
  PartPipeline pipeline(files, jobs, 1, now + std::chrono::seconds(30), 100);
  EXPECT_TRUE(stream_of(&pipeline, 0) == lzma_at(kLzmaBest));
  const JobResult whole = pipeline.take(0);
  EXPECT_FALSE(whole.skipped);
  const JobResult planned = pipeline.take(1);
  ASSERT_TRUE(planned.status.ok());
  EXPECT_LT(planned.bits.bytes.size(), made_at(12).size());
}

// A run behind its pace: zopfli parts planned at a millisecond all told,
// with the budget's end a moment away, are made a weaker way once the
// first have shown the pace; with the end far away, as planned. Small parts
// may go to level 12 within the memory their zopfli plan holds.
TEST_F(PipelineFiles, ARunBehindItsPaceGoesFaster) {
  const std::string text = text_of(40u << 10, 9);
  std::vector<InputFile> files;
  std::vector<Job> jobs;
  for (unsigned f = 0; f < 20; ++f) {
    files.push_back(input("PACE" + std::to_string(f), text.substr(0, (20u + f) << 10)));
    Job part{};
    part.file = f;
    part.length = static_cast<size_t>(files[f].size);
    part.final = true;
    part.encoder = Encoder::kZopfli;
    part.zopfli = {4, 17};
    part.seconds = 5e-5;
    jobs.push_back(part);
  }
  std::vector<std::string> planned_bytes;
  for (const InputFile& file : files) {
    std::string bytes;
    ASSERT_TRUE(read_input(file, 0, static_cast<size_t>(file.size), &bytes).ok());
    DeflateWorkspace workspace(Encoder::kZopfli, {4, 17});
    DeflateBits bits;
    ASSERT_TRUE(workspace.compress(bytes, 0, true, &bits));
    planned_bytes.push_back(bits.bytes);
  }
  const auto now = std::chrono::steady_clock::now();
  const auto far = now + std::chrono::hours(1);
  {
    PartPipeline pipeline(files, jobs, 1, far, 100, now + std::chrono::milliseconds(1));
    size_t planned = 0;
    for (size_t j = 0; j < jobs.size(); ++j) {
      const JobResult result = pipeline.take(j);
      ASSERT_TRUE(result.status.ok());
      std::string bytes;
      ASSERT_TRUE(read_input(files[j], 0, static_cast<size_t>(files[j].size), &bytes).ok());
      EXPECT_EQ(zlib_inflate(result.bits.bytes, bytes.size()), bytes) << "part " << j;
      planned += result.bits.bytes == planned_bytes[j];
    }
    EXPECT_GE(planned, 1u) << "the pace is told by the parts done first";
    EXPECT_LT(planned, jobs.size() / 2) << "the run kept its plan though far behind";
  }
  PartPipeline pipeline(files, jobs, 1, far, 100, far);
  for (size_t j = 0; j < jobs.size(); ++j) EXPECT_EQ(pipeline.take(j).bits.bytes, planned_bytes[j]) << "part " << j;
  Job small = jobs[0];
  small.encoder = Encoder::kLibdeflate;
  small.level = 12;
  EXPECT_LE(memory_units(small), memory_units(jobs[0]));
}

// An entry written and read back: by the library's own check, by zlib, and
// as a whole archive by unzip.
class EntryWriting : public PipelineFiles {
 protected:
  // Writes the files as entries of ARCHIVE.ZIP with the jobs plan_jobs gives
  // without a budget, and commits it; returns its bytes.
  std::string write_archive(const std::vector<InputFile>& files, const MethodSet& methods,
                            std::vector<ZipEntry>* entries, platform::Status* failure = nullptr) {
    TimeBudget budget;
    return write_jobs(files, plan_jobs(files, methods, &budget), std::nullopt, entries, failure);
  }
  // The same with the jobs given, and a deadline.
  std::string write_jobs(const std::vector<InputFile>& files, const std::vector<Job>& jobs,
                         std::optional<std::chrono::steady_clock::time_point> deadline,
                         std::vector<ZipEntry>* entries, platform::Status* failure = nullptr) {
    platform::AtomicFile out;
    EXPECT_TRUE(out.open(dir_.file("ARCHIVE.ZIP")).ok());
    PartPipeline pipeline(files, jobs, 4, deadline);
    size_t first = 0;
    std::string directory;
    for (size_t f = 0; f < files.size(); ++f) {
      size_t end = first;
      while (end < jobs.size() && jobs[end].file == f) ++end;
      ZipEntry entry;
      const platform::Status written =
          write_entry(files[f], jobs, first, end, kPassword, &pipeline, &out, "ARCHIVE.ZIP", &entry);
      if (!written) {
        if (failure) *failure = written;
        else ADD_FAILURE() << written.reason;
        return "";
      }
      first = end;
      entries->push_back(entry);
      directory += central_entry(entry);
    }
    const uint64_t offset = out.position();
    directory += end_of_central_directory(static_cast<uint16_t>(entries->size()),
                                          static_cast<uint32_t>(directory.size()),
                                          static_cast<uint32_t>(offset));
    EXPECT_TRUE(out.write(directory).ok());
    EXPECT_TRUE(out.commit().ok());
    return dir_.read("ARCHIVE.ZIP");
  }
  static constexpr const char* kPassword = "Pw 7";
};

TEST_F(EntryWriting, ReadsBackAsWritten) {
  // The method chosen with deflate alone; with bzip2 and LZMA allowed as
  // well, the text gets one of them (whichever is smaller), the others keep
  // theirs.
  struct Source {
    const char* name;
    std::string bytes;
    uint16_t deflate_only;
    bool other_method;
  } sources[] = {
      {"TEXT.TXT", text_of(200000, 4), kMethodDeflated, true},
      {"RANDOM.BIN", random_of(50000, 5), kMethodStored, false},
      {"EMPTY.TXT", "", kMethodStored, false},
      {"ONE.TXT", "x", kMethodStored, false},
      {"SMALL.TXT", "packet radio packet radio packet radio packet radio\r\n", kMethodDeflated, false},
  };
  std::vector<uint32_t> deflate_sizes;
  for (bool others : {false, true}) {
    SCOPED_TRACE(others ? "deflate,bzip2,lzma" : "deflate");
    MethodSet methods;
    methods.bzip2 = methods.lzma = others;
    std::vector<InputFile> files;
    for (const Source& s : sources) files.push_back(input(s.name, s.bytes));
    std::vector<ZipEntry> entries;
    const std::string archive = write_archive(files, methods, &entries);
    const std::vector<ZipEntry> listed = central_directory(archive);
    ASSERT_EQ(listed.size(), std::size(sources));
    for (size_t i = 0; i < listed.size(); ++i) {
      const Source& s = sources[i];
      SCOPED_TRACE(s.name);
      EXPECT_EQ(listed[i].name, s.name);
      if (others && s.other_method) {
        EXPECT_TRUE(listed[i].method == kMethodBzip2 || listed[i].method == kMethodLzma) << listed[i].method;
        EXPECT_LT(listed[i].compressed_size, deflate_sizes[i]);
      } else {
        EXPECT_EQ(listed[i].method, s.deflate_only);
      }
      if (!others) deflate_sizes.push_back(listed[i].compressed_size);
      EXPECT_EQ(listed[i].crc, crc32_update(0, s.bytes));
      EXPECT_EQ(listed[i].uncompressed_size, s.bytes.size());
      EXPECT_EQ(local_header(listed[i]), local_header(entries[i]));
      const platform::Status check = check_entry(reader_of(archive), listed[i], kPassword);
      EXPECT_TRUE(check.ok()) << check.reason;
      // A wrong password fails where there are bytes to decrypt: an empty
      // entry has only its encryption header, whose one check byte passes a
      // wrong password once in 256 headers.
      if (!s.bytes.empty()) {
        EXPECT_FALSE(check_entry(reader_of(archive), listed[i], "pw 7").ok());
      }
      const std::string data = decrypted_data(archive, listed[i], kPassword);
      std::string back;
      if (listed[i].method == kMethodDeflated) {
        back = zlib_inflate(data, s.bytes.size()).value_or("<broken stream>");
      } else if (listed[i].method == kMethodStored) {
        back = data;
      } else {
        const platform::Status unpacked = listed[i].method == kMethodLzma
                                              ? lzma_decompress(data, listed[i].uncompressed_size, &back)
                                              : bzip2_decompress(data, listed[i].uncompressed_size, &back);
        EXPECT_TRUE(unpacked.ok()) << unpacked.reason;
      }
      EXPECT_TRUE(back == s.bytes);
    }
#ifndef _WIN32
    if (!others) {  // Info-ZIP's unzip tests the whole archive
      const RunOutput unzip = run_program_in(dir_.path(), "/usr/bin/unzip", {"/usr/bin/unzip", "-t", "-P", kPassword, "ARCHIVE.ZIP"});
      EXPECT_EQ(unzip.status, 0) << unzip.out;
      EXPECT_NE(unzip.out.find("No errors detected"), std::string::npos) << unzip.out;
    }
#endif
  }
}
// A file's deflate parts on standby: passed over while its LZMA stream
// runs, so that the entry is LZMA's (or stored, where LZMA's stream is no
// smaller than the file), and made when the stream is left out past the
// deadline, so that the entry is still deflated. Each entry reads back.
TEST_F(EntryWriting, StandbyPartsOnlyWithoutLzma) {
  const std::string text = text_of(3u << 20, 9), random = random_of(60000, 10);
  const std::vector<InputFile> files = {input("TEXT.TXT", text), input("RANDOM.BIN", random)};
  std::vector<Job> jobs;
  for (size_t f = 0; f < files.size(); ++f) {
    Job lzma{};
    lzma.file = f;
    lzma.length = static_cast<size_t>(files[f].size);
    lzma.final = true;
    lzma.kind = JobKind::kLzma;
    lzma.level = kLzmaFast;
    lzma.seconds = 1;
    jobs.push_back(lzma);
    const uint64_t grid = part_size(Encoder::kLibdeflate);
    for (uint64_t offset = 0; offset < files[f].size; offset += grid) {
      Job part{};
      part.file = f;
      part.offset = offset;
      part.length = static_cast<size_t>(std::min(grid, files[f].size - offset));
      part.final = offset + part.length == files[f].size;
      part.encoder = Encoder::kLibdeflate;
      part.level = 6;
      part.seconds = 0.001;
      part.standby = true;
      jobs.push_back(part);
    }
  }
  ASSERT_GT(jobs.size(), 4u) << "the text's parts are more than one";
  const auto now = std::chrono::steady_clock::now();
  for (bool late : {false, true}) {
    SCOPED_TRACE(late ? "LZMA left out" : "LZMA in time");
    {
      // The parts themselves: passed over, or made.
      PartPipeline pipeline(files, jobs, 2, now + (late ? std::chrono::seconds(-1) : std::chrono::seconds(60)));
      for (size_t j = 0; j < jobs.size(); ++j) {
        std::string chunk;
        if (jobs[j].kind == JobKind::kLzma)
          while (pipeline.channel(j).take(&chunk)) {
          }
        const JobResult result = pipeline.take(j);
        EXPECT_TRUE(result.status.ok());
        EXPECT_EQ(result.skipped, jobs[j].standby != late) << "job " << j;
        if (jobs[j].standby) {
          EXPECT_EQ(result.bits.bytes.empty(), !late) << "job " << j;
        }
      }
    }
    std::vector<ZipEntry> entries;
    const std::string archive =
        write_jobs(files, jobs, now + (late ? std::chrono::seconds(-1) : std::chrono::seconds(60)), &entries);
    const std::vector<ZipEntry> listed = central_directory(archive);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].method, late ? kMethodDeflated : kMethodLzma);
    EXPECT_LT(listed[0].compressed_size, text.size() / 2);
    EXPECT_EQ(listed[1].method, kMethodStored);
    for (const ZipEntry& entry : listed) {
      const platform::Status check = check_entry(reader_of(archive), entry, kPassword);
      EXPECT_TRUE(check.ok()) << entry.name << ": " << check.reason;
    }
    // Nothing is left between the entries: each entry's data ends where the
    // next entry's header begins.
    EXPECT_EQ(listed[1].local_header_offset,
              30 + listed[0].name.size() + listed[0].compressed_size);
  }
}


// A file that changes between its first reading and its packing fails its
// entry, whether its bytes deflate or end up stored.
TEST_F(EntryWriting, AChangedFileFails) {
  for (const std::string& later : {text_of(30000, 8), random_of(30000, 8)}) {
    std::vector<InputFile> files = {input("SAME.TXT", text_of(30000, 7))};
    files.push_back(input("CHANGES.TXT", later));
    std::string changed = later;
    changed[100] ^= 1;  // the same size, another CRC
    dir_.write("CHANGES.TXT", changed);
    std::vector<ZipEntry> entries;
    platform::Status failure;
    write_archive(files, MethodSet{}, &entries, &failure);
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_EQ(failure.reason, shown(files[1].found.path) + ": changed while being packed");
  }
}

// The whole create: every matching file as an entry, each line reported in
// order, the summary's figures those of the archive on disk.
TEST_F(PipelineFiles, CreateArchive) {
  dir_.mkdir("SRC");
  std::vector<std::string> names;
  // F17.TXT is large enough for its deflate parts to wait on standby
  // beside its LZMA stream.
  for (int i = 0; i < 12; ++i) {
    names.push_back("F" + std::to_string(10 + i) + ".TXT");
    dir_.write("SRC/" + names.back(),
               i % 5 == 4 ? random_of(5000, i) : text_of(i == 7 ? kStandbyFloor * 3 : 3000 + 1000 * i, i));
  }
  CreateRequest request;
  request.archive_file = dir_.file("OUT.ZIP");
  request.target = dir_.path() + platform::kFolderSeparator + "SRC" + platform::kFolderSeparator + "*.*";
  request.budget_seconds = 5;
  request.speed = 100;
  request.methods.lzma = true;
  std::vector<std::string> told;
  CreateSummary summary;
  const platform::Status made = create_archive(
      request, "pw",
      [&](size_t index, size_t count, const ZipEntry& entry) {
        EXPECT_EQ(index, told.size());
        EXPECT_EQ(count, names.size());
        told.push_back(entry.name);
      },
      &summary);
  ASSERT_TRUE(made.ok()) << made.reason;
  EXPECT_EQ(told, names);
  const std::string archive = dir_.read("OUT.ZIP");
  EXPECT_EQ(summary.files, names.size());
  EXPECT_EQ(summary.archive_bytes, archive.size());
  const std::vector<ZipEntry> listed = central_directory(archive);
  ASSERT_EQ(listed.size(), names.size());
  uint64_t in = 0;
  for (const ZipEntry& entry : listed) {
    in += entry.uncompressed_size;
    const platform::Status check = check_entry(reader_of(archive), entry, "pw");
    EXPECT_TRUE(check.ok()) << entry.name << ": " << check.reason;
    if (entry.name == "F17.TXT") {
      EXPECT_EQ(entry.method, kMethodLzma);
    }
  }
  EXPECT_EQ(summary.input_bytes, in);

  // Nothing matches: no archive, the pattern told.
  request.archive_file = dir_.file("NONE.ZIP");
  request.target = dir_.file("NOTHING*.*");
  const platform::Status none = create_archive(request, "pw", [](size_t, size_t, const ZipEntry&) {}, &summary);
  EXPECT_EQ(none.reason, shown(request.target) + ": no matching file");
  EXPECT_FALSE(dir_.exists("NONE.ZIP"));
}

}  // namespace
