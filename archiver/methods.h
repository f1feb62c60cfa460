// The compression methods the sysop allows besides deflate, and their
// encoders. Each entry keeps the smallest of the allowed methods; bzip2 and
// LZMA are single-threaded, deterministic functions of the file's bytes, so
// the archive does not depend on the number of cores either.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"

struct MethodSet {
  bool deflate = true;
  bool bzip2 = false;
  bool lzma = false;
};

// Reads a comma list of "deflate", "bzip2" and "lzma" (ASCII case ignored).
// An empty list is the default, deflate alone. The list must hold deflate:
// every unzip opens it, and files over kWholeMethodLimit are deflated.
// Fails, saying why, for an unknown or empty name or a list without
// deflate.
platform::Status parse_methods(std::string_view list, MethodSet* methods);

// bzip2 and LZMA take a file whole, in memory: they are tried on files up
// to this size (at 1200 bit/s, 4 MiB take some 15 hours; larger files are
// deflated).
constexpr uint64_t kWholeMethodLimit = 4u << 20;

// The entry data of method 12: one bzip2 stream, 900 KB blocks. Returns
// false when the encoder fails.
bool bzip2_compress(std::string_view data, std::string* out);

// The entry data of method 14: the 4-byte ZIP LZMA header (encoder version,
// properties size), the 5 bytes of LZMA properties and the raw LZMA stream
// with its end marker. The dictionary is the file's size rounded up to a
// power of two (4 KiB at least). Returns false when the encoder fails.
bool lzma_compress(std::string_view data, std::string* out);

// The time of one byte of bzip2 and of LZMA, in bytes of libdeflate's level
// 6 (as the plan's efforts are given, see plan_efforts), measured on a BBS's
// kind of set and on 4 MiB of documents and programs.
constexpr double kBzip2Cost = 5.5;
constexpr double kLzmaCost = 22;

// The cheap trial that decides, under a time budget, which files get LZMA
// or bzip2 tried at all: the method's fast form (LZMA preset 0, bzip2 with
// 100 KB blocks) on the file's first kTrialBytes, against libdeflate's level
// 6 on the same bytes. Worth it when it comes out at least 4 % smaller: a
// strong deflate parse gains about that much over level 6.
constexpr size_t kTrialBytes = 64u << 10;
bool lzma_worth_trying(std::string_view sample);
bool bzip2_worth_trying(std::string_view sample);

// Bytes of memory the LZMA encoder takes for a file of `size` bytes.
uint64_t lzma_encoder_memory(uint64_t size);

// Succeeds when `stream` (bzip2 or LZMA entry data) decompresses to exactly
// `size` bytes and ends where the bytes end, with their bytes in *out; else
// fails, saying what is wrong.
platform::Status bzip2_decompress(std::string_view stream, uint32_t size, std::string* out);
platform::Status lzma_decompress(std::string_view stream, uint32_t size, std::string* out);
