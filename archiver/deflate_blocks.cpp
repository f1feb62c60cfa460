#include "deflate_blocks.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

extern "C" {
#include <zopfli/symbols.h>
#include <zopfli/tree.h>
#include <zopfli/katajainen.h>
// Exported by libzopfli, declared in none of its headers.
void OptimizeHuffmanForRle(int length, size_t* counts);
}

namespace {

constexpr int kLitLen = ZOPFLI_NUM_LL;  // 288
constexpr int kDist = ZOPFLI_NUM_D;     // 32
constexpr int kEndOfBlock = 256;
// The order in which the code lengths of the code-length code are sent.
constexpr int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct Histogram {
  size_t ll[kLitLen] = {};
  size_t d[kDist] = {};
};

Histogram histogram(const ZopfliLZ77Store& store, size_t begin, size_t end) {
  Histogram h;
  ZopfliLZ77GetHistogram(&store, begin, end, h.ll, h.d);
  h.ll[kEndOfBlock] = 1;
  return h;
}

// Some decoders fail on a block with fewer than two distance codes, though
// deflate allows it: give it two.
void patch_distance_codes(unsigned* d_lengths) {
  int used = 0;
  for (int i = 0; i < 30; ++i) used += d_lengths[i] != 0;
  if (used == 0) {
    d_lengths[0] = d_lengths[1] = 1;
  } else if (used == 1) {
    d_lengths[d_lengths[0] ? 1 : 0] = 1;
  }
}

// The run-length encoded code lengths of a dynamic block's header, with or
// without each of the three repeat codes.
struct TreeHeader {
  unsigned hlit = 0, hdist = 0, hclen = 0;
  std::vector<uint8_t> symbols;  // 0..18
  std::vector<uint8_t> extra;    // the repeat count's extra bits' value
  unsigned cl_lengths[19] = {};
  uint64_t bits = 0;
};

void encode_tree(const unsigned* ll, const unsigned* d, bool use_16, bool use_17, bool use_18,
                 TreeHeader* t) {
  t->symbols.clear();
  t->extra.clear();
  unsigned hlit = 29, hdist = 29;
  while (hlit > 0 && ll[257 + hlit - 1] == 0) --hlit;
  while (hdist > 0 && d[1 + hdist - 1] == 0) --hdist;
  const unsigned lit_codes = hlit + 257, total = lit_codes + hdist + 1;
  auto length_at = [&](unsigned i) { return i < lit_codes ? ll[i] : d[i - lit_codes]; };
  size_t counts[19] = {};
  auto emit = [&](unsigned symbol, unsigned extra) {
    t->symbols.push_back(static_cast<uint8_t>(symbol));
    t->extra.push_back(static_cast<uint8_t>(extra));
    ++counts[symbol];
  };
  for (unsigned i = 0; i < total; ++i) {
    const unsigned symbol = length_at(i);
    unsigned count = 1;
    if (use_16 || (symbol == 0 && (use_17 || use_18))) {
      while (i + count < total && length_at(i + count) == symbol) ++count;
    }
    i += count - 1;
    if (symbol == 0 && count >= 3) {
      if (use_18) {
        while (count >= 11) {
          unsigned n = std::min(count, 138u);
          emit(18, n - 11);
          count -= n;
        }
      }
      if (use_17) {
        while (count >= 3) {
          unsigned n = std::min(count, 10u);
          emit(17, n - 3);
          count -= n;
        }
      }
    }
    if (use_16 && count >= 4) {
      emit(symbol, 0);
      --count;
      while (count >= 3) {
        unsigned n = std::min(count, 6u);
        emit(16, n - 3);
        count -= n;
      }
    }
    for (; count > 0; --count) emit(symbol, 0);
  }
  ZopfliCalculateBitLengths(counts, 19, 7, t->cl_lengths);
  // A code of one code length would be incomplete, which zlib refuses: give
  // it a second, unused, code.
  int used = 0;
  for (unsigned l : t->cl_lengths) used += l != 0;
  if (used == 1) {
    for (unsigned& l : t->cl_lengths) {
      if (l == 0) {
        l = 1;
        break;
      }
    }
  }
  unsigned hclen = 15;
  while (hclen > 0 && t->cl_lengths[kOrder[hclen + 4 - 1]] == 0) --hclen;
  t->hlit = hlit;
  t->hdist = hdist;
  t->hclen = hclen;
  uint64_t bits = 14 + 3 * (hclen + 4);
  for (int s = 0; s < 19; ++s) bits += counts[s] * t->cl_lengths[s];
  bits += counts[16] * 2 + counts[17] * 3 + counts[18] * 7;
  t->bits = bits;
}

// The smallest header of the eight ways to use the repeat codes.
TreeHeader best_tree(const unsigned* ll, const unsigned* d) {
  TreeHeader best, trial;
  best.bits = UINT64_MAX;
  for (int combo = 0; combo < 8; ++combo) {
    encode_tree(ll, d, combo & 1, combo & 2, combo & 4, &trial);
    if (trial.bits < best.bits) std::swap(best, trial);
  }
  return best;
}

uint64_t data_bits(const Histogram& h, const unsigned* ll, const unsigned* d) {
  uint64_t bits = 0;
  for (int s = 0; s < 286; ++s) {
    if (!h.ll[s]) continue;
    bits += h.ll[s] * (ll[s] + (s > 256 ? ZopfliGetLengthSymbolExtraBits(s) : 0));
  }
  for (int s = 0; s < 30; ++s) {
    if (h.d[s]) bits += h.d[s] * (d[s] + ZopfliGetDistSymbolExtraBits(s));
  }
  return bits;
}

struct DynamicCode {
  unsigned ll[kLitLen] = {};
  unsigned d[kDist] = {};
  TreeHeader tree;
  uint64_t bits = UINT64_MAX;  // 3 header bits, the tree and the data
};

// Candidate code lengths for one alphabet: Huffman codes of the counts as
// they are and of counts smoothed so that their lengths run-length encode
// well, each limited to 15 bits and to every shorter limit that still fits
// the symbols. Shorter codes cost data bits but may save header bits.
std::vector<std::vector<unsigned>> code_choices(const size_t* counts, int n) {
  std::vector<std::vector<unsigned>> choices;
  std::vector<size_t> smooth(counts, counts + n);
  OptimizeHuffmanForRle(n, smooth.data());
  for (int smoothed = 0; smoothed < 2; ++smoothed) {
    for (int max_bits = 15; max_bits >= 1; --max_bits) {
      std::vector<unsigned> lengths(n);
      if (ZopfliLengthLimitedCodeLengths(smoothed ? smooth.data() : counts, n, max_bits,
                                         lengths.data()))
        break;  // too many symbols for codes this short
      if (n == kDist) patch_distance_codes(lengths.data());
      if (std::find(choices.begin(), choices.end(), lengths) == choices.end())
        choices.push_back(std::move(lengths));
    }
  }
  return choices;
}

uint64_t part_bits(const size_t* counts, const unsigned* lengths, int symbols, bool distances) {
  uint64_t bits = 0;
  for (int s = 0; s < symbols; ++s) {
    if (!counts[s]) continue;
    const int extra = distances ? ZopfliGetDistSymbolExtraBits(s)
                                : (s > 256 ? ZopfliGetLengthSymbolExtraBits(s) : 0);
    bits += counts[s] * (lengths[s] + extra);
  }
  return bits;
}

// The smallest dynamic block over the candidate codes: the literal/length
// code chosen with the distance code fixed, then the distance code with the
// literal/length code fixed (the header couples the two).
DynamicCode best_code(const Histogram& h) {
  const auto ll_choices = code_choices(h.ll, kLitLen);
  const auto d_choices = code_choices(h.d, kDist);
  std::vector<uint64_t> ll_bits, d_bits;
  for (const auto& c : ll_choices) ll_bits.push_back(part_bits(h.ll, c.data(), 286, false));
  for (const auto& c : d_choices) d_bits.push_back(part_bits(h.d, c.data(), 30, true));
  size_t best_ll = 0, best_d = 0;
  uint64_t best_bits = UINT64_MAX;
  TreeHeader best_header;
  auto consider = [&](size_t i, size_t j) {
    TreeHeader t = best_tree(ll_choices[i].data(), d_choices[j].data());
    const uint64_t bits = 3 + t.bits + ll_bits[i] + d_bits[j];
    if (bits < best_bits) {
      best_bits = bits;
      best_ll = i;
      best_d = j;
      best_header = std::move(t);
    }
  };
  for (size_t i = 0; i < ll_choices.size(); ++i) consider(i, 0);
  const size_t chosen_ll = best_ll;
  for (size_t j = 1; j < d_choices.size(); ++j) consider(chosen_ll, j);
  DynamicCode code;
  std::copy(ll_choices[best_ll].begin(), ll_choices[best_ll].end(), code.ll);
  std::copy(d_choices[best_d].begin(), d_choices[best_d].end(), code.d);
  code.tree = std::move(best_header);
  code.bits = best_bits;
  return code;
}

void fixed_lengths(unsigned* ll, unsigned* d) {
  for (int s = 0; s < kLitLen; ++s) ll[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  for (int s = 0; s < kDist; ++s) d[s] = 5;
}

uint64_t stored_bits(size_t bytes) {
  const size_t blocks = std::max<size_t>(1, (bytes + 65534) / 65535);
  return blocks * (3 + 7 + 32) + 8 * static_cast<uint64_t>(bytes);  // padding at most 7
}

void write_symbols(const ZopfliLZ77Store& store, size_t begin, size_t end, const unsigned* ll,
                   const unsigned* d, BitWriter* out) {
  unsigned ll_codes[kLitLen], d_codes[kDist];
  ZopfliLengthsToSymbols(ll, kLitLen, 15, ll_codes);
  ZopfliLengthsToSymbols(d, kDist, 15, d_codes);
  for (size_t i = begin; i < end; ++i) {
    const unsigned litlen = store.litlens[i], dist = store.dists[i];
    if (dist == 0) {
      out->huffman(ll_codes[litlen], ll[litlen]);
      continue;
    }
    const int ls = ZopfliGetLengthSymbol(litlen);
    out->huffman(ll_codes[ls], ll[ls]);
    out->bits(ZopfliGetLengthExtraBitsValue(litlen), ZopfliGetLengthExtraBits(litlen));
    const int ds = ZopfliGetDistSymbol(dist);
    out->huffman(d_codes[ds], d[ds]);
    out->bits(ZopfliGetDistExtraBitsValue(dist), ZopfliGetDistExtraBits(dist));
  }
  out->huffman(ll_codes[kEndOfBlock], ll[kEndOfBlock]);
}

}  // namespace

void BitWriter::bits(uint32_t value, unsigned count) {
  if (count < 32) value &= (1u << count) - 1;
  pending_ |= static_cast<uint64_t>(value) << pending_bits_;
  pending_bits_ += count;
  size_ += count;
  while (pending_bits_ >= 8) {
    bytes_ += static_cast<char>(pending_ & 0xFF);
    pending_ >>= 8;
    pending_bits_ -= 8;
  }
}

void BitWriter::huffman(uint32_t code, unsigned length) {
  uint32_t reversed = 0;
  for (unsigned i = 0; i < length; ++i) reversed |= ((code >> i) & 1u) << (length - 1 - i);
  bits(reversed, length);
}

void BitWriter::align() {
  if (pending_bits_) bits(0, 8 - pending_bits_);
}

std::string BitWriter::take() {
  if (pending_bits_) bytes_ += static_cast<char>(pending_ & 0xFF);
  pending_ = 0;
  pending_bits_ = 0;
  return std::move(bytes_);
}

uint64_t plain_dynamic_block_bits(const size_t* ll_counts, const size_t* d_counts) {
  Histogram h;
  std::copy(ll_counts, ll_counts + 286, h.ll);
  std::copy(d_counts, d_counts + 30, h.d);
  h.ll[kEndOfBlock] = 1;
  DynamicCode code;
  ZopfliCalculateBitLengths(h.ll, kLitLen, 15, code.ll);
  ZopfliCalculateBitLengths(h.d, kDist, 15, code.d);
  patch_distance_codes(code.d);
  encode_tree(code.ll, code.d, true, true, true, &code.tree);
  return 3 + code.tree.bits + data_bits(h, code.ll, code.d);
}

bool write_block(const ZopfliLZ77Store& store, size_t begin, size_t end,
                 const ZopfliLZ77Store* fixed, size_t first_byte, size_t end_byte, bool final,
                 BitWriter* out) {
  const Histogram h = histogram(store, begin, end);
  const DynamicCode dynamic = best_code(h);
  unsigned fixed_ll[kLitLen], fixed_d[kDist];
  fixed_lengths(fixed_ll, fixed_d);
  const ZopfliLZ77Store& fixed_store = fixed ? *fixed : store;
  const size_t fixed_begin = fixed ? 0 : begin, fixed_end = fixed ? fixed->size : end;
  const uint64_t fixed_bits =
      3 + data_bits(histogram(fixed_store, fixed_begin, fixed_end), fixed_ll, fixed_d);
  const uint64_t stored = stored_bits(end_byte - first_byte);

  if (stored < dynamic.bits && stored < fixed_bits) {
    size_t at = first_byte;
    do {
      const size_t n = std::min<size_t>(65535, end_byte - at);
      out->bits(final && at + n == end_byte, 1);
      out->bits(0, 2);
      out->align();
      out->bits(static_cast<uint32_t>(n), 16);
      out->bits(static_cast<uint32_t>(~n & 0xFFFF), 16);
      for (size_t i = 0; i < n; ++i) out->bits(store.data[at + i], 8);
      at += n;
    } while (at < end_byte);
    return true;
  }
  out->bits(final, 1);
  if (fixed_bits <= dynamic.bits) {
    out->bits(1, 2);
    write_symbols(fixed_store, fixed_begin, fixed_end, fixed_ll, fixed_d, out);
    return false;
  }
  out->bits(2, 2);
  const TreeHeader& t = dynamic.tree;
  out->bits(t.hlit, 5);
  out->bits(t.hdist, 5);
  out->bits(t.hclen, 4);
  unsigned cl_codes[19];
  ZopfliLengthsToSymbols(t.cl_lengths, 19, 7, cl_codes);
  for (unsigned i = 0; i < t.hclen + 4; ++i) out->bits(t.cl_lengths[kOrder[i]], 3);
  static constexpr unsigned kExtraBits[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                              0, 0, 0, 0, 0, 0, 2, 3, 7};
  for (size_t i = 0; i < t.symbols.size(); ++i) {
    out->huffman(cl_codes[t.symbols[i]], t.cl_lengths[t.symbols[i]]);
    out->bits(t.extra[i], kExtraBits[t.symbols[i]]);
  }
  write_symbols(store, begin, end, dynamic.ll, dynamic.d, out);
  return false;
}
