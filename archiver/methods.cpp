#include "methods.h"

#include <bzlib.h>
#include <libdeflate.h>
#include <lzma.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>

#include "dos/ascii_case.h"
#include "method_streams.h"

namespace {

// The ZIP LZMA header and properties before the stream.
constexpr size_t kLzmaHeaderSize = 9;

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

platform::Status parse_methods(std::string_view list, MethodSet* methods) {
  *methods = MethodSet{};
  if (trimmed(list).empty()) return {};
  methods->deflate = false;
  while (true) {
    const size_t comma = list.find(',');
    const std::string name = trimmed(list.substr(0, comma));
    if (name.empty()) return platform::Status::error("an empty name in the list (names: deflate, bzip2, lzma)");
    if (ascii::equal_ignoring_case(name, "deflate")) {
      methods->deflate = true;
    } else if (ascii::equal_ignoring_case(name, "bzip2")) {
      methods->bzip2 = true;
    } else if (ascii::equal_ignoring_case(name, "lzma")) {
      methods->lzma = true;
    } else {
      return platform::Status::error("unknown method \"" + name + "\" (names: deflate, bzip2, lzma)");
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  if (!methods->deflate) return platform::Status::error("the list must hold deflate (every unzip opens it)");
  return {};
}

bool bzip2_compress(std::string_view data, std::string* out) {
  out->clear();
  std::unique_ptr<StreamEncoder> encoder = make_stream_encoder(StreamMethod::kBzip2, data.size());
  return encoder && encoder->add(data, out) && encoder->finish(out);
}

namespace {

// Level 6's size of the sample, by one compressor per thread: the trial
// runs for every file, and a compressor's start costs more than a small
// file's compression.
size_t level6_size(std::string_view sample) {
  struct Compressor {
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    ~Compressor() {
      if (c) libdeflate_free_compressor(c);
    }
  };
  thread_local Compressor compressor;
  if (!compressor.c) return sample.size();
  std::string out(libdeflate_deflate_compress_bound(compressor.c, sample.size()), '\0');
  const size_t size = libdeflate_deflate_compress(compressor.c, sample.data(), sample.size(), out.data(), out.size());
  return size ? size : sample.size();
}

// The LZMA trial's size: preset 1 (hash chains of 4 bytes, some 6 % more
// time than preset 0's 3 and nearer the full run's bytes) with a
// dictionary no larger than the sample (its tables are sized from it).
size_t lzma_trial_size(std::string_view sample) {
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, 1)) return 0;
  options.dict_size = std::min<uint32_t>(options.dict_size, lzma_dictionary(sample.size()));
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::string out(sample.size() + sample.size() / 4 + 4096, '\0');
  size_t position = 0;
  if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t*>(sample.data()),
                             sample.size(), reinterpret_cast<uint8_t*>(out.data()), &position,
                             out.size()) != LZMA_OK)
    return 0;  // the trial says nothing: the real run tells
  return position + kLzmaHeaderSize;
}

size_t bzip2_trial_size(std::string_view sample) {
  unsigned int length = static_cast<unsigned int>(sample.size() + sample.size() / 100 + 600);
  std::string out(length, '\0');
  if (BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(sample.data()),
                               static_cast<unsigned int>(sample.size()), 1, 0, 0) != BZ_OK)
    return 0;
  return length;
}

}  // namespace

double lzma_cost(uint64_t size, int preset) {
  // The cost up to 256 KiB and from 4 MiB on, with a dictionary of the
  // file's size; it stops growing where the preset's dictionary does.
  double small = 11.5, large = 23;
  if (preset == kLzmaStrong) small = 10.5, large = 21.5;
  if (preset == kLzmaNormal) small = 10, large = 20;
  if (preset == kLzmaBrisk) small = 8, large = 17;
  if (preset == kLzmaFast) small = 4, large = 9;
  const uint64_t dictionary = std::min<uint64_t>(size, lzma_dictionary_cap(preset));
  const double octaves = std::log2(std::max<double>(static_cast<double>(dictionary), 1) /
                                   (256u << 10));
  return small + (large - small) * std::clamp(octaves / 4, 0.0, 1.0);
}

MethodTrial trial_methods(std::string_view sample, const MethodSet& methods, bool plain) {
  MethodTrial trial;
  if (sample.empty() || !(methods.lzma || methods.bzip2)) return trial;
  // Worth it when at least 4 % below level 6's size.
  const size_t level6 = level6_size(sample);
  auto worth = [&](size_t size) { return size * 100 <= level6 * 96; };
  std::optional<size_t> bzip2;
  auto bzip2_size = [&] {
    if (!bzip2) bzip2 = bzip2_trial_size(sample);
    return *bzip2;
  };
  trial.bzip2 = methods.bzip2 && worth(bzip2_size());
  // LZMA's fast parse of the first bytes misses much that its full parse
  // finds: a file of many licence texts packs 1 % smaller than level 6 in
  // its first 64 KiB, and 22 % smaller whole; text of short words repeated
  // (not phrases) no smaller, and 6 to 10 % smaller whole. Both come out
  // far smaller in bzip2's trial, which tells for LZMA too; bytes that look
  // random it is not asked for.
  if (methods.lzma) trial.lzma = worth(lzma_trial_size(sample)) || (!plain && worth(bzip2_size()));
  return trial;
}

bool lzma_compress(std::string_view data, std::string* out) {
  out->clear();
  std::unique_ptr<StreamEncoder> encoder = make_stream_encoder(StreamMethod::kLzma, data.size());
  return encoder && encoder->add(data, out) && encoder->finish(out);
}

namespace {

platform::Status decompress(StreamMethod method, std::string_view stream, uint32_t size, std::string* out) {
  out->clear();
  std::unique_ptr<StreamDecoder> decoder = make_stream_decoder(method, size);
  if (!decoder) return platform::Status::error("no memory to decompress");
  if (platform::Status made = decoder->add(stream, [out](std::string_view bytes) { out->append(bytes); }); !made)
    return made;
  return decoder->finish();
}

}  // namespace

platform::Status bzip2_decompress(std::string_view stream, uint32_t size, std::string* out) {
  return decompress(StreamMethod::kBzip2, stream, size, out);
}

platform::Status lzma_decompress(std::string_view stream, uint32_t size, std::string* out) {
  return decompress(StreamMethod::kLzma, stream, size, out);
}
