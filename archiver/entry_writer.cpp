#include "entry_writer.h"

#include <algorithm>
#include <random>

#include <zlib.h>

#include "report.h"

namespace {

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
  if (platform::Status written = out->write(local_header(*entry)); !written) return archive_failed(written);
  const uint64_t data_start = out->position();

  ZipCrypto crypto(password);
  if (platform::Status written = out->write(crypto.encryption_header(file.crc, random_bytes(11))); !written)
    return archive_failed(written);
  // bzip2 first, then LZMA: of streams of one size, the one more readers
  // open wins (deflate before both).
  struct Other {
    uint16_t method;
    std::string data;
  };
  std::vector<Other> others;
  size_t parts = first;
  for (; parts < end && jobs[parts].kind != JobKind::kDeflatePart; ++parts) {
    JobResult result = pipeline->take(parts);
    if (!result.status) return result.status;
    if (result.skipped) continue;
    others.push_back({jobs[parts].kind == JobKind::kBzip2 ? kMethodBzip2 : kMethodLzma, std::move(result.whole)});
  }
  std::sort(others.begin(), others.end(), [](const Other& a, const Other& b) { return a.method < b.method; });
  PartJoiner joiner;
  uint32_t crc = 0;
  std::string buffer;
  for (size_t j = parts; j < end; ++j) {
    JobResult result = pipeline->take(j);
    if (!result.status) return result.status;
    crc = static_cast<uint32_t>(crc32_combine(crc, result.crc, static_cast<z_off_t>(jobs[j].length)));
    joiner.append(result.bits);
    buffer.clear();
    joiner.take_whole_bytes(&buffer);
    crypto.encrypt(&buffer);
    if (platform::Status written = out->write(buffer); !written) return archive_failed(written);
  }
  buffer = joiner.finish();
  crypto.encrypt(&buffer);
  if (platform::Status written = out->write(buffer); !written) return archive_failed(written);
  if (crc != file.crc) return platform::Status::error(shown(file.found.path) + ": changed while being packed");

  uint64_t data_size = out->position() - data_start - kEncryptionHeaderSize;
  entry->method = kMethodDeflated;
  const Other* other = nullptr;
  for (const Other& o : others)
    if (o.data.size() < (other ? other->data.size() : data_size)) other = &o;
  if (other && other->data.size() < file.size) {
    if (platform::Status cut = out->truncate_to(data_start); !cut) return archive_failed(cut);
    ZipCrypto other_crypto(password);
    buffer = other_crypto.encryption_header(file.crc, random_bytes(11));
    std::string data = other->data;
    other_crypto.encrypt(&data);
    buffer += data;
    if (platform::Status written = out->write(buffer); !written) return archive_failed(written);
    entry->method = other->method;
    data_size = other->data.size();
  } else if (data_size >= file.size) {
    if (platform::Status cut = out->truncate_to(data_start); !cut) return archive_failed(cut);
    if (platform::Status stored = write_stored(file, password, out); !stored) return stored;
    entry->method = kMethodStored;
    data_size = file.size;
  }
  entry->compressed_size = static_cast<uint32_t>(data_size + kEncryptionHeaderSize);
  if (platform::Status written = out->write_at(entry->local_header_offset, local_header(*entry)); !written)
    return archive_failed(written);
  return {};
}
