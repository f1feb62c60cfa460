#include "block_split.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

extern "C" {
#include <zopfli/symbols.h>
}

namespace {

constexpr int kLitLenSymbols = 286;
constexpr int kSymbols = kLitLenSymbols + 30;
constexpr int kEndOfBlock = 256;
constexpr size_t kCheckpointEvery = 64;
// zopfli parses a block of fewer than 1000 symbols a second time, to try the
// fixed code: tiny blocks cost far more time than they save bytes.
constexpr size_t kMinBlockSymbols = 300;
using Counts = std::array<uint32_t, kSymbols>;

// log2 of the counts a part can have, looked up rather than computed.
class Log2Table {
 public:
  Log2Table() : values_(1 << 17) {
    for (size_t i = 1; i < values_.size(); ++i) values_[i] = std::log2(static_cast<double>(i));
  }
  double operator()(uint64_t n) const {
    return n < values_.size() ? values_[n] : std::log2(static_cast<double>(n));
  }

 private:
  std::vector<double> values_;
};
const Log2Table kLog2;

// Symbol counts of any range of the store: the counts before every 512th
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

  // Estimated bits of a block holding the symbols [begin, end).
  double bits(size_t begin, size_t end) const {
    Counts a, b;
    counts_before(begin, &a);
    counts_before(end, &b);
    double total = 70;  // block header and the code-length code, roughly
    auto code = [&](int first, int last, bool with_end) {
      uint64_t n = with_end ? 1 : 0;
      for (int s = first; s < last; ++s) n += b[s] - a[s];
      const double log_n = kLog2(n);
      for (int s = first; s < last; ++s) {
        uint64_t c = b[s] - a[s] + (with_end && s == kEndOfBlock ? 1 : 0);
        if (!c) continue;
        double length = std::clamp(log_n - kLog2(c), 1.0, 15.0);
        total += c * length + 4.5;  // the symbol, and its code length in the header
      }
    };
    code(0, kLitLenSymbols, true);
    code(kLitLenSymbols, kSymbols, false);
    for (int s = 265; s < 285; ++s) total += (b[s] - a[s]) * ZopfliGetLengthSymbolExtraBits(s);
    for (int s = 0; s < 30; ++s)
      total += (b[kLitLenSymbols + s] - a[kLitLenSymbols + s]) * ZopfliGetDistSymbolExtraBits(s);
    return total;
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
size_t best_split(const RangeCost& cost, size_t begin, size_t end, double* best_cost) {
  auto split_cost = [&](size_t i) { return cost.bits(begin, i) + cost.bits(i, end); };
  size_t lo = begin + kMinBlockSymbols, hi = end - kMinBlockSymbols;
  if (hi - lo < 1024) {
    size_t best = lo;
    *best_cost = split_cost(lo);
    for (size_t i = lo + 1; i < hi; ++i) {
      double c = split_cost(i);
      if (c < *best_cost) {
        *best_cost = c;
        best = i;
      }
    }
    return best;
  }
  constexpr int kPoints = 9;
  size_t position = lo;
  double last_best = 1e300;
  while (hi - lo > kPoints) {
    size_t points[kPoints];
    double costs[kPoints];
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

std::vector<size_t> split_blocks(const ZopfliLZ77Store& store, size_t max_blocks) {
  std::vector<size_t> splits;  // symbol indices
  const size_t n = store.size;
  if (n < 2 * kMinBlockSymbols) return {};
  RangeCost cost(store);
  std::vector<bool> done(n, false);
  size_t begin = 0, end = n;
  while (splits.size() + 1 < max_blocks) {
    double split_cost = 0;
    size_t at = end - begin < 2 * kMinBlockSymbols + 1 ? begin : best_split(cost, begin, end, &split_cost);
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
