#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "deflate_parts.h"
#include "zip_format.h"

namespace {

std::string inflate_raw(const std::string& stream) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  std::string out(1 << 22, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int ret = inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return ret == Z_STREAM_END ? out : "<broken stream>";
}

std::string sample_text(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  const char* words[] = {"packet ", "radio ", "sysop ", "1200 ", "bulletin\r\n", "TNC "};
  std::string out;
  while (out.size() < size) out += words[rng() % 6];
  out.resize(size);
  return out;
}

// Parts compressed apart must join into one stream that inflates to the
// whole input, for both encoders and at odd bit boundaries.
TEST(DeflateParts, PartsJoinIntoOneStream) {
  const std::string input = sample_text(300000, 1);
  for (Encoder encoder : {Encoder::kZopfli, Encoder::kLibdeflate}) {
    DeflateWorkspace workspace(encoder, 1);
    BitJoiner joiner;
    std::string stream;
    const size_t part = 100001;  // parts end at no particular bit
    for (size_t offset = 0; offset < input.size(); offset += part) {
      size_t history = encoder == Encoder::kZopfli ? std::min<size_t>(offset, 32768) : 0;
      size_t length = std::min(part, input.size() - offset);
      DeflateBits bits;
      ASSERT_TRUE(workspace.compress(std::string_view(input).substr(offset - history, history + length),
                                     history, offset + length == input.size(), &bits));
      joiner.append(bits);
      joiner.take_whole_bytes(&stream);
    }
    stream += joiner.finish();
    EXPECT_EQ(inflate_raw(stream), input);
  }
}

TEST(DeflateParts, LocateLastBlockRejectsATruncatedStream) {
  DeflateWorkspace workspace(Encoder::kLibdeflate);
  DeflateBits bits;
  ASSERT_TRUE(workspace.compress(sample_text(100000, 2), 0, true, &bits));
  uint64_t last, end;
  EXPECT_TRUE(locate_last_block(bits.bytes, &last, &end));
  EXPECT_LE(end, bits.bytes.size() * 8);
  EXPECT_GT(end, bits.bytes.size() * 8 - 8);
  EXPECT_FALSE(locate_last_block(std::string_view(bits.bytes).substr(0, bits.bytes.size() / 2), &last, &end));
}

TEST(BitJoiner, KeepsEveryBitInOrder) {
  std::mt19937 rng(3);
  std::vector<int> expected;
  BitJoiner joiner;
  std::string joined;
  for (int part = 0; part < 50; ++part) {
    DeflateBits bits;
    bits.bits = rng() % 40;
    bits.bytes.assign((bits.bits + 7) / 8, '\0');
    for (uint64_t i = 0; i < bits.bits; ++i) {
      int bit = rng() & 1;
      expected.push_back(bit);
      if (bit) bits.bytes[i / 8] = static_cast<char>(bits.bytes[i / 8] | (1 << (i % 8)));
    }
    if (bits.bits % 8) bits.bytes.back() = static_cast<char>(bits.bytes.back() | 0x80);  // junk past the end
    joiner.append(bits);
    joiner.take_whole_bytes(&joined);
  }
  joined += joiner.finish();
  ASSERT_EQ(joined.size(), (expected.size() + 7) / 8);
  for (size_t i = 0; i < expected.size(); ++i)
    ASSERT_EQ((static_cast<unsigned char>(joined[i / 8]) >> (i % 8)) & 1, expected[i]) << i;
}

TEST(ZipFormat, DosDateTime) {
  uint16_t date, time;
  dos_date_time(0, &date, &time);  // before 1980
  EXPECT_EQ(date, (1 << 5) | 1);
  EXPECT_EQ(time, 0);
}

}  // namespace
