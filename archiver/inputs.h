// The files an archive is made of, as oldzip reads them: once for their
// sizes and CRCs (which the local headers carry before the data), then part
// by part as they are packed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "methods.h"
#include "platform/files.h"
#include "platform/status.h"

// Files are read in blocks of this size.
constexpr size_t kReadBlock = 1u << 20;
// The least block asked for: a file whose size is not told (of /proc) is
// read in these.
constexpr size_t kSmallReadBlock = 64u << 10;

// A file whose reported size is not its length is kept whole in memory up
// to this length; such files are small.
constexpr size_t kMaxKeptFile = 4u << 20;

struct InputFile {
  platform::FoundFile found;
  uint64_t size = 0;
  int64_t modified = 0;
  uint32_t crc = 0;
  // The content as first read, for a file whose size the file system does
  // not tell (/proc, /sys): packed from here, not read again.
  std::optional<std::string> kept;
  // Its bytes look random (see looks_random): no effort shrinks it.
  bool plain = false;
  // Whether LZMA and bzip2 are worth trying under a budget: for a file over
  // kTrialFloor what the cheap trial of its first bytes says (see
  // trial_methods), for a smaller one LZMA unless it looks random, bzip2
  // only on text, neither under kStreamFloor.
  bool lzma_worth = true, bzip2_worth = true;
};

// Whether a file's bytes are spread so evenly that deflate cannot shrink it
// (compressed or encrypted data): their order-0 entropy is above 7.9 bits a
// byte, over at least 4 KB. `counts` holds how often each byte value occurs.
bool looks_random(const std::vector<uint64_t>& counts, uint64_t size);

// Whether a file's bytes are text: at least 95 % of them printable ASCII,
// tabs and line ends.
bool looks_like_text(const std::vector<uint64_t>& counts, uint64_t size);

// The first reading of file->found: its modification time, its length (read
// to its end: a file of /proc reports no size, one of /sys a page), its
// CRC-32 and whether it looks random; with `trials`, what the cheap trials
// of its first bytes say of the `methods` allowed. A file of 4 GiB or more,
// or one that changes length while it is read, fails, the reason naming it.
platform::Status read_input_file(InputFile* file, bool trials, const MethodSet& methods);

// Reads up to `length` bytes of the input at `offset`.
platform::Status read_input(const InputFile& file, uint64_t offset, size_t length, std::string* out);
