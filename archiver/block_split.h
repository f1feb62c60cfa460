// Where to end deflate blocks. zopfli's own splitter prices every candidate
// split by building the real Huffman codes, which costs some twenty times
// its parse; this one runs the same search (split the block with the most
// to gain, at the minimum of a narrowing nine-point scan) on an entropy
// estimate of each side's size, read from running symbol counts.
#pragma once

#include <cstddef>
#include <vector>

extern "C" {
#include <zopfli/lz77.h>
}

// Byte offsets (into the store's input) at which new blocks start, in
// increasing order, for the LZ77 symbols of the store; at most
// max_blocks - 1 of them.
std::vector<size_t> split_blocks(const ZopfliLZ77Store& store, size_t max_blocks);
