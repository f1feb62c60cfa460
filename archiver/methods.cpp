#include "methods.h"

#include <bzlib.h>
#include <libdeflate.h>
#include <lzma.h>

#include <cstdlib>
#include <memory>

#include "method_streams.h"
#include "platform/ascii_case.h"

namespace {

// The ZIP LZMA header and properties before the stream.
constexpr size_t kLzmaHeaderSize = 9;

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

bool parse_methods(std::string_view list, MethodSet* methods, std::string* error) {
  *methods = MethodSet{};
  if (trimmed(list).empty()) return true;
  methods->deflate = false;
  while (true) {
    const size_t comma = list.find(',');
    const std::string name = trimmed(list.substr(0, comma));
    if (name.empty()) {
      *error = "an empty name in the list (names: deflate, bzip2, lzma)";
      return false;
    }
    if (ascii::equal_ignoring_case(name, "deflate")) {
      methods->deflate = true;
    } else if (ascii::equal_ignoring_case(name, "bzip2")) {
      methods->bzip2 = true;
    } else if (ascii::equal_ignoring_case(name, "lzma")) {
      methods->lzma = true;
    } else {
      *error = "unknown method \"" + name + "\" (names: deflate, bzip2, lzma)";
      return false;
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  if (!methods->deflate) {
    *error = "the list must hold deflate (every unzip opens it)";
    return false;
  }
  return true;
}

bool bzip2_compress(std::string_view data, std::string* out) {
  out->clear();
  std::unique_ptr<StreamEncoder> encoder = make_stream_encoder(StreamMethod::kBzip2, data.size());
  return encoder && encoder->add(data, out) && encoder->finish(out);
}

namespace {

size_t level6_size(std::string_view sample) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
  if (!compressor) return sample.size();
  std::string out(libdeflate_deflate_compress_bound(compressor, sample.size()), '\0');
  const size_t size = libdeflate_deflate_compress(compressor, sample.data(), sample.size(), out.data(), out.size());
  libdeflate_free_compressor(compressor);
  return size ? size : sample.size();
}

// Worth it when `size` is at least 4 % below level 6's.
bool smaller_enough(size_t size, std::string_view sample) {
  return size * 100 <= level6_size(sample) * 96;
}

}  // namespace

bool lzma_worth_trying(std::string_view sample) {
  if (sample.empty()) return false;
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, 0)) return false;
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::string out(sample.size() + sample.size() / 4 + 4096, '\0');
  size_t position = 0;
  if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t*>(sample.data()),
                             sample.size(), reinterpret_cast<uint8_t*>(out.data()), &position,
                             out.size()) != LZMA_OK)
    return true;  // the trial says nothing: the real run tells
  return smaller_enough(position + kLzmaHeaderSize, sample);
}

bool bzip2_worth_trying(std::string_view sample) {
  if (sample.empty()) return false;
  unsigned int length = static_cast<unsigned int>(sample.size() + sample.size() / 100 + 600);
  std::string out(length, '\0');
  if (BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(sample.data()),
                               static_cast<unsigned int>(sample.size()), 1, 0, 0) != BZ_OK)
    return true;
  return smaller_enough(length, sample);
}

bool lzma_compress(std::string_view data, std::string* out) {
  out->clear();
  std::unique_ptr<StreamEncoder> encoder = make_stream_encoder(StreamMethod::kLzma, data.size());
  return encoder && encoder->add(data, out) && encoder->finish(out);
}

namespace {

std::string decompress(StreamMethod method, std::string_view stream, uint32_t size, std::string* out) {
  out->clear();
  std::unique_ptr<StreamDecoder> decoder = make_stream_decoder(method, size);
  if (!decoder) return "no memory to decompress";
  std::string made;
  for (size_t at = 0; at < stream.size(); at += 1u << 20) {
    if (std::string why = decoder->add(stream.substr(at, 1u << 20), &made); !why.empty()) return why;
    *out += made;
  }
  return decoder->finish();
}

}  // namespace

std::string bzip2_decompress(std::string_view stream, uint32_t size, std::string* out) {
  return decompress(StreamMethod::kBzip2, stream, size, out);
}

std::string lzma_decompress(std::string_view stream, uint32_t size, std::string* out) {
  return decompress(StreamMethod::kLzma, stream, size, out);
}
