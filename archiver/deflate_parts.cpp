#include "deflate_parts.h"

#include <libdeflate.h>
#include <zlib.h>
extern "C" {
#include <zopfli/hash.h>
#include <zopfli/lz77.h>
#include <zopfli/squeeze.h>
#include <zopfli/cache.h>
}

#include "block_split.h"
#include "deflate_blocks.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Up to 30 blocks per 256 KB part, twice as many as zopfli allows itself
// per file: a tar of documents changes its kind of text often, and each
// change is worth a block of its own.
constexpr size_t kMaxBlocksPerPart = 30;
// Blocks of fewer symbols are parsed for the fixed code as well, as zopfli
// does.
constexpr size_t kFixedTrialSymbols = 1000;

// The plan (scripts/bench-oldzip prints the sizes and times it is judged
// by, beside zip -9, 7-Zip's best deflate, zopfli and libdeflate-gzip on
// each file).
//
// A set's first 4 MiB get 8 of zopfli's iterations, the rest 15. A BBS's
// sets are small and mostly programs, on which zopfli's match search is
// slowest: at 8 iterations such a set packs on 2 cores in about the time of
// 7-Zip's best deflate, for a few bytes more than at 15. Up to 34 MiB all of
// a set goes to zopfli: a source tree comes out smaller than zopfli at 15
// iterations on each file, in about half its CPU time, and well below 7-Zip's
// best deflate; fewer iterations fall behind zopfli. Above, the zopfli share
// falls by one byte for each byte more, to a sixteenth of the input at 64
// MiB, and stays at a sixteenth: on all cores, libdeflate at level 12 packs
// the rest well within zip -9's wall time, and the zopfli sixteenth more
// than makes up for the part boundaries libdeflate cannot see across (a
// large set comes out below libdeflate-gzip -12 on each file).
constexpr uint64_t kFirstEffortBytes = 4u << 20;
constexpr uint64_t kAllZopfli = 34u << 20;
constexpr uint64_t kZopfliShareDivisor = 16;
// Parts of 256 KB with 32 KB of history before them: each part boundary
// forces a block end, which costs bytes on text, so 256 KB parts make a
// source tree smaller than 128 KB parts would (for twice the memory).
constexpr size_t kZopfliPart = 256u << 10;
constexpr uint64_t kSmallestZopfliPart = 32u << 10;
constexpr size_t kLibdeflatePart = 2u << 20;
constexpr size_t kDeflateWindow = 32u << 10;

// The budget's plan. Costs of each effort in bytes of libdeflate's level 6
// at the speed figure (see plan_efforts), as oldzip's workers take them:
// reading the part and its CRC included, for ordinary files and for files
// whose bytes look random, on which zopfli finds few matches and runs twice
// as fast. Each part costs as much again as a few thousand bytes (its
// compressor, its file's opening): zopfli's state and its iterations' resets
// far more, which tells on small files. Then what a run costs besides the
// parts, on one thread: starting (the program, the speed figure, the
// threads), each file (finding it and its first reading, its headers, its
// read-back check) and each byte (its first reading and CRC, the
// encryption, the writing and the check of what is written; more for random
// bytes, which come out as large as they go in).
constexpr double kCostLevel6 = 1.5, kPlainLevel6 = 0.9;
constexpr double kCostLevel9 = 2.7, kPlainLevel9 = 0.9;
constexpr double kCostLevel12 = 12.0, kPlainLevel12 = 2.9;
constexpr double kCostZopfli1 = 47.0, kPlainZopfli1 = 24.0;
constexpr double kCostZopfli2 = 56.0, kPlainZopfli2 = 29.0;
constexpr double kCostZopfli4 = 75.0, kPlainZopfli4 = 43.0;
constexpr double kCostZopfli8 = 150.0, kPlainZopfli8 = 63.0;
constexpr double kCostZopfli15 = 230.0, kPlainZopfli15 = 102.0;
constexpr double kLibdeflatePartCost = 5000;
constexpr double kZopfliPartCost = 40000, kZopfliIterationCost = 10000;
constexpr double kStartSeconds = 0.010;
constexpr double kFileCost = 6100;
constexpr double kByteCost = 0.52, kPlainByteCost = 1.5;
// Parts that run at once within the memory bound (memory_units, pipeline.h):
// 7 zopfli parts of up to 160 KB with their history, 3 larger ones, 6 at
// libdeflate's level 12, 16 at a faster level. A file's zopfli bytes count
// as small parts up to 128 KB, as large ones from 192 KB, and in between as
// a mix that grows with its size, so that one byte more never moves the plan
// by more than a few bytes.
constexpr unsigned kSmallZopfliAtOnce = 7, kZopfliAtOnce = 3, kLevel12AtOnce = 6, kFastAtOnce = 16;
constexpr uint64_t kSmallZopfliFile = 128u << 10, kLargeZopfliFile = 192u << 10;
// How much slower each part goes for each other part beside it: measured,
// zopfli's parts took half again to twice their time ten at once, a tenth
// more two at once.
constexpr double kSideBySideSlowing = 0.04;
// How much more each byte of a large zopfli part costs than one of a small
// (measured: a half more, on 256 KB parts of programs and documents).
constexpr double kLargeZopfliDearer = 0.5;

// Marks the cache entries [begin, end) as not filled in.
void forget_cached(ZopfliLongestMatchCache* lmc, size_t begin, size_t end) {
  for (size_t i = begin; i < end; ++i) {
    lmc->length[i] = 1;  // with distance 0: not filled in
    lmc->dist[i] = 0;
  }
  std::memset(lmc->sublen + begin * ZOPFLI_CACHE_LENGTH * 3, 0, (end - begin) * ZOPFLI_CACHE_LENGTH * 3);
}

// Block ends from a greedy parse, then zopfli's optimal parse of each block
// on its own, all from one cache of the matches at each position; then each
// block written in its smallest form.
bool compress_zopfli(const unsigned char* in, size_t history, size_t end, bool final,
                     ZopfliEffort effort, DeflateBits* out) {
  const int iterations = effort.iterations;
  ZopfliOptions options;
  ZopfliInitOptions(&options);
  options.blocksplitting = 0;
  ZopfliBlockState state;
  ZopfliInitBlockState(&options, history, end, 1, &state);
  ZopfliLZ77Store greedy;
  ZopfliInitLZ77Store(in, &greedy);
  ZopfliHash hash;
  ZopfliAllocHash(ZOPFLI_WINDOW_SIZE, &hash);
  ZopfliLZ77Greedy(&state, in, history, end, &greedy, &hash);
  ZopfliCleanHash(&hash);
  std::vector<size_t> starts = split_blocks(greedy, kMaxBlocksPerPart, effort.split_points);
  ZopfliCleanLZ77Store(&greedy);
  starts.insert(starts.begin(), history);
  starts.push_back(end);

  BitWriter writer;
  bool stored = false;
  for (size_t b = 0; b + 1 < starts.size(); ++b) {
    const size_t first = starts[b], last = starts[b + 1];
    // The block's parse uses the part's cache of matches, which the greedy
    // parse has partly filled, but none that may reach past the block's
    // end: those were searched up to the part's end.
    if (last != end) {
      forget_cached(state.lmc, last - history - std::min<size_t>(last - first, ZOPFLI_MAX_MATCH),
                    last - history);
    }
    ZopfliLongestMatchCache block_cache = *state.lmc;
    block_cache.length += first - history;
    block_cache.dist += first - history;
    block_cache.sublen += (first - history) * ZOPFLI_CACHE_LENGTH * 3;
    ZopfliBlockState block_state = state;  // its cache is the part's: never cleaned
    block_state.lmc = &block_cache;
    block_state.blockstart = first;
    block_state.blockend = last;
    ZopfliLZ77Store block;
    ZopfliInitLZ77Store(in, &block);
    ZopfliLZ77Optimal(&block_state, in, first, last, iterations, &block);
    const bool final_block = final && last == end;
    if (block.size < kFixedTrialSymbols) {
      // Small blocks may be smaller in the fixed code: parse them for it too.
      ZopfliLZ77Store fixed;
      ZopfliInitLZ77Store(in, &fixed);
      ZopfliLZ77OptimalFixed(&block_state, in, first, last, &fixed);
      stored |= write_block(block, 0, block.size, &fixed, first, last, final_block, &writer);
      ZopfliCleanLZ77Store(&fixed);
    } else {
      stored |= write_block(block, 0, block.size, nullptr, first, last, final_block, &writer);
    }
    ZopfliCleanLZ77Store(&block);
  }
  ZopfliCleanBlockState(&state);
  out->bits = writer.size();
  out->may_hold_stored = stored;
  out->bytes = writer.take();
  out->bytes.shrink_to_fit();  // results wait for the writer at their real size
  return true;
}

}  // namespace

uint64_t zopfli_share(uint64_t total_input) {
  if (total_input <= kAllZopfli) return total_input;
  const uint64_t above = total_input - kAllZopfli;
  const uint64_t falling = above < kAllZopfli ? kAllZopfli - above : 0;
  return std::max(falling, total_input / kZopfliShareDivisor);
}

size_t part_size(Encoder encoder) {
  return encoder == Encoder::kZopfli ? kZopfliPart : kLibdeflatePart;
}

std::vector<PlannedPart> plan_parts(const std::vector<uint64_t>& file_sizes) {
  uint64_t total = 0;
  for (uint64_t size : file_sizes) total += size;
  const uint64_t share = zopfli_share(total);
  std::vector<PlannedPart> parts;
  uint64_t start = 0;  // of the file, in the set
  for (size_t f = 0; f < file_sizes.size(); ++f) {
    const uint64_t size = file_sizes[f];
    for (uint64_t offset = 0; offset < size;) {
      const bool zopfli = start + offset < share;
      const uint64_t grid = part_size(zopfli ? Encoder::kZopfli : Encoder::kLibdeflate);
      uint64_t end = std::min(size, (offset / grid + 1) * grid);
      if (zopfli) end = std::min(end, share - start);
      parts.push_back({f, offset, static_cast<size_t>(end - offset), end == size,
                       zopfli ? Encoder::kZopfli : Encoder::kLibdeflate,
                       start + offset < kFirstEffortBytes ? kFirstZopfliEffort : kZopfliEffort});
      offset = end;
    }
    start += size;
  }
  return parts;
}

const std::vector<PlanEffort>& plan_efforts() {
  // Costs measured on single cores of a shared machine, part by part as
  // the plan cuts them (bench/effort_costs, and oldzip's own parts timed
  // under budgets from a tenth of a second to 12 s), on a BBS's kind of set
  // (texts, Linux and Windows programs, images), a small mail set, a source
  // tree, a 37 MB set of documents and programs, and already-compressed
  // files (gzip'd documents, Debian packages, PNGs): the time of one byte,
  // in bytes of the speed figure's level 6. Zopfli's first iteration holds
  // most of its work (the matches it caches), so a second costs a fifth
  // more and saves more than the first did over level 12; fewer split
  // points cost less for the same bytes below 8 iterations. Every effort
  // saves more bytes per second spent than the next: none is left out of
  // the mix. scripts/bench-oldzip prints what the plan is judged by.
  static const std::vector<PlanEffort> efforts = {
      {Encoder::kLibdeflate, 6, {}, kCostLevel6, kPlainLevel6},
      {Encoder::kLibdeflate, 9, {}, kCostLevel9, kPlainLevel9},
      {Encoder::kLibdeflate, 12, {}, kCostLevel12, kPlainLevel12},
      {Encoder::kZopfli, 12, {1, 9}, kCostZopfli1, kPlainZopfli1},
      {Encoder::kZopfli, 12, {2, 9}, kCostZopfli2, kPlainZopfli2},
      {Encoder::kZopfli, 12, {4, 9}, kCostZopfli4, kPlainZopfli4},
      {Encoder::kZopfli, 12, kFirstZopfliEffort, kCostZopfli8, kPlainZopfli8},
      {Encoder::kZopfli, 12, kZopfliEffort, kCostZopfli15, kPlainZopfli15},
  };
  return efforts;
}

double fixed_seconds(const std::vector<uint64_t>& file_sizes, const std::vector<bool>& plain,
                     double speed) {
  double cost = 0;
  for (size_t f = 0; f < file_sizes.size(); ++f) {
    const bool random = f < plain.size() && plain[f];
    cost += kFileCost + static_cast<double>(file_sizes[f]) * (random ? kPlainByteCost : kByteCost);
  }
  return kStartSeconds + cost / (std::max(speed, 0.01) * 1e6);
}

double byte_seconds(const PlanEffort& effort, uint64_t file_size, bool plain, const TimeBudget& budget) {
  const unsigned threads = std::max(1u, budget.threads);
  // Parts side by side share the machine's caches and memory, and often a
  // core's two threads: each goes slower the more run beside it.
  auto share = [](unsigned at_once) { return (1 + kSideBySideSlowing * (at_once - 1)) / at_once; };
  double per_thread;  // the share of one thread's time a byte's work takes
  if (effort.encoder == Encoder::kZopfli) {
    const double small = share(std::min(threads, kSmallZopfliAtOnce));
    const double large = share(std::min(threads, kZopfliAtOnce));
    const double mix =
        file_size <= kSmallZopfliFile ? 0
        : file_size >= kLargeZopfliFile
            ? 1
            : static_cast<double>(file_size - kSmallZopfliFile) / (kLargeZopfliFile - kSmallZopfliFile);
    // Zopfli's large parts cost more for each byte than small ones: the
    // longer its blocks, the longer its match search and block split.
    per_thread = (small + (large - small) * mix) * (1 + kLargeZopfliDearer * mix);
  } else {
    per_thread = share(std::min(threads, effort.level >= 10 ? kLevel12AtOnce : kFastAtOnce));
  }
  // A part's own cost shared out over its bytes: a file smaller than a part
  // pays it on fewer.
  const double part_cost = effort.encoder == Encoder::kZopfli
                               ? kZopfliPartCost + kZopfliIterationCost * effort.zopfli.iterations
                               : kLibdeflatePartCost;
  const double part_bytes =
      static_cast<double>(std::max<uint64_t>(1, std::min<uint64_t>(file_size, part_size(effort.encoder))));
  return ((plain ? effort.plain_cost : effort.cost) + part_cost / part_bytes) * per_thread /
         (std::max(budget.speed, 0.01) * 1e6);
}

const PlanEffort& plan_effort_of(const PlannedPart& part) {
  const std::vector<PlanEffort>& efforts = plan_efforts();
  for (const PlanEffort& e : efforts) {
    if (e.encoder == part.encoder &&
        (part.encoder == Encoder::kZopfli ? e.zopfli.iterations == part.zopfli.iterations : e.level == part.level))
      return e;
  }
  return efforts.back();
}

double part_seconds(const PlannedPart& part, uint64_t file_size, bool plain, double speed) {
  return static_cast<double>(part.length) * byte_seconds(plan_effort_of(part), file_size, plain, TimeBudget{0, 1, speed});
}

double planned_seconds(const std::vector<PlannedPart>& parts, const std::vector<uint64_t>& file_sizes,
                       const std::vector<bool>& plain, const TimeBudget& budget) {
  double seconds = fixed_seconds(file_sizes, plain, budget.speed);
  for (const PlannedPart& part : parts)
    seconds += static_cast<double>(part.length) *
               byte_seconds(plan_effort_of(part), file_sizes[part.file], part.file < plain.size() && plain[part.file], budget);
  return seconds;
}

std::vector<size_t> plan_order(const std::vector<uint64_t>& file_sizes, const std::vector<bool>& plain) {
  auto is_plain = [&](size_t f) { return f < plain.size() && plain[f]; };
  std::vector<size_t> order(file_sizes.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (is_plain(a) != is_plain(b)) return !is_plain(a);
    return file_sizes[a] < file_sizes[b];
  });
  return order;
}

uint64_t budget_grid(const PlanEffort& effort, bool plain, const TimeBudget& budget) {
  uint64_t grid = part_size(effort.encoder);
  if (effort.encoder != Encoder::kZopfli || budget.seconds <= 0) return grid;
  const double byte = (plain ? effort.plain_cost : effort.cost) / (std::max(budget.speed, 0.01) * 1e6);
  while (grid > kSmallestZopfliPart && static_cast<double>(grid) * byte > budget.seconds / 2) grid /= 2;
  return grid;
}

std::vector<PlannedPart> plan_parts(const std::vector<uint64_t>& file_sizes,
                                    const std::vector<bool>& plain, const TimeBudget& budget) {
  if (budget.seconds <= 0) return plan_parts(file_sizes);
  const std::vector<PlanEffort>& efforts = plan_efforts();
  auto is_plain = [&](size_t f) { return f < plain.size() && plain[f]; };
  auto seconds = [&](size_t f, size_t e) {
    return byte_seconds(efforts[e], file_sizes[f], is_plain(f), budget);
  };
  auto all_at = [&](size_t e) {
    double sum = 0;
    for (size_t f = 0; f < file_sizes.size(); ++f) sum += static_cast<double>(file_sizes[f]) * seconds(f, e);
    return sum;
  };
  const double left = budget.seconds - fixed_seconds(file_sizes, plain, budget.speed);
  // The weaker effort `weak` for all, the next for the bytes served first
  // as far as the rest of the budget goes.
  size_t weak = 0;
  while (weak + 1 < efforts.size() && all_at(weak + 1) <= left) ++weak;
  double room = left - all_at(weak);
  std::vector<uint64_t> strong_bytes(file_sizes.size(), 0);
  if (weak + 1 < efforts.size() && room > 0) {
    for (size_t f : plan_order(file_sizes, plain)) {
      const double more = seconds(f, weak + 1) - seconds(f, weak);
      uint64_t given = file_sizes[f];
      if (more > 0) given = static_cast<uint64_t>(std::min(room / more, static_cast<double>(given)));
      strong_bytes[f] = given;
      room -= static_cast<double>(given) * std::max(more, 0.0);
      if (given < file_sizes[f]) break;
    }
  }
  std::vector<PlannedPart> parts;
  for (size_t f = 0; f < file_sizes.size(); ++f) {
    const uint64_t size = file_sizes[f];
    for (uint64_t offset = 0; offset < size;) {
      const bool stronger = offset < strong_bytes[f];
      const PlanEffort& effort = efforts[stronger ? weak + 1 : weak];
      const uint64_t grid = budget_grid(effort, is_plain(f), budget);
      uint64_t end = std::min(size, (offset / grid + 1) * grid);
      if (stronger) end = std::min(end, strong_bytes[f]);
      parts.push_back({f, offset, static_cast<size_t>(end - offset), end == size, effort.encoder,
                       effort.zopfli, effort.level});
      offset = end;
    }
  }
  return parts;
}

double measure_speed() {
  // Text-like bytes: words of a small vocabulary drawn by a fixed generator.
  static const char* const words[] = {"the ", "archive ", "of ", "files ", "packet ", "radio ",
                                      "sysop ", "and ", "to ", "a ", "link\r\n", "BBS ", "1200 ",
                                      "bit/s ", "is ", "when ", "zip ", "(", ") ", "0x3F, "};
  std::string text;
  uint32_t state = 12345;
  // 64 KiB, a quarter of what the costs were measured with: the figure
  // takes 5 ms, not 20, of every create. It packs some 4 % faster than the
  // larger text, on every core tried, which the figure gives back.
  constexpr size_t kText = 64u << 10;
  constexpr double kSmallTextFaster = 1.04;
  while (text.size() < kText) {
    state = state * 1103515245u + 12345u;
    text += words[(state >> 16) % (sizeof words / sizeof *words)];
  }
  text.resize(kText);
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
  if (!compressor) return 1;
  std::string out(libdeflate_deflate_compress_bound(compressor, text.size()), '\0');
  // The fastest of a few trials: what the machine does when nothing else
  // runs on the core, the same on every run of a quiet machine.
  using Clock = std::chrono::steady_clock;
  double best = 1e9;
  for (int trial = 0; trial < 8; ++trial) {
    const Clock::time_point start = Clock::now();
    libdeflate_deflate_compress(compressor, text.data(), text.size(), out.data(), out.size());
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  libdeflate_free_compressor(compressor);
  const double rate = static_cast<double>(text.size()) / std::max(best, 1e-6) / 1e6 / kSmallTextFaster;
  return std::exp2(std::floor(std::log2(rate) * 8) / 8);
}

size_t part_history(Encoder encoder, uint64_t offset) {
  if (encoder != Encoder::kZopfli) return 0;
  return static_cast<size_t>(std::min<uint64_t>(offset, kDeflateWindow));
}

DeflateWorkspace::DeflateWorkspace(Encoder encoder, ZopfliEffort zopfli, int level)
    : encoder_(encoder), zopfli_(zopfli), level_(level) {
  if (encoder_ == Encoder::kLibdeflate) compressor_ = libdeflate_alloc_compressor(level_);
}

DeflateWorkspace::~DeflateWorkspace() {
  if (compressor_) libdeflate_free_compressor(compressor_);
}

bool DeflateWorkspace::compress(std::string_view data, size_t history, bool final,
                                DeflateBits* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  if (encoder_ == Encoder::kZopfli) {
    return compress_zopfli(in, history, data.size(), final, zopfli_, out);
  }
  if (!compressor_) return false;
  const size_t length = data.size() - history;
  out->bytes.resize(libdeflate_deflate_compress_bound(compressor_, length));
  size_t size = libdeflate_deflate_compress(compressor_, in + history, length,
                                            out->bytes.data(), out->bytes.size());
  if (size == 0) return false;
  out->bytes.resize(size);
  out->bytes.shrink_to_fit();  // results wait for the writer at their real size
  if (final) {
    out->bits = size * 8;  // the padding after the final block is harmless
    return true;
  }
  // libdeflate always closes its stream: find its last block, clear the
  // block's final bit, and keep only the bits up to the stream's end.
  uint64_t last_block_bit, end_bit;
  if (!locate_last_block(out->bytes, &last_block_bit, &end_bit)) return false;
  out->bytes[last_block_bit / 8] =
      static_cast<char>(out->bytes[last_block_bit / 8] & ~(1u << (last_block_bit % 8)));
  out->bits = end_bit;
  out->bytes.resize((end_bit + 7) / 8);
  return true;
}

bool locate_last_block(std::string_view stream, uint64_t* last_block_bit, uint64_t* end_bit) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (inflateInit2(&z, -15) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  unsigned char scratch[1 << 16];
  uint64_t header = 0;  // the first block starts at bit 0
  uint64_t end = 0;
  bool complete = false;
  for (;;) {
    z.next_out = scratch;
    z.avail_out = sizeof scratch;
    int ret = inflate(&z, Z_BLOCK);
    if (ret == Z_STREAM_END) break;
    if (ret != Z_OK && !(ret == Z_BUF_ERROR && z.avail_out == 0)) break;
    // Stopped at a block boundary: after a block that was not the last, the
    // next block's header starts here; after the last, the stream ends here,
    // before the padding to the byte boundary.
    if (z.data_type & 128) {
      uint64_t here = (stream.size() - z.avail_in) * 8 - (z.data_type & 7);
      if (z.data_type & 64) {
        end = here;
        complete = true;
      } else {
        header = here;
      }
    }
  }
  inflateEnd(&z);
  if (!complete) return false;
  *end_bit = end;
  *last_block_bit = header;
  return true;
}

void PartJoiner::append(const DeflateBits& part) {
  if (partial_bits_ && part.may_hold_stored) {
    // An empty stored block: its 3 header bits are zero, then zero padding
    // to the byte, then LEN 0x0000 and NLEN 0xFFFF.
    alignment_bits_ += 3;
    partial_bits_ += 3;
    if (partial_bits_ >= 8) {
      bytes_ += static_cast<char>(partial_ & 0xFF);
      partial_ >>= 8;
      partial_bits_ -= 8;
    }
    if (partial_bits_) {
      alignment_bits_ += 8 - partial_bits_;
      bytes_ += static_cast<char>(partial_ & 0xFF);
    }
    partial_ = 0;
    partial_bits_ = 0;
    bytes_.append("\x00\x00\xFF\xFF", 4);
    alignment_bits_ += 32;
  }
  append_bits(part);
}

void PartJoiner::append_bits(const DeflateBits& part) {
  const uint64_t whole = part.bits / 8;
  const unsigned rest = static_cast<unsigned>(part.bits % 8);
  if (partial_bits_ == 0) {
    bytes_.append(part.bytes.data(), whole);
  } else {
    for (uint64_t i = 0; i < whole; ++i) {
      partial_ |= static_cast<uint32_t>(static_cast<unsigned char>(part.bytes[i])) << partial_bits_;
      bytes_ += static_cast<char>(partial_ & 0xFF);
      partial_ >>= 8;
    }
  }
  if (rest) {
    uint32_t tail = static_cast<unsigned char>(part.bytes[whole]) & ((1u << rest) - 1);
    partial_ |= tail << partial_bits_;
    partial_bits_ += rest;
    if (partial_bits_ >= 8) {
      bytes_ += static_cast<char>(partial_ & 0xFF);
      partial_ >>= 8;
      partial_bits_ -= 8;
    }
  }
}

void PartJoiner::take_whole_bytes(std::string* out) {
  out->append(bytes_);
  bytes_.clear();
}

std::string PartJoiner::finish() {
  std::string last = bytes_;
  bytes_.clear();
  if (partial_bits_) last += static_cast<char>(partial_ & 0xFF);
  partial_ = 0;
  partial_bits_ = 0;
  return last;
}

bool deflate_in_parts(std::string_view data, Encoder encoder, size_t part_size, std::string* out) {
  out->clear();
  DeflateWorkspace workspace(encoder);
  PartJoiner joiner;
  for (uint64_t offset = 0; offset < data.size(); offset += part_size) {
    const size_t history = part_history(encoder, offset);
    const size_t length = static_cast<size_t>(std::min<uint64_t>(part_size, data.size() - offset));
    DeflateBits bits;
    if (!workspace.compress(data.substr(offset - history, history + length), history,
                            offset + length == data.size(), &bits))
      return false;
    joiner.append(bits);
    joiner.take_whole_bytes(out);
  }
  *out += joiner.finish();
  return true;
}
