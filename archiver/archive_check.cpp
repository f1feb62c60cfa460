#include "archive_check.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "methods.h"

using platform::Status;

namespace {

constexpr size_t kCheckBlock = 1u << 20;
// Inflates a whole raw deflate stream that must make exactly `size` bytes.
Status inflate_whole(const std::string& stream, uint32_t size, uint32_t crc) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  if (!d) return Status::error("no memory to inflate");
  std::string out(size, '\0');
  size_t in_used = 0, made = 0;
  const libdeflate_result result =
      libdeflate_deflate_decompress_ex(d, stream.data(), stream.size(), out.data(), out.size(),
                                       &in_used, &made);
  libdeflate_free_decompressor(d);
  if (result == LIBDEFLATE_INSUFFICIENT_SPACE) return Status::error("inflates to more than the file's size");
  if (result != LIBDEFLATE_SUCCESS) return Status::error("deflate stream broken");
  if (in_used != stream.size()) return Status::error("bytes after the end of the deflate stream");
  if (made != size)
    return Status::error("reads back as " + std::to_string(made) + " bytes, not " + std::to_string(size));
  if (crc32_update(0, out) != crc) return Status::error("reads back with another CRC-32");
  return {};
}

}  // namespace

Status check_entry(const ArchiveReader& read, const ZipEntry& entry, const std::string& password, uint32_t whole_limit) {
  const std::string header = local_header(entry);
  std::string block;
  if (!read(entry.local_header_offset, header.size(), &block)) return Status::error("cannot be read back");
  if (block != header) return Status::error("local header differs");
  if (entry.compressed_size < kEncryptionHeaderSize) return Status::error("data too short");

  ZipCrypto crypto(password);
  uint64_t at = entry.local_header_offset + header.size();
  const uint64_t end = at + entry.compressed_size;
  if (!read(at, kEncryptionHeaderSize, &block) || block.size() != kEncryptionHeaderSize)
    return Status::error("cannot be read back");
  crypto.decrypt(&block);
  if (static_cast<unsigned char>(block.back()) != (entry.crc >> 24)) return Status::error("password check fails");
  at += kEncryptionHeaderSize;

  if (entry.method == kMethodBzip2 || entry.method == kMethodLzma) {
    // Made whole in memory, from files of at most kWholeMethodLimit bytes.
    if (entry.uncompressed_size > kWholeMethodLimit) return Status::error("too large for its method");
    const size_t length = entry.compressed_size - kEncryptionHeaderSize;
    if (!read(at, length, &block) || block.size() != length) return Status::error("cannot be read back");
    crypto.decrypt(&block);
    std::string out;
    const Status made = entry.method == kMethodBzip2 ? bzip2_decompress(block, entry.uncompressed_size, &out)
                                                     : lzma_decompress(block, entry.uncompressed_size, &out);
    if (!made) return made;
    if (crc32_update(0, out) != entry.crc) return Status::error("reads back with another CRC-32");
    return {};
  }
  if (entry.method != kMethodDeflated && entry.method != kMethodStored) return Status::error("unknown method");
  const bool deflated = entry.method == kMethodDeflated;
  if (deflated && entry.uncompressed_size <= whole_limit) {
    const size_t length = entry.compressed_size - kEncryptionHeaderSize;
    if (!read(at, length, &block) || block.size() != length) return Status::error("cannot be read back");
    crypto.decrypt(&block);
    return inflate_whole(block, entry.uncompressed_size, entry.crc);
  }
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (deflated && inflateInit2(&z, -15) != Z_OK) return Status::error("no memory to inflate");
  std::string out(deflated ? 1u << 18 : 0, '\0');
  uint32_t crc = 0;
  uint64_t size = 0;
  bool ended = !deflated;
  std::string why;
  // One inflate call into `out`: what it made goes into the CRC and size.
  auto inflate_step = [&](size_t* made) {
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int ret = inflate(&z, Z_NO_FLUSH);
    *made = out.size() - z.avail_out;
    crc = crc32_update(crc, std::string_view(out.data(), *made));
    size += *made;
    return ret;
  };
  while (at < end && why.empty()) {
    if (!read(at, static_cast<size_t>(std::min<uint64_t>(kCheckBlock, end - at)), &block) ||
        block.empty()) {
      why = "cannot be read back";
      break;
    }
    at += block.size();
    crypto.decrypt(&block);
    if (!deflated) {
      crc = crc32_update(crc, block);
      size += block.size();
      continue;
    }
    if (ended) {
      why = "bytes after the end of the deflate stream";
      break;
    }
    z.next_in = reinterpret_cast<Bytef*>(block.data());
    z.avail_in = static_cast<uInt>(block.size());
    while (z.avail_in > 0 && !ended) {
      size_t made;
      int ret = inflate_step(&made);
      if (ret == Z_STREAM_END) {
        ended = true;
        if (z.avail_in > 0) why = "bytes after the end of the deflate stream";
      } else if (ret != Z_OK && ret != Z_BUF_ERROR) {
        why = "deflate stream broken after " + std::to_string(size) + " bytes";
        break;
      }
      if (size > entry.uncompressed_size) {
        why = "inflates to more than the file's size";
        break;
      }
    }
  }
  if (deflated) {
    // The last output may wait in the window only when output space ran out.
    while (why.empty() && !ended) {
      z.next_in = nullptr;
      z.avail_in = 0;
      size_t made;
      int ret = inflate_step(&made);
      if (ret == Z_STREAM_END) ended = true;
      else if (made == 0) why = "deflate stream ends too early";
    }
    inflateEnd(&z);
  }
  if (!why.empty()) return Status::error(why);
  if (size != entry.uncompressed_size)
    return Status::error("reads back as " + std::to_string(size) + " bytes, not " +
                         std::to_string(entry.uncompressed_size));
  if (crc != entry.crc) return Status::error("reads back with another CRC-32");
  return {};
}
