// bzip2 and LZMA entry data made and read in pieces: a file of any size
// goes through them in bounded memory, a chunk at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/status.h"

enum class StreamMethod { kBzip2, kLzma };

// The LZMA dictionary for a file of `size` bytes: the size rounded up to a
// power of two, from 4 KiB up to kLzmaDictionaryCap. Below the cap a
// dictionary at least as large as the file gives the same stream as any
// larger one, so the stream depends on the bytes alone; above it, the
// dictionary stays, and one byte more changes the stream only locally.
constexpr uint32_t kLzmaDictionaryCap = 4u << 20;
uint32_t lzma_dictionary(uint64_t size);
// The faster presets, which only a time budget takes, keep the dictionary
// to 1 MiB: on the large set under budgets of 1.5 to 7 s that made the
// archive 0.7 to 1.6 % smaller on 1, 2 and 7 cores (the larger files'
// streams go faster, and more of them fit the memory bound at once).
constexpr uint32_t kLzmaFasterDictionaryCap = 1u << 20;

// How hard LZMA works on a file, named by the liblzma preset it starts
// from, with the dictionary as lzma_dictionary gives it. kLzmaBest (a
// binary-tree match finder content with 64-byte matches) is the stream
// without a time budget; under one, a file the budget cannot pay kLzmaBest
// for gets kLzmaStrong (the same content with 48-byte matches: on the large
// set, with its 1 MiB dictionary, 0.7 % larger than all at kLzmaBest in 80 %
// of the time), kLzmaNormal (32-byte matches: up to 1 % larger in some 85 %
// of the time), kLzmaBrisk (16-byte matches: some 0.6 % larger again, for
// 15 % less time) or kLzmaFast (hash chains and a fast parse: 4 to 7 %
// larger in some 40 % of the time, still some 10 % below libdeflate's
// level 6) in place of deflate alone.
constexpr int kLzmaFast = 3, kLzmaBrisk = 4, kLzmaNormal = 5, kLzmaStrong = 6, kLzmaBest = 9;
// The longest match kLzmaStrong is content with.
constexpr uint32_t kLzmaStrongMatch = 48;
// The presets, from the fastest to the best.
constexpr int kLzmaPresets[] = {kLzmaFast, kLzmaBrisk, kLzmaNormal, kLzmaStrong, kLzmaBest};
// The largest dictionary of `preset`: kLzmaDictionaryCap for kLzmaBest,
// kLzmaFasterDictionaryCap for the others.
constexpr uint32_t lzma_dictionary_cap(int preset) {
  return preset == kLzmaBest ? kLzmaDictionaryCap : kLzmaFasterDictionaryCap;
}

// Bytes of memory the encoder of `method` takes for a file of `size` bytes
// (its own state, as liblzma and libbz2 tell it, without the chunks given
// to it or taken from it); for LZMA at `preset` (see kLzmaBest).
uint64_t stream_encoder_memory(StreamMethod method, uint64_t size, int preset = kLzmaBest);

// Makes one entry's data: for bzip2 one stream of 900 KB blocks, for LZMA
// the 4-byte ZIP LZMA header (encoder version, properties size), the 5
// bytes of LZMA properties and the raw LZMA stream with its end marker.
// Both are functions of the file's bytes alone (and, for LZMA, of its size,
// which sets the dictionary, and of its preset), whatever the chunks they
// are given in.
class StreamEncoder {
 public:
  virtual ~StreamEncoder() = default;
  // Compresses the next bytes of the file, appending what comes out to
  // *out. Returns false when the encoder fails.
  virtual bool add(std::string_view in, std::string* out) = 0;
  // Ends the stream, appending its last bytes to *out.
  virtual bool finish(std::string* out) = 0;
};

// The encoder for a file of `size` bytes (LZMA at `preset`), or nullptr
// when there is no memory for it or `preset` is none of kLzmaPresets. (The
// LZMA header goes out with the first add or finish.)
std::unique_ptr<StreamEncoder> make_stream_encoder(StreamMethod method, uint64_t size, int preset = kLzmaBest);

// Reads one entry's data back: the decompressed bytes go to the sink as
// they come. The data must decompress to exactly `size` bytes and end
// where the entry's bytes end.
class StreamDecoder {
 public:
  virtual ~StreamDecoder() = default;
  // Decompresses the next bytes of the entry's data; the bytes made go to
  // `sink` as they come, at most kDecodeStep at a time (a few compressed
  // bytes may make megabytes). Fails, saying what is wrong, on bytes that
  // are no such stream.
  using Sink = std::function<void(std::string_view made)>;
  virtual platform::Status add(std::string_view in, const Sink& sink) = 0;
  // After the last bytes: succeeds when the stream ended exactly there with
  // the file's size, else says what is wrong.
  virtual platform::Status finish() = 0;
};

constexpr size_t kDecodeStep = 64u << 10;
std::unique_ptr<StreamDecoder> make_stream_decoder(StreamMethod method, uint64_t size);
