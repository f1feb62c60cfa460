#include "deflate_parts.h"

#include <libdeflate.h>
#include <zlib.h>
extern "C" {
#include <zopfli/deflate.h>
#include <zopfli/hash.h>
#include <zopfli/lz77.h>
}

#include "block_split.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// As many blocks as zopfli allows itself per part.
constexpr size_t kMaxBlocksPerPart = 15;

// Up to this much input in all, the slow encoder: a BBS-sized set, packed in
// about a second on a few cores (some three seconds on one). Above it the
// host would keep every user of the BBS waiting while its external program
// runs. A fixed size, not one per core: the compressed data must not depend
// on the machine.
constexpr uint64_t kZopfliLimit = 2u << 20;
constexpr size_t kZopfliPart = 32u << 10;
constexpr size_t kLibdeflatePart = 2u << 20;
constexpr size_t kDeflateWindow = 32u << 10;

}  // namespace

PartPlan plan_parts(uint64_t total_input) {
  if (total_input <= kZopfliLimit) return {Encoder::kZopfli, kZopfliPart};
  return {Encoder::kLibdeflate, kLibdeflatePart};
}

size_t part_history(Encoder encoder, uint64_t offset) {
  if (encoder != Encoder::kZopfli) return 0;
  return static_cast<size_t>(std::min<uint64_t>(offset, kDeflateWindow));
}

DeflateWorkspace::DeflateWorkspace(Encoder encoder, int zopfli_iterations)
    : encoder_(encoder), zopfli_iterations_(zopfli_iterations) {
  if (encoder_ == Encoder::kLibdeflate) compressor_ = libdeflate_alloc_compressor(12);
}

DeflateWorkspace::~DeflateWorkspace() {
  if (compressor_) libdeflate_free_compressor(compressor_);
}

bool DeflateWorkspace::compress(std::string_view data, size_t history, bool final,
                                DeflateBits* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  if (encoder_ == Encoder::kZopfli) {
    // Block ends from a greedy parse, then zopfli's optimal parse of each
    // block on its own.
    ZopfliOptions options;
    ZopfliInitOptions(&options);
    options.numiterations = zopfli_iterations_;
    options.blocksplitting = 0;
    ZopfliBlockState state;
    ZopfliInitBlockState(&options, history, data.size(), 0, &state);
    ZopfliLZ77Store store;
    ZopfliInitLZ77Store(in, &store);
    ZopfliHash hash;
    ZopfliAllocHash(ZOPFLI_WINDOW_SIZE, &hash);
    ZopfliLZ77Greedy(&state, in, history, data.size(), &store, &hash);
    std::vector<size_t> starts = split_blocks(store, kMaxBlocksPerPart);
    ZopfliCleanHash(&hash);
    ZopfliCleanLZ77Store(&store);
    ZopfliCleanBlockState(&state);
    starts.insert(starts.begin(), history);
    starts.push_back(data.size());
    unsigned char bit_pointer = 0;
    unsigned char* bytes = nullptr;
    size_t size = 0;
    for (size_t b = 0; b + 1 < starts.size(); ++b) {
      if (starts[b] == starts[b + 1]) continue;
      bool last = final && b + 2 == starts.size();
      ZopfliDeflatePart(&options, 2, last ? 1 : 0, in, starts[b], starts[b + 1], &bit_pointer,
                        &bytes, &size);
    }
    out->bytes.assign(reinterpret_cast<char*>(bytes), size);
    std::free(bytes);
    out->bits = size * 8 - (bit_pointer ? 8 - bit_pointer : 0);
    return true;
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
  if (partial_bits_) {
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
