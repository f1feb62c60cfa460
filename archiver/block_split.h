// Where to end deflate blocks: split the block with the most to gain, at
// the minimum of a narrowing scan of a few points, as zopfli's splitter does, but
// with each side priced from running symbol counts (a Huffman code built
// from them, one header form) rather than from a full block encoding.
#pragma once

#include <cstddef>
#include <vector>

extern "C" {
#include <zopfli/lz77.h>
}

// Byte offsets (into the store's input) at which new blocks start, in
// increasing order, for the LZ77 symbols of the store; at most
// max_blocks - 1 of them.
std::vector<size_t> split_blocks(const ZopfliLZ77Store& store, size_t max_blocks, int points_per_step);
