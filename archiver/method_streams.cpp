/*
 * Wraps liblzma and bzip2 behind one streaming interface for ZIP entries, with encoders that
 * append to a string and decoders that hand their output to a sink. The factories at the end pick
 * the class and start it, giving null when the library refuses. Callers then pass the data through
 * add in pieces of any size and close with finish, which flushes an encoder, or checks that a
 * decoder saw a complete stream of the expected length. The LZMA classes also write and read the
 * small ZIP header that stands before the raw stream.
 */
#include "method_streams.h"

#include <bzlib.h>
#include <lzma.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>

namespace {

using platform::Status;

// The LZMA SDK version a ZIP LZMA header names (readers do not look at it).
constexpr unsigned char kLzmaSdkMajor = 9, kLzmaSdkMinor = 20;
constexpr size_t kLzmaPropertiesSize = 5;
// Two version bytes, the properties' size as two bytes with the low one first, then the
// properties: 9 bytes in all.
constexpr size_t kLzmaHeaderSize = 4 + kLzmaPropertiesSize;
// Output is taken from the encoders in steps of this size.
constexpr size_t kOutStep = 64u << 10;
// bzip2's 900 KB blocks: the encoder's state, as bzip2(1) tells it (7600k).
constexpr uint64_t kBzip2Memory = 7600u << 10;

// Both the encoder and the memory estimate take their options from here, so the estimate fits what
// is later allocated. A preset outside kLzmaPresets is refused. The dictionary is the smaller of
// what the size calls for and the preset's cap.
bool lzma_options_for(uint64_t size, int preset, lzma_options_lzma* options) {
  if (std::find(std::begin(kLzmaPresets), std::end(kLzmaPresets), preset) == std::end(kLzmaPresets)) return false;
  // liblzma returns true here when it does not support the preset.
  if (lzma_lzma_preset(options, static_cast<uint32_t>(preset))) return false;
  options->dict_size = std::min(lzma_dictionary(size), lzma_dictionary_cap(preset));
  if (preset == kLzmaStrong) options->nice_len = kLzmaStrongMatch;
  return true;
}

// liblzma takes its match finder's hash table zeroed from calloc, whose
// large blocks are fresh pages of the shared zero page: the first write to
// each is a copy-on-write fault that flushes every core's TLB for the page
// while the other workers run. Handed plain malloc, liblzma zeroes the
// table itself, and each page faults once, as written. With 6 workers on
// the large set under a 1.2 s budget that took the kernel's share from
// 1.06 to 0.34 s and the wall from 1.67 to 1.45 s.
void* lzma_malloc(void*, size_t count, size_t size) {
  // The division catches a product that would overflow size_t, and the test of size before it
  // avoids dividing by zero.
  return size != 0 && count > SIZE_MAX / size ? nullptr : std::malloc(count * size);
}
void lzma_free(void*, void* block) { std::free(block); }
// An encoder's stream keeps a pointer to this until lzma_end, so it must outlive every encoder.
const lzma_allocator kLzmaAllocator{lzma_malloc, lzma_free, nullptr};

class LzmaEncoder : public StreamEncoder {
 public:
  bool start(uint64_t size, int preset) {
    if (!lzma_options_for(size, preset, &options_)) return false;
    // The raw LZMA1 encoder always ends its stream with the end marker.
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options_}, {LZMA_VLI_UNKNOWN, nullptr}};
    uint32_t properties_size = 0;
    // The header has room for exactly five property bytes, so another size must be refused before
    // anything is encoded into it.
    if (lzma_properties_size(&properties_size, filters) != LZMA_OK ||
        properties_size != kLzmaPropertiesSize)
      return false;
    header_.assign(kLzmaHeaderSize, '\0');
    header_[0] = static_cast<char>(kLzmaSdkMajor);
    header_[1] = static_cast<char>(kLzmaSdkMinor);
    header_[2] = static_cast<char>(kLzmaPropertiesSize);
    header_[3] = 0;
    if (lzma_properties_encode(filters, reinterpret_cast<uint8_t*>(header_.data()) + 4) != LZMA_OK)
      return false;
    // Must be set before lzma_raw_encoder, which already allocates through it.
    z_.allocator = &kLzmaAllocator;
    return lzma_raw_encoder(&z_, filters) == LZMA_OK;
  }
  ~LzmaEncoder() override { lzma_end(&z_); }

  bool add(std::string_view in, std::string* out) override { return code(in, LZMA_RUN, out); }
  bool finish(std::string* out) override { return code({}, LZMA_FINISH, out); }

 private:
  // Appends to *out, with the ZIP header in front on the first call; clearing header_ keeps it
  // from coming twice. A run ends when the input is used up, though the encoder may hold bytes
  // back for later calls; a finish goes on until the end of the stream.
  bool code(std::string_view in, lzma_action action, std::string* out) {
    out->append(header_);
    header_.clear();
    z_.next_in = reinterpret_cast<const uint8_t*>(in.data());
    z_.avail_in = in.size();
    for (;;) {
      const size_t had = out->size();
      out->resize(had + kOutStep);
      z_.next_out = reinterpret_cast<uint8_t*>(out->data() + had);
      z_.avail_out = kOutStep;
      const lzma_ret ret = lzma_code(&z_, action);
      // Cuts the string back to what was written: with 65036 of the 65536 bytes still free, it
      // grows by 500.
      out->resize(had + kOutStep - z_.avail_out);
      if (ret == LZMA_STREAM_END) return action == LZMA_FINISH;
      if (ret != LZMA_OK) return false;
      if (action == LZMA_RUN && z_.avail_in == 0) return true;
    }
  }

  lzma_options_lzma options_{};
  lzma_stream z_ = LZMA_STREAM_INIT;
  std::string header_;
};

class Bzip2Encoder : public StreamEncoder {
 public:
  bool start() {
    // Block size 9 (900 KB) and the default work factor: the stream is a
    // function of the bytes alone.
    started_ = BZ2_bzCompressInit(&z_, 9, 0, 0) == BZ_OK;
    return started_;
  }
  // Only a successful start leaves something to release.
  ~Bzip2Encoder() override {
    if (started_) BZ2_bzCompressEnd(&z_);
  }

  bool add(std::string_view in, std::string* out) override {
    // bzip2 counts in unsigned int: feed it in pieces it can count.
    while (!in.empty()) {
      // An input of 2.5 GiB goes in as pieces of 1, 1 and 0.5 GiB.
      const size_t piece = std::min<size_t>(in.size(), 1u << 30);
      if (!code(in.substr(0, piece), BZ_RUN, out)) return false;
      in.remove_prefix(piece);
    }
    return true;
  }
  bool finish(std::string* out) override { return code({}, BZ_FINISH, out); }

 private:
  bool code(std::string_view in, int action, std::string* out) {
    // bzlib's field is not const, though the library only reads through it.
    z_.next_in = const_cast<char*>(in.data());
    z_.avail_in = static_cast<unsigned int>(in.size());
    for (;;) {
      const size_t had = out->size();
      out->resize(had + kOutStep);
      z_.next_out = out->data() + had;
      z_.avail_out = static_cast<unsigned int>(kOutStep);
      const int ret = BZ2_bzCompress(&z_, action);
      out->resize(had + kOutStep - z_.avail_out);
      if (action == BZ_FINISH) {
        if (ret == BZ_STREAM_END) return true;
        // BZ_FINISH_OK means that more output waits, so the loop calls again with the same action
        // and a fresh output step.
        if (ret != BZ_FINISH_OK) return false;
      } else {
        if (ret != BZ_RUN_OK) return false;
        if (z_.avail_in == 0) return true;
      }
    }
  }

  // The zeroed allocator fields make bzlib use malloc and free.
  bz_stream z_{};
  bool started_ = false;
};

Status size_error(uint64_t made, uint64_t size) {
  return Status::error("reads back as " + std::to_string(made) + " bytes, not " + std::to_string(size));
}

// The ZIP header may arrive split over several calls of add, so it is gathered in header_ first,
// and the decoder is set up once it is whole. Raw LZMA data does not tell its length, so the
// output is held against the size given.
class LzmaDecoder : public StreamDecoder {
 public:
  explicit LzmaDecoder(uint64_t size) : size_(size) {}
  ~LzmaDecoder() override { lzma_end(&z_); }

  Status add(std::string_view in, const Sink& sink) override {
    if (!started_) {
      // With 4 header bytes held and 100 coming in, 5 complete the header and 95 go on to the
      // decoder.
      const size_t take = std::min(in.size(), kLzmaHeaderSize - header_.size());
      header_.append(in.substr(0, take));
      in.remove_prefix(take);
      if (header_.size() < kLzmaHeaderSize) return {};
      if (Status began = begin(); !began) return began;
    }
    return code(in, sink);
  }

  Status finish() override {
    if (!started_) return Status::error("LZMA header too short");
    if (!ended_) return Status::error("LZMA stream ends too early");
    if (made_ != size_) return size_error(made_, size_);
    return {};
  }

 private:
  // The version bytes are not looked at. started_ is set last, so finish does not take a failed
  // setup for a started stream.
  Status begin() {
    if (static_cast<unsigned char>(header_[2]) != kLzmaPropertiesSize || header_[3] != 0)
      return Status::error("LZMA properties of another size");
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr,
                               reinterpret_cast<const uint8_t*>(header_.data()) + 4,
                               kLzmaPropertiesSize) != LZMA_OK)
      return Status::error("LZMA properties broken");
    const lzma_ret init = lzma_raw_decoder(&z_, filters);
    // lzma_properties_decode allocated the options with malloc, and the decoder no longer needs
    // them once it is set up; freeing them before the check covers the failure too.
    std::free(filters[0].options);
    if (init != LZMA_OK) return Status::error("no memory to decompress LZMA");
    started_ = true;
    return {};
  }

  Status code(std::string_view in, const Sink& sink) {
    if (ended_) return in.empty() ? Status{} : Status::error("bytes after the end of the LZMA stream");
    z_.next_in = reinterpret_cast<const uint8_t*>(in.data());
    z_.avail_in = in.size();
    // On while input is left, or while the output step came out full (more
    // may wait in the decoder).
    do {
      z_.next_out = reinterpret_cast<uint8_t*>(step_);
      z_.avail_out = kDecodeStep;
      const lzma_ret ret = lzma_code(&z_, LZMA_RUN);
      made_ += kDecodeStep - z_.avail_out;
      // Checked before the sink is called, so the sink gets no more than size_ bytes in total,
      // whatever the stream expands to.
      if (made_ > size_) return Status::error("decompresses to more than the file's size");
      // The view points into step_, which the next round overwrites: a sink must use or copy the
      // bytes before it returns.
      sink(std::string_view(step_, kDecodeStep - z_.avail_out));
      if (ret == LZMA_STREAM_END) {
        ended_ = true;
        return z_.avail_in > 0 ? Status::error("bytes after the end of the LZMA stream") : Status{};
      }
      if (ret != LZMA_OK) return Status::error("LZMA stream broken");
    } while (z_.avail_in > 0 || z_.avail_out == 0);
    return {};
  }

  const uint64_t size_;
  lzma_stream z_ = LZMA_STREAM_INIT;
  std::string header_;
  bool started_ = false, ended_ = false;
  uint64_t made_ = 0;
  char step_[kDecodeStep];
};

class Bzip2Decoder : public StreamDecoder {
 public:
  explicit Bzip2Decoder(uint64_t size) : size_(size) {}
  bool start() {
    // The last argument chooses bzip2's faster decoder, which takes more memory than the small
    // one.
    started_ = BZ2_bzDecompressInit(&z_, 0, 0) == BZ_OK;
    return started_;
  }
  ~Bzip2Decoder() override {
    if (started_) BZ2_bzDecompressEnd(&z_);
  }

  Status add(std::string_view in, const Sink& sink) override {
    if (ended_) return in.empty() ? Status{} : Status::error("bytes after the end of the bzip2 stream");
    while (!in.empty()) {
      const size_t piece = std::min<size_t>(in.size(), 1u << 30);
      z_.next_in = const_cast<char*>(in.data());
      z_.avail_in = static_cast<unsigned int>(piece);
      in.remove_prefix(piece);
      for (;;) {
        z_.next_out = step_;
        z_.avail_out = static_cast<unsigned int>(kDecodeStep);
        const int ret = BZ2_bzDecompress(&z_);
        const size_t made = kDecodeStep - z_.avail_out;
        made_ += made;
        if (made_ > size_) return Status::error("decompresses to more than the file's size");
        sink(std::string_view(step_, made));
        if (ret == BZ_STREAM_END) {
          ended_ = true;
          // Bytes may be left over in this piece or in pieces not yet fed; either is an error.
          return z_.avail_in > 0 || !in.empty() ? Status::error("bytes after the end of the bzip2 stream") : Status{};
        }
        if (ret != BZ_OK) return Status::error("bzip2 stream broken");
        // A full output step may mean that more waits in the decoder, so the piece is done only
        // when its input is used up and room was left.
        if (z_.avail_in == 0 && z_.avail_out > 0) break;
      }
    }
    return {};
  }

  Status finish() override {
    // This also catches a stream that got no bytes at all.
    if (!ended_) return Status::error("bzip2 stream ends too early");
    if (made_ != size_) return size_error(made_, size_);
    return {};
  }

 private:
  const uint64_t size_;
  bz_stream z_{};
  bool started_ = false, ended_ = false;
  uint64_t made_ = 0;
  char step_[kDecodeStep];
};

}  // namespace

// Doubles from liblzma's minimum of 4 KiB until the file fits or the cap is reached: 100,000 bytes
// get 128 KiB if the cap allows it, an empty file 4 KiB.
uint32_t lzma_dictionary(uint64_t size) {
  uint32_t dictionary = LZMA_DICT_SIZE_MIN;
  while (dictionary < size && dictionary < kLzmaDictionaryCap) dictionary <<= 1;
  return dictionary;
}

// Computes the need without allocating an encoder. For bzip2 neither size nor preset matters; for
// LZMA a refused preset gives 0, which a caller must not take for a real need.
uint64_t stream_encoder_memory(StreamMethod method, uint64_t size, int preset) {
  if (method == StreamMethod::kBzip2) return kBzip2Memory;
  lzma_options_lzma options;
  if (!lzma_options_for(size, preset, &options)) return 0;
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  return lzma_raw_encoder_memusage(filters);
}

std::unique_ptr<StreamEncoder> make_stream_encoder(StreamMethod method, uint64_t size, int preset) {
  if (method == StreamMethod::kBzip2) {
    auto encoder = std::make_unique<Bzip2Encoder>();
    if (!encoder->start()) return nullptr;
    return encoder;
  }
  auto encoder = std::make_unique<LzmaEncoder>();
  // On failure the encoder's destructor releases whatever start had already set up.
  if (!encoder->start(size, preset)) return nullptr;
  return encoder;
}

std::unique_ptr<StreamDecoder> make_stream_decoder(StreamMethod method, uint64_t size) {
  // LZMA needs its properties from the stream before it can be set up, so a failure there comes
  // from add; bzip2 is set up here and gives null.
  if (method == StreamMethod::kLzma) return std::make_unique<LzmaDecoder>(size);
  auto decoder = std::make_unique<Bzip2Decoder>(size);
  if (!decoder->start()) return nullptr;
  return decoder;
}
