#include "block_split.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "deflate_blocks.h"

extern "C" {
#include <zopfli/symbols.h>
}

namespace {

constexpr int kLitLenSymbols = 286;
constexpr int kSymbols = kLitLenSymbols + 30;
constexpr size_t kCheckpointEvery = 64;
// The cost prices each block's header, so this is only a floor against
// degenerate splits: blocks of 20 to 300 symbols pay on programs, at no
// cost in time that could be measured.
constexpr size_t kMinBlockSymbols = 20;
using Counts = std::array<uint32_t, kSymbols>;

// Symbol counts of any range of the store: the counts before every 64th
// symbol are kept, the rest counted on demand.
class RangeCost {
 public:
  explicit RangeCost(const ZopfliLZ77Store& store) : store_(store) {
    Counts counts{};
    for (size_t i = 0; i <= store.size; ++i) {
      if (i % kCheckpointEvery == 0) checkpoints_.push_back(counts);
      if (i < store.size) add(&counts, i);
    }
  }

  // Bits of a dynamic block holding the symbols [begin, end): its Huffman
  // codes built from the counts, its header written with every repeat code.
  double bits(size_t begin, size_t end) const {
    Counts a, b;
    counts_before(begin, &a);
    counts_before(end, &b);
    size_t ll[kLitLenSymbols], d[30];
    for (int s = 0; s < kLitLenSymbols; ++s) ll[s] = b[s] - a[s];
    for (int s = 0; s < 30; ++s) d[s] = b[kLitLenSymbols + s] - a[kLitLenSymbols + s];
    return static_cast<double>(plain_dynamic_block_bits(ll, d));
  }

 private:
  void add(Counts* counts, size_t i) const {
    if (store_.dists[i] == 0) {
      ++(*counts)[store_.litlens[i]];
    } else {
      ++(*counts)[ZopfliGetLengthSymbol(store_.litlens[i])];
      ++(*counts)[kLitLenSymbols + ZopfliGetDistSymbol(store_.dists[i])];
    }
  }
  void counts_before(size_t i, Counts* counts) const {
    *counts = checkpoints_[i / kCheckpointEvery];
    for (size_t j = i - i % kCheckpointEvery; j < i; ++j) add(counts, j);
  }

  const ZopfliLZ77Store& store_;
  std::vector<Counts> checkpoints_;
};

// The split point in (begin, end) that minimises the two sides' cost, and
// that cost.
size_t best_split(const RangeCost& cost, size_t begin, size_t end, int points_per_step,
                  double* best_cost) {
  auto split_cost = [&](size_t i) { return cost.bits(begin, i) + cost.bits(i, end); };
  size_t lo = begin + kMinBlockSymbols, hi = end - kMinBlockSymbols;
  // More points than zopfli's 9 find better splits (17 make a BBS's mixed
  // set a little smaller), for a little more time.
  constexpr int kMaxPoints = 32;
  const int kPoints = std::clamp(points_per_step, 2, kMaxPoints);
  size_t position = lo;
  double last_best = 1e300;
  while (hi - lo > static_cast<size_t>(kPoints)) {
    size_t points[kMaxPoints];
    double costs[kMaxPoints];
    for (int i = 0; i < kPoints; ++i) {
      points[i] = lo + (i + 1) * ((hi - lo) / (kPoints + 1));
      costs[i] = split_cost(points[i]);
    }
    int best = static_cast<int>(std::min_element(costs, costs + kPoints) - costs);
    if (costs[best] > last_best) break;
    lo = best == 0 ? lo : points[best - 1];
    hi = best == kPoints - 1 ? hi : points[best + 1];
    position = points[best];
    last_best = costs[best];
  }
  *best_cost = last_best;
  return position;
}

}  // namespace

std::vector<size_t> split_blocks(const ZopfliLZ77Store& store, size_t max_blocks, int points_per_step) {
  std::vector<size_t> splits;  // symbol indices
  const size_t n = store.size;
  if (n < 2 * kMinBlockSymbols) return {};
  RangeCost cost(store);
  std::vector<bool> done(n, false);
  size_t begin = 0, end = n;
  while (splits.size() + 1 < max_blocks) {
    double split_cost = 0;
    size_t at = end - begin < 2 * kMinBlockSymbols + 1 ? begin : best_split(cost, begin, end, points_per_step, &split_cost);
    if (at == begin || split_cost > cost.bits(begin, end)) {
      done[begin] = true;
    } else {
      splits.insert(std::upper_bound(splits.begin(), splits.end(), at), at);
    }
    // Go on with the longest block that may still gain from a split.
    size_t longest = 0;
    bool found = false;
    for (size_t i = 0; i <= splits.size(); ++i) {
      size_t a = i == 0 ? 0 : splits[i - 1];
      size_t b = i == splits.size() ? n - 1 : splits[i];
      if (!done[a] && b - a > longest) {
        begin = a;
        end = b;
        longest = b - a;
        found = true;
      }
    }
    if (!found) break;
  }
  std::vector<size_t> offsets;
  for (size_t s : splits) offsets.push_back(store.pos[s]);
  return offsets;
}
