// The compression methods the sysop allows besides deflate, and their
// encoders. Each entry keeps the smallest of the allowed methods; bzip2 and
// LZMA are single-threaded, deterministic functions of the file's bytes, so
// the archive does not depend on the number of cores either.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "method_streams.h"
#include "platform/status.h"

struct MethodSet {
  bool deflate = true;
  bool bzip2 = false;
  bool lzma = false;
};

// Reads a comma list of "deflate", "bzip2" and "lzma" (ASCII case ignored).
// An empty list is the default, deflate alone. The list must hold deflate:
// every unzip opens it.
// Fails, saying why, for an unknown or empty name or a list without
// deflate.
platform::Status parse_methods(std::string_view list, MethodSet* methods);

// The entry data of method 12 for data held whole (see method_streams.h,
// which makes the same a chunk at a time): one bzip2 stream, 900 KB
// blocks. Returns false when the encoder fails.
bool bzip2_compress(std::string_view data, std::string* out);

// The entry data of method 14: the 4-byte ZIP LZMA header (encoder version,
// properties size), the 5 bytes of LZMA properties and the raw LZMA stream
// with its end marker; the dictionary as lzma_dictionary gives it. Returns
// false when the encoder fails.
bool lzma_compress(std::string_view data, std::string* out);

// The time of one byte of bzip2 and of LZMA, in bytes of the speed
// figure's libdeflate level 6 (as the plan's efforts are given, see
// plan_efforts), measured file by file on one quiet core on a BBS's kind of
// set, a source tree and a 38 MB set of documents and programs. LZMA's
// depends on its preset (see kLzmaBest) and grows with the file (its
// dictionary and its longer matches): from 256 KiB to 4 MiB in proportion
// to the size's logarithm, flat on either side, so that one byte more moves
// it by next to nothing. A preset other than these costs as kLzmaBest.
constexpr double kBzip2Cost = 6.5;
// The read-back check of a bzip2 or LZMA entry, per byte of its file, on
// the writer's thread, beyond what a deflated one costs: LZMA decodes at
// some 60 to 75 MB/s at a speed figure of 108, bzip2 at 55.
constexpr double kLzmaCheckCost = 1.5, kBzip2CheckCost = 1.9;
// What each bzip2 or LZMA stream costs besides its bytes, in the same
// bytes: its encoder's start (its tables), on the stream's own thread, and
// its place in the archive (an encryption header, the writes, the cut when
// another stream is smaller), on the writer's one thread beside every
// other entry's. On a set of small files this is most of LZMA's time.
constexpr double kStreamStartCost = 8000, kStreamWriteCost = 4000;
double lzma_cost(uint64_t size, int preset = kLzmaBest);

// The cheap trial that decides, under a time budget, which files get LZMA
// or bzip2 tried at all: the method's fast form (LZMA preset 1, bzip2 with
// 100 KB blocks) on the file's first kTrialBytes, against libdeflate's level
// 6 on the same bytes. Worth it when it comes out at least 4 % smaller: a
// strong deflate parse gains about that much over level 6, so where the
// trial's answer turns, the methods come out near each other. LZMA is worth
// it too where bzip2's trial is, unless the bytes look random (`plain`).
constexpr size_t kTrialBytes = 64u << 10;
// Files up to this size get no trial: their own run costs little more.
constexpr uint64_t kTrialFloor = 1u << 20;
// Under a budget, files under this size get neither LZMA nor bzip2: without
// a budget they beat deflate on 46 of the 1,351 such files of the BBS-like,
// mail and source sets, by 920 bytes in all, while each stream takes its
// start, its write and its bytes' time (a 6 KB file's LZMA some 0.8 ms).
constexpr uint64_t kStreamFloor = 8u << 10;
struct MethodTrial {
  bool lzma = false, bzip2 = false;  // worth trying (only where allowed)
};
MethodTrial trial_methods(std::string_view sample, const MethodSet& methods, bool plain);

// Succeeds when `stream` (bzip2 or LZMA entry data) decompresses to exactly
// `size` bytes and ends where the bytes end, with their bytes in *out; else
// fails, saying what is wrong.
platform::Status bzip2_decompress(std::string_view stream, uint32_t size, std::string* out);
platform::Status lzma_decompress(std::string_view stream, uint32_t size, std::string* out);
