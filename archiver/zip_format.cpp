#include "zip_format.h"

#include <libdeflate.h>

#include <ctime>

namespace {

void put16(std::string* out, uint16_t v) {
  *out += static_cast<char>(v & 0xFF);
  *out += static_cast<char>(v >> 8);
}

void put32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) *out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Version 2.0: deflate and traditional encryption.
constexpr uint16_t kVersionNeeded = 20;
constexpr uint16_t kFlagEncrypted = 0x0001;
// An LZMA entry's stream ends with the end marker (its size is in the
// header only), as 7-Zip writes it.
constexpr uint16_t kFlagLzmaEndMarker = 0x0002;
constexpr uint16_t kFlagUtf8Name = 0x0800;
// Made by Unix, version 2.0, with the attributes of an ordinary file
// (rw-r--r--) in the Unix half. Info-ZIP's unzip takes the name of an
// entry made by MS-DOS for code page 437 and converts it, flag or no flag
// (utf8\xC3\xA9.txt became utf8+\xC2\xAE.txt); made by Unix it shows the
// name as stored, as 7-Zip, bsdtar and Python's zipfile do.
constexpr uint16_t kMadeBy = (3 << 8) | 20;
constexpr uint32_t kExternalAttributes = 0100644u << 16;

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

uint16_t flags_of(const ZipEntry& entry) {
  // A UTF-8 name says so, or readers take it as code page 437. A name in
  // another code (Latin-1, CP437 from a DOS disk) must not: readers refuse
  // a name flagged UTF-8 that is not.
  return kFlagEncrypted | (entry.method == kMethodLzma ? kFlagLzmaEndMarker : 0) |
         (!is_ascii(entry.name) && is_valid_utf8(entry.name) ? kFlagUtf8Name : 0);
}

void put_common(std::string* out, const ZipEntry& entry) {
  put16(out, version_needed(entry.method));
  put16(out, flags_of(entry));
  put16(out, entry.method);
  put16(out, entry.dos_time);
  put16(out, entry.dos_date);
  put32(out, entry.crc);
  put32(out, entry.compressed_size);
  put32(out, entry.uncompressed_size);
  put16(out, static_cast<uint16_t>(entry.name.size()));
  put16(out, 0);  // no extra field
}

uint32_t crc_table_entry(uint32_t n) {
  for (int k = 0; k < 8; ++k) n = (n & 1) ? 0xEDB88320u ^ (n >> 1) : n >> 1;
  return n;
}

struct CrcTable {
  uint32_t entries[256];
  CrcTable() {
    for (uint32_t i = 0; i < 256; ++i) entries[i] = crc_table_entry(i);
  }
};
const CrcTable kCrcTable;

uint32_t crc_byte(uint32_t crc, uint8_t b) {
  return kCrcTable.entries[(crc ^ b) & 0xFF] ^ (crc >> 8);
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    size_t length;
    uint32_t code;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
      code = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      code = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      code = b & 0x07;
    } else {
      return false;  // a continuation byte first, an overlong lead, or past U+10FFFF
    }
    if (i + length > s.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const unsigned char c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      code = (code << 6) | (c & 0x3F);
    }
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF))
      return false;  // overlong, out of range, or a surrogate
    i += length;
  }
  return true;
}

uint16_t version_needed(uint16_t method) {
  switch (method) {
    case kMethodBzip2: return 46;
    case kMethodLzma: return 63;
    default: return kVersionNeeded;
  }
}

std::string local_header(const ZipEntry& entry) {
  std::string out;
  put32(&out, 0x04034b50);
  put_common(&out, entry);
  out += entry.name;
  return out;
}

std::string central_entry(const ZipEntry& entry) {
  std::string out;
  put32(&out, 0x02014b50);
  put16(&out, kMadeBy);
  put_common(&out, entry);
  put16(&out, 0);  // comment length
  put16(&out, 0);  // disk number
  put16(&out, 0);  // internal attributes
  put32(&out, kExternalAttributes);
  put32(&out, entry.local_header_offset);
  out += entry.name;
  return out;
}

std::string end_of_central_directory(uint16_t entries, uint32_t directory_size,
                                     uint32_t directory_offset) {
  std::string out;
  put32(&out, 0x06054b50);
  put16(&out, 0);
  put16(&out, 0);
  put16(&out, entries);
  put16(&out, entries);
  put32(&out, directory_size);
  put32(&out, directory_offset);
  put16(&out, 0);
  return out;
}

void dos_date_time(int64_t seconds, uint16_t* dos_date, uint16_t* dos_time) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  const std::tm* got = std::localtime(&t);
  if (got) local = *got;
  if (!got || local.tm_year < 80) {
    *dos_date = (0 << 9) | (1 << 5) | 1;
    *dos_time = 0;
    return;
  }
  if (local.tm_year > 207) {  // the 7-bit year ends with 2107
    *dos_date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    *dos_time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  *dos_date = static_cast<uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) |
                                    local.tm_mday);
  *dos_time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
}

uint32_t crc32_update(uint32_t crc, std::string_view bytes) {
  return libdeflate_crc32(crc, bytes.data(), bytes.size());
}

ZipCrypto::ZipCrypto(std::string_view password) : keys_{0x12345678, 0x23456789, 0x34567890} {
  for (char c : password) update_keys(static_cast<uint8_t>(c));
}

void ZipCrypto::update_keys(uint8_t plain) {
  keys_[0] = crc_byte(keys_[0], plain);
  keys_[1] = (keys_[1] + (keys_[0] & 0xFF)) * 134775813u + 1;
  keys_[2] = crc_byte(keys_[2], static_cast<uint8_t>(keys_[1] >> 24));
}

uint8_t ZipCrypto::key_stream_byte() const {
  uint32_t temp = (keys_[2] | 2) & 0xFFFF;
  return static_cast<uint8_t>((temp * (temp ^ 1)) >> 8);
}

std::string ZipCrypto::encryption_header(uint32_t crc, std::string_view random_bytes) {
  std::string header(random_bytes.substr(0, kEncryptionHeaderSize - 1));
  header += static_cast<char>(crc >> 24);
  encrypt(&header);
  return header;
}

void ZipCrypto::encrypt(std::string* bytes) {
  for (char& c : *bytes) {
    uint8_t plain = static_cast<uint8_t>(c);
    c = static_cast<char>(plain ^ key_stream_byte());
    update_keys(plain);
  }
}

void ZipCrypto::decrypt(std::string* bytes) {
  for (char& c : *bytes) {
    uint8_t plain = static_cast<uint8_t>(static_cast<uint8_t>(c) ^ key_stream_byte());
    c = static_cast<char>(plain);
    update_keys(plain);
  }
}
