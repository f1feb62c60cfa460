// libFuzzer target for the part joins: whatever the input, the parts
// compressed apart and joined make one deflate stream that zlib inflates to
// exactly the input. The first byte picks the encoder and the part size;
// with its top bit set, the rest is a recipe of runs (text, random, zeros,
// repeats) rather than the data itself, so that long mixed inputs come up.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include "deflate_parts.h"

namespace {

std::string from_recipe(const uint8_t* data, size_t size) {
  std::string out;
  std::mt19937 rng(size);
  for (size_t i = 0; i + 2 < size && out.size() < (256u << 10); i += 3) {
    const size_t run = 1 + (data[i + 1] | (data[i + 2] & 0x7F) << 8);
    switch (data[i] % 4) {
      case 0:
        for (size_t k = 0; k < run; ++k) out += "packet radio sysop \r\n"[rng() % 21];
        break;
      case 1:
        for (size_t k = 0; k < run; ++k) out += static_cast<char>(rng());
        break;
      case 2: out.append(run, '\0'); break;
      default:
        if (!out.empty()) out += out.substr(out.size() - std::min(out.size(), run));
        break;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const size_t kParts[] = {1, 7, 100, 1000, 4096, 20000, 32768, 65536};
  const Encoder encoder = data[0] & 1 ? Encoder::kLibdeflate : Encoder::kZopfli;
  const size_t part = kParts[(data[0] >> 1) & 7];
  std::string input = data[0] & 0x80 ? from_recipe(data + 1, size - 1)
                                     : std::string(reinterpret_cast<const char*>(data + 1), size - 1);
  // zopfli is slow: keep each run short.
  const size_t limit = encoder == Encoder::kZopfli ? (part < 100 ? 2000 : 40000) : 256u << 10;
  if (input.size() > limit) input.resize(limit);
  if (input.empty()) return 0;
  std::string stream;
  if (!deflate_in_parts(input, encoder, part, &stream)) std::abort();
  std::string out(input.size() + 1, '\0');
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) std::abort();
  z.next_in = reinterpret_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int ret = inflate(&z, Z_FINISH);
  const bool whole = ret == Z_STREAM_END && z.avail_in == 0 && z.total_out == input.size();
  inflateEnd(&z);
  if (!whole || out.compare(0, input.size(), input) != 0) std::abort();
  return 0;
}
