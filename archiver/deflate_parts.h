// Deflate streams made of parts compressed apart (on several cores) and
// joined bit for bit into one stream.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A run of whole deflate blocks: `bits` bits, least significant bit first.
struct DeflateBits {
  std::string bytes;
  uint64_t bits = 0;
};

enum class Encoder {
  kZopfli,      // smallest output, slow: for the small sets a radio link carries
  kLibdeflate,  // level 12: nearly as small, much faster, for large sets
};

// One encoder's per-thread state.
class DeflateWorkspace {
 public:
  explicit DeflateWorkspace(Encoder encoder, int zopfli_iterations = 1);
  ~DeflateWorkspace();
  DeflateWorkspace(const DeflateWorkspace&) = delete;
  DeflateWorkspace& operator=(const DeflateWorkspace&) = delete;

  // Compresses data[history..] as whole blocks; the blocks may refer back
  // into the history (zopfli) or not (libdeflate). Only the part marked
  // final ends the stream. Returns false when the encoder fails.
  bool compress(std::string_view data, size_t history, bool final, DeflateBits* out);

 private:
  Encoder encoder_;
  int zopfli_iterations_;
  struct libdeflate_compressor* compressor_ = nullptr;
};

// Finds, in a complete deflate stream, the bit at which its last block's
// header starts and the bit at which the stream ends. Returns false when the
// bytes are no complete deflate stream.
bool locate_last_block(std::string_view stream, uint64_t* last_block_bit, uint64_t* end_bit);

// Joins runs of bits into bytes.
class BitJoiner {
 public:
  void append(const DeflateBits& part);
  // Moves the whole bytes joined so far into *out.
  void take_whole_bytes(std::string* out);
  // The last byte, padded with zero bits, if bits are left; then empty.
  std::string finish();

 private:
  std::string bytes_;
  uint32_t partial_ = 0;
  unsigned partial_bits_ = 0;
};
