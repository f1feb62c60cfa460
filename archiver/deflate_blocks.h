// Deflate blocks written from LZ77 symbols (zopfli's store): each block in
// the smallest of the three block types, and a dynamic block with the
// smallest of the Huffman codes and code-length headers tried for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {
#include <zopfli/lz77.h>
}

// Bits, least significant first, from bit 0 of a stream of its own.
class BitWriter {
 public:
  void bits(uint32_t value, unsigned count);
  // A Huffman code: its most significant bit goes first.
  void huffman(uint32_t code, unsigned length);
  // Zero bits to the next byte boundary.
  void align();
  // Bits written so far.
  uint64_t size() const { return size_; }
  // The bytes, the last one padded with zero bits.
  std::string take();

 private:
  std::string bytes_;
  uint64_t size_ = 0;
  uint64_t pending_ = 0;
  unsigned pending_bits_ = 0;
};

// Nearly the bits of a dynamic block (header, tree, data and end code) as
// write_block would write it, quickly, from the counts of the 286
// literal/length and 30 distance symbols (the end code not counted): one
// Huffman code of 15 bits at most, its header with every repeat code.
uint64_t plain_dynamic_block_bits(const size_t* ll_counts, const size_t* d_counts);

// Writes the symbols [begin, end) of the store, which cover the input bytes
// [first_byte, end_byte) of store.data, as one block: dynamic, fixed (from
// `fixed`, symbols for the same bytes chosen for the fixed code, when given)
// or stored, whichever is smallest. A stored block is aligned to the bytes
// of the writer's own stream. Returns whether the block was stored.
bool write_block(const ZopfliLZ77Store& store, size_t begin, size_t end,
                 const ZopfliLZ77Store* fixed, size_t first_byte, size_t end_byte, bool final,
                 BitWriter* out);
