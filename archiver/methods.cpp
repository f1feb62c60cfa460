#include "methods.h"

#include <bzlib.h>
#include <libdeflate.h>
#include <lzma.h>

#include <cstdlib>

#include "dos/ascii_case.h"

namespace {

constexpr uint32_t kLzmaPreset = 9;
// The LZMA SDK version a ZIP LZMA header names (readers do not look at it).
constexpr unsigned char kLzmaSdkMajor = 9, kLzmaSdkMinor = 20;
constexpr size_t kLzmaPropertiesSize = 5;
constexpr size_t kLzmaHeaderSize = 4 + kLzmaPropertiesSize;

uint32_t dictionary_for(uint64_t size) {
  uint32_t dictionary = LZMA_DICT_SIZE_MIN;
  while (dictionary < size && dictionary < kWholeMethodLimit) dictionary <<= 1;
  return dictionary;
}

bool lzma_options_for(uint64_t size, lzma_options_lzma* options) {
  if (lzma_lzma_preset(options, kLzmaPreset)) return false;
  options->dict_size = dictionary_for(size);
  return true;
}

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
  if (!methods->deflate)
    return platform::Status::error(
        "the list must hold deflate (every unzip opens it, and files over 4 MiB are deflated)");
  return {};
}

bool bzip2_compress(std::string_view data, std::string* out) {
  unsigned int length = static_cast<unsigned int>(data.size() + data.size() / 100 + 600);
  out->assign(length, '\0');
  // Block size 9 (900 KB) and the default work factor: the stream is a
  // function of the bytes alone.
  if (BZ2_bzBuffToBuffCompress(out->data(), &length, const_cast<char*>(data.data()),
                               static_cast<unsigned int>(data.size()), 9, 0, 0) != BZ_OK)
    return false;
  out->resize(length);
  return true;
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

uint64_t lzma_encoder_memory(uint64_t size) {
  lzma_options_lzma options;
  if (!lzma_options_for(size, &options)) return 0;
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  return lzma_raw_encoder_memusage(filters);
}

bool lzma_compress(std::string_view data, std::string* out) {
  lzma_options_lzma options;
  if (!lzma_options_for(data.size(), &options)) return false;
  // The raw LZMA1 encoder always ends its stream with the end marker.
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  uint32_t properties_size = 0;
  if (lzma_properties_size(&properties_size, filters) != LZMA_OK ||
      properties_size != kLzmaPropertiesSize)
    return false;
  // LZMA1 has no stored chunks: random bytes grow a little.
  out->assign(kLzmaHeaderSize + data.size() + data.size() / 4 + 4096, '\0');
  (*out)[0] = static_cast<char>(kLzmaSdkMajor);
  (*out)[1] = static_cast<char>(kLzmaSdkMinor);
  (*out)[2] = static_cast<char>(kLzmaPropertiesSize);
  (*out)[3] = 0;
  if (lzma_properties_encode(filters, reinterpret_cast<uint8_t*>(out->data()) + 4) != LZMA_OK)
    return false;
  size_t position = kLzmaHeaderSize;
  if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t*>(data.data()),
                             data.size(), reinterpret_cast<uint8_t*>(out->data()), &position,
                             out->size()) != LZMA_OK)
    return false;
  out->resize(position);
  return true;
}

platform::Status bzip2_decompress(std::string_view stream, uint32_t size, std::string* out) {
  bz_stream z{};
  if (BZ2_bzDecompressInit(&z, 0, 0) != BZ_OK) return platform::Status::error("no memory to decompress bzip2");
  out->assign(static_cast<size_t>(size) + 1, '\0');
  z.next_in = const_cast<char*>(stream.data());
  z.avail_in = static_cast<unsigned int>(stream.size());
  z.next_out = out->data();
  z.avail_out = static_cast<unsigned int>(out->size());
  int ret;
  do {
    ret = BZ2_bzDecompress(&z);
  } while (ret == BZ_OK && z.avail_in > 0 && z.avail_out > 0);
  const size_t made = out->size() - z.avail_out;
  const unsigned int left = z.avail_in;
  BZ2_bzDecompressEnd(&z);
  out->resize(made);
  if (made > size) return platform::Status::error("decompresses to more than the file's size");
  if (ret == BZ_OK) return platform::Status::error("bzip2 stream ends too early");
  if (ret != BZ_STREAM_END) return platform::Status::error("bzip2 stream broken");
  if (left > 0) return platform::Status::error("bytes after the end of the bzip2 stream");
  if (made != size)
    return platform::Status::error("reads back as " + std::to_string(made) + " bytes, not " + std::to_string(size));
  return {};
}

platform::Status lzma_decompress(std::string_view stream, uint32_t size, std::string* out) {
  if (stream.size() < kLzmaHeaderSize) return platform::Status::error("LZMA header too short");
  if (static_cast<unsigned char>(stream[2]) != kLzmaPropertiesSize || stream[3] != 0)
    return platform::Status::error("LZMA properties of another size");
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr,
                             reinterpret_cast<const uint8_t*>(stream.data()) + 4,
                             kLzmaPropertiesSize) != LZMA_OK)
    return platform::Status::error("LZMA properties broken");
  lzma_stream z = LZMA_STREAM_INIT;
  const lzma_ret init = lzma_raw_decoder(&z, filters);
  std::free(filters[0].options);
  if (init != LZMA_OK) return platform::Status::error("no memory to decompress LZMA");
  out->assign(static_cast<size_t>(size) + 1, '\0');
  z.next_in = reinterpret_cast<const uint8_t*>(stream.data()) + kLzmaHeaderSize;
  z.avail_in = stream.size() - kLzmaHeaderSize;
  z.next_out = reinterpret_cast<uint8_t*>(out->data());
  z.avail_out = out->size();
  lzma_ret ret;
  do {
    ret = lzma_code(&z, LZMA_FINISH);
  } while (ret == LZMA_OK && z.avail_in > 0 && z.avail_out > 0);
  const size_t made = out->size() - z.avail_out;
  const size_t left = z.avail_in;
  lzma_end(&z);
  out->resize(made);
  if (made > size) return platform::Status::error("decompresses to more than the file's size");
  if (ret == LZMA_OK || ret == LZMA_BUF_ERROR) return platform::Status::error("LZMA stream ends too early");
  if (ret != LZMA_STREAM_END) return platform::Status::error("LZMA stream broken");
  if (left > 0) return platform::Status::error("bytes after the end of the LZMA stream");
  if (made != size)
    return platform::Status::error("reads back as " + std::to_string(made) + " bytes, not " + std::to_string(size));
  return {};
}
