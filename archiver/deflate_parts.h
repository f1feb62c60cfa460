// Deflate streams made of parts compressed apart (on several cores) and
// joined into one stream.
//
// How a stream is cut is a function of the input alone: plan_parts picks the
// encoder and the part size from the input's total size, never from the
// number of cores, so the same files give the same compressed data on every
// machine. Cores only spread the parts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A run of whole deflate blocks: `bits` bits, least significant bit first,
// as made from bit 0 of a stream of its own.
struct DeflateBits {
  std::string bytes;
  uint64_t bits = 0;
};

enum class Encoder {
  kZopfli,      // smallest output, slow: for the small sets a radio link carries
  kLibdeflate,  // level 12: nearly as small, much faster, for large sets
};

// The encoder and part size for a set of files of `total_input` bytes.
struct PartPlan {
  Encoder encoder;
  size_t part_size;
};
PartPlan plan_parts(uint64_t total_input);

// How many bytes before a part at `offset` go with it as history (zopfli's
// matches may reach back into the previous part; libdeflate's do not).
size_t part_history(Encoder encoder, uint64_t offset);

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

// Joins parts into one deflate stream.
//
// A stored block's LEN and NLEN start on a byte boundary of the stream that
// holds it. Each part was made as a stream of its own, starting at bit 0, so
// a stored block inside it is aligned to the part's bytes; every part
// therefore starts on a byte boundary of the joined stream too. When the
// stream so far ends within a byte, an empty stored block fills it: 3 header
// bits (not final, type 0), the padding to the byte, LEN 0 and NLEN 0xFFFF,
// so 35 to 42 bits, as parallel gzip encoders do after a flush.
class PartJoiner {
 public:
  // Appends a part at the next byte boundary (see above).
  void append(const DeflateBits& part);
  // Appends the bits as they are, at the current bit.
  void append_bits(const DeflateBits& bits);
  // Moves the whole bytes joined so far into *out.
  void take_whole_bytes(std::string* out);
  // The last byte, padded with zero bits, if bits are left; then empty.
  std::string finish();
  // Bits added by realignment so far.
  uint64_t alignment_bits() const { return alignment_bits_; }

 private:
  std::string bytes_;
  uint32_t partial_ = 0;
  unsigned partial_bits_ = 0;
  uint64_t alignment_bits_ = 0;
};

// The whole stream for data, made part by part on this thread exactly as
// the archiver makes it on many (the same parts, the same joins). Tests
// force small parts through part_size. Returns false when an encoder fails.
bool deflate_in_parts(std::string_view data, Encoder encoder, size_t part_size, std::string* out);
