// The ZIP format as oldzip writes it: per entry a local header, the 12-byte
// encryption header and the data; then the central directory and its end.
// No extra fields, no data descriptors, no comments: every byte costs
// airtime.
//
//   local header    30 bytes + name   CRC and sizes known before the data
//   central entry   46 bytes + name
//   end record      22 bytes
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;
constexpr uint16_t kMethodBzip2 = 12;
constexpr uint16_t kMethodLzma = 14;
constexpr size_t kEncryptionHeaderSize = 12;

struct ZipEntry {
  std::string name;
  uint16_t method = kMethodDeflated;
  uint16_t dos_time = 0, dos_date = 0;
  uint32_t crc = 0;
  uint32_t compressed_size = 0;  // the encryption header included
  uint32_t uncompressed_size = 0;
  uint32_t local_header_offset = 0;
};

// The version a reader needs for the entry's method: 2.0 for stored and
// deflate (with traditional encryption), 4.6 for bzip2, 6.3 for LZMA.
uint16_t version_needed(uint16_t method);

std::string local_header(const ZipEntry& entry);
std::string central_entry(const ZipEntry& entry);
std::string end_of_central_directory(uint16_t entries, uint32_t directory_size,
                                     uint32_t directory_offset);

// The DOS date and time fields of a moment given in seconds since 1970, in
// local time (as DOS keeps it), within the range the fields hold: moments
// before 1980 are taken as 1980-01-01 00:00:00, moments after 2107 as
// 2107-12-31 23:59:58.
void dos_date_time(int64_t seconds, uint16_t* dos_date, uint16_t* dos_time);

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view s);

// CRC-32 as ZIP uses it.
uint32_t crc32_update(uint32_t crc, std::string_view bytes);

// Traditional PKWARE encryption, the one every common unzip opens.
class ZipCrypto {
 public:
  explicit ZipCrypto(std::string_view password);
  // The 12-byte header, encrypted: eleven random bytes and the CRC's high
  // byte, by which a reader tells a wrong password.
  std::string encryption_header(uint32_t crc, std::string_view random_bytes);
  void encrypt(std::string* bytes);
  void decrypt(std::string* bytes);

 private:
  void update_keys(uint8_t plain);
  uint8_t key_stream_byte() const;
  uint32_t keys_[3];
};
