/*
 * Writes one encrypted ZIP entry by trying out streams in the archive file itself. A provisional
 * local header goes out first, then the pipeline's streams one behind another; the smallest is
 * copied down to the entry's start and the file is cut behind it. When none is smaller than the
 * input, the streams are cut off and the input is read again and written stored. The header is
 * written a second time once method and sizes are known.
 */
#include "entry_writer.h"

#include <algorithm>
#include <random>
#include <tuple>

#include <zlib.h>

#include "report.h"

namespace {

// Takes four bytes from each draw, low byte first, and stops inside a draw when n is reached: 11
// bytes need three draws, the last giving three.
std::string random_bytes(size_t n) {
  std::random_device device;
  std::string out;
  while (out.size() < n) {
    uint32_t r = device();
    for (int i = 0; i < 4 && out.size() < n; ++i) out += static_cast<char>((r >> (8 * i)) & 0xFF);
  }
  return out;
}

}  // namespace

// Expects *out to stand where the entry's data begins. The input is read again here, so its length
// and CRC are checked against the first reading; a mismatch shows only after the bytes are in the
// archive.
platform::Status write_stored(const InputFile& file, const std::string& password, platform::AtomicFile* out) {
  ZipCrypto crypto(password);
  if (platform::Status written = out->write(crypto.encryption_header(file.crc, random_bytes(11))); !written)
    return platform::Status::error(written.reason);
  uint32_t crc = 0;
  uint64_t done = 0;
  std::string block;
  while (done < file.size) {
    if (platform::Status read = read_input(file, done, kReadBlock, &block); !read)
      return platform::Status::error(shown(file.found.path) + ": " + read.reason);
    if (block.empty()) break;
    // The CRC is of the plain bytes, so it is taken before encrypt changes the block in place.
    crc = crc32_update(crc, block);
    done += block.size();
    crypto.encrypt(&block);
    if (platform::Status written = out->write(block); !written) return platform::Status::error(written.reason);
  }
  if (done != file.size || crc != file.crc)
    return platform::Status::error(shown(file.found.path) + ": changed while being packed");
  return {};
}

platform::Status write_entry(const InputFile& file, const std::vector<Job>& jobs, size_t first, size_t end,
                             const std::string& password, PartPipeline* pipeline, platform::AtomicFile* out,
                             const std::string& archive_file, ZipEntry* entry) {
  auto archive_failed = [&](const platform::Status& status) {
    return platform::Status::error(archive_file + ": " + status.reason);
  };
  entry->name = file.found.name;
  dos_date_time(file.modified, &entry->dos_date, &entry->dos_time);
  entry->crc = file.crc;
  entry->uncompressed_size = static_cast<uint32_t>(file.size);
  entry->local_header_offset = static_cast<uint32_t>(out->position());
  // Method and compressed size are not known yet; this copy holds the place. The final header must
  // come out just as long, since the data starts right behind this one.
  if (platform::Status written = out->write(local_header(*entry)); !written) return archive_failed(written);
  const uint64_t data_start = out->position();

  // Each stream goes into the archive as it comes, with an encryption
  // header of its own: LZMA's and bzip2's first, as their jobs come, then
  // deflate's. The smallest stays, moved to the entry's start; of streams
  // of one size, the one more readers open (deflate, then bzip2).
  struct Candidate {
    uint16_t method;
    uint64_t start;  // of its encryption header
    uint64_t size;   // of its data, without the header
  };
  std::vector<Candidate> candidates;
  std::string buffer;
  size_t parts = first;
  for (; parts < end && jobs[parts].kind != JobKind::kDeflatePart; ++parts) {
    const uint64_t start = out->position();
    ZipCrypto stream_crypto(password);
    if (platform::Status written = out->write(stream_crypto.encryption_header(file.crc, random_bytes(11)));
        !written)
      return archive_failed(written);
    uint64_t size = 0;
    StreamChannel& channel = pipeline->channel(parts);
    // The channel is drained before the job's result is taken, so a stream that turns out skipped
    // may have bytes in the archive by then; they are cut off below.
    while (channel.take(&buffer)) {
      size += buffer.size();
      stream_crypto.encrypt(&buffer);
      if (platform::Status written = out->write(buffer); !written) return archive_failed(written);
    }
    JobResult result = pipeline->take(parts);
    if (!result.status) return result.status;
    if (result.skipped || size >= file.size) {
      if (platform::Status cut = out->truncate_to(start); !cut) return archive_failed(cut);
      continue;
    }
    candidates.push_back({jobs[parts].kind == JobKind::kBzip2 ? kMethodBzip2 : kMethodLzma, start, size});
  }
  // Deflate's stream, unless its parts were standby ones passed over (the
  // file's LZMA stream ran): all of them are, or none.
  const uint64_t deflate_start = out->position();
  ZipCrypto crypto(password);
  auto write_header = [&] { return out->write(crypto.encryption_header(file.crc, random_bytes(11))); };
  PartJoiner joiner;
  uint32_t crc = 0;
  size_t passed_over = 0;
  for (size_t j = parts; j < end; ++j) {
    JobResult result = pipeline->take(j);
    if (!result.status) return result.status;
    if (result.skipped) {
      ++passed_over;
      continue;
    }
    // The encryption header waits for the first part that was really made, so parts passed over
    // leave nothing behind in the archive.
    if (j == parts) {
      if (platform::Status written = write_header(); !written) return archive_failed(written);
    }
    // Combines the parts' CRCs in file order without reading their bytes again; the length is that
    // of the part being added.
    crc = static_cast<uint32_t>(crc32_combine(crc, result.crc, static_cast<z_off_t>(jobs[j].length)));
    joiner.append(result.bits);
    buffer.clear();
    // Bits that do not fill a byte stay in the joiner for the next part, because encryption works
    // on whole bytes in stream order.
    joiner.take_whole_bytes(&buffer);
    crypto.encrypt(&buffer);
    if (platform::Status written = out->write(buffer); !written) return archive_failed(written);
  }
  // One part missing among others would leave a gap in the stream, so a mix is an error.
  if (passed_over != 0 && passed_over != end - parts)
    return platform::Status::error(shown(file.found.path) + ": some of its deflate parts were left out");
  if (passed_over == 0) {
    // A file's deflate stream: also that of an empty file, which has no parts.
    if (parts == end) {
      if (platform::Status written = write_header(); !written) return archive_failed(written);
    }
    buffer = joiner.finish();
    crypto.encrypt(&buffer);
    if (platform::Status written = out->write(buffer); !written) return archive_failed(written);
    if (crc != file.crc) return platform::Status::error(shown(file.found.path) + ": changed while being packed");
    candidates.push_back({kMethodDeflated, deflate_start, out->position() - deflate_start - kEncryptionHeaderSize});
  }

  // Stored when no stream is smaller than the file.
  Candidate best = {kMethodStored, data_start, file.size};
  // Compares size, then method number: with LZMA (14) and deflate (8) both at 500 bytes, deflate
  // wins. Stored is 0, so a stream of exactly the file's size loses to it.
  for (const Candidate& c : candidates)
    if (std::tie(c.size, c.method) < std::tie(best.size, best.method)) best = c;
  uint64_t data_size = best.size;
  entry->method = best.method;
  if (best.size >= file.size) {
    if (platform::Status cut = out->truncate_to(data_start); !cut) return archive_failed(cut);
    if (platform::Status stored = write_stored(file, password, out); !stored) return stored;
    entry->method = kMethodStored;
    data_size = file.size;
  } else {
    // Down to the entry's start (the bytes move to lower offsets: a copy
    // front to back never overwrites what it has still to read).
    const uint64_t length = kEncryptionHeaderSize + best.size;
    // The encryption header moves together with its data, still encrypted, as the cipher's state
    // runs on from one into the other. With 2.5 MiB to move the steps are 1, 1 and 0.5 MiB; a
    // stream already at data_start stays put.
    for (uint64_t done = 0; best.start != data_start && done < length;) {
      const size_t step = static_cast<size_t>(std::min<uint64_t>(kReadBlock, length - done));
      if (platform::Status read = out->read_at(best.start + done, step, &buffer); !read) return archive_failed(read);
      if (buffer.size() != step) return archive_failed(platform::Status::error("the archive reads back short"));
      if (platform::Status written = out->write_at(data_start + done, buffer); !written)
        return archive_failed(written);
      done += step;
    }
    if (platform::Status cut = out->truncate_to(data_start + length); !cut) return archive_failed(cut);
  }
  // ZIP counts the encryption header in the compressed size.
  entry->compressed_size = static_cast<uint32_t>(data_size + kEncryptionHeaderSize);
  if (platform::Status written = out->write_at(entry->local_header_offset, local_header(*entry)); !written)
    return archive_failed(written);
  return {};
}
