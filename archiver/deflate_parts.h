// Deflate streams made of parts compressed apart (on several cores) and
// joined into one stream.
//
// How a stream is cut, and with which encoder and effort each part is
// made, is a function of the file sizes alone without a time budget, and of
// the sizes, the budget, the threads and the machine's speed figure with one
// (see plan_parts).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A run of whole deflate blocks: `bits` bits, least significant bit first,
// as made from bit 0 of a stream of its own.
struct DeflateBits {
  std::string bytes;
  uint64_t bits = 0;
  // Whether the run may hold a stored block, whose LEN and NLEN must stay
  // on a byte boundary. Only an encoder that knows it wrote none clears it.
  bool may_hold_stored = true;
};

enum class Encoder {
  kZopfli,      // smallest output, slow: for all of a small or mid-sized set
  kLibdeflate,  // levels 6 to 12: nearly as small, much faster, for the rest of a large set
};

// How hard zopfli works on each part: its optimal parse's iterations, and
// the points of each narrowing step of the block splitter's scan.
struct ZopfliEffort {
  int iterations = 1;
  int split_points = 9;
};

// The effort the plan gives a zopfli part that starts within a set's first
// 4 MiB, and the effort of every later one (see plan_parts).
constexpr ZopfliEffort kFirstZopfliEffort{8, 17};
constexpr ZopfliEffort kZopfliEffort{15, 17};

// How many bytes of a set of `total_input` bytes (the files one after the
// other) go to zopfli: all of them up to 34 MiB; above, one byte fewer for
// each byte more, down to a sixteenth of the input, which it stays at from
// 64 MiB on. The rest goes to libdeflate. One byte more input moves the
// boundary by one byte at most, so there is no size at which the archive
// grows by more than a few bytes: the plan has no steps.
uint64_t zopfli_share(uint64_t total_input);

// One part of a file, compressed on its own (with the history before it).
struct PlannedPart {
  size_t file;      // index into the sizes given to plan_parts
  uint64_t offset;  // within the file
  size_t length;
  bool final;       // the file's last part: it ends the file's stream
  Encoder encoder;
  ZopfliEffort zopfli;  // for a zopfli part
  int level = 12;       // for a libdeflate part
};

// The parts of a set of files of the given sizes, in order: each file is
// cut on a grid of its own (256 KB zopfli parts, 2 MB libdeflate parts,
// from its first byte), and the part that holds the zopfli share's end is
// cut there. A file smaller than a part is one part: many small files are
// packed side by side, each with the full effort. A zopfli part that starts
// within the set's first 4 MiB gets 8 iterations, a later one 15: a part's
// effort hangs on where it starts, never on the set's size, so one byte more
// changes no part's effort. The plan is a function of the sizes alone, never
// of the number of cores, so the same files give the same compressed data on
// every machine; cores only spread the parts.
std::vector<PlannedPart> plan_parts(const std::vector<uint64_t>& file_sizes);

// What a time budget plans with: the wall seconds the archive may take
// (0: no limit, the plan above), the threads that pack at once and the
// machine's speed figure, the megabytes per second that libdeflate's level 6
// packs on one of its cores (see measure_speed).
struct TimeBudget {
  double seconds = 0;
  unsigned threads = 1;
  double speed = 100;
};

// How hard a budget's plan works on a run of bytes: one of the efforts
// below, fastest first. Each costs a fixed number of level-6 bytes' time per
// byte, less on bytes that look random; the plan gives the set's bytes, in
// the order of their files' priority, the two neighbouring efforts whose mix
// fills the budget.
struct PlanEffort {
  Encoder encoder;
  int level;            // libdeflate
  ZopfliEffort zopfli;  // zopfli
  double cost;          // the time of one byte, in level-6 bytes
  double plain_cost;    // the same for a file whose bytes look random
};
const std::vector<PlanEffort>& plan_efforts();

// The wall seconds on one thread outside the parts: the start, and for each
// file finding it, its first reading, its headers, and writing it with its
// read-back check, at `speed`. Files marked `plain` cost more per byte: they
// come out as large as they go in.
double fixed_seconds(const std::vector<uint64_t>& file_sizes, const std::vector<bool>& plain,
                     double speed);

// The wall seconds that one byte of a file of `file_size` bytes (`plain`:
// its bytes look random) takes at `effort` with the budget's threads and
// speed: its cost with its share of its part's own cost (more on a file
// smaller than a part), shared out over the parts that run at once within
// the memory bound (fewer for zopfli's large parts and libdeflate's level 12).
double byte_seconds(const PlanEffort& effort, uint64_t file_size, bool plain, const TimeBudget& budget);

// The effort of plan_efforts() a part is made at (the strongest for one
// that is none of them).
const PlanEffort& plan_effort_of(const PlannedPart& part);

// The seconds one part takes on one thread at `speed`, as a budget's plan
// counts them (any part, with or without a budget).
double part_seconds(const PlannedPart& part, uint64_t file_size, bool plain, double speed);

// The plan's own estimate of the wall seconds of `parts`: the fixed
// seconds and each part's bytes at the budget's threads and speed.
double planned_seconds(const std::vector<PlannedPart>& parts, const std::vector<uint64_t>& file_sizes,
                       const std::vector<bool>& plain, const TimeBudget& budget);

// The order in which a budget's plan serves the files (see below).
std::vector<size_t> plan_order(const std::vector<uint64_t>& file_sizes, const std::vector<bool>& plain);

// The parts of a set under a budget. The set's bytes get efforts in the
// order of their files' size, smallest first (small files lose most to a
// weak parse, and a set's texts are mostly its small files), then of their
// place in the set; files marked `plain`, whose bytes look random and which
// no effort shrinks much, come after all others. The budget less the fixed
// seconds (above) pays for the parts: the first bytes of that order get the
// stronger of the two efforts whose mix fills it, the rest the weaker. The
// boundary moves by about a byte for each byte more of input, so one byte
// more changes the archive by a few bytes. Zopfli parts are cut on the
// budget's grid (see budget_grid). When even the fastest effort
// takes longer than the budget, every part takes it. A budget of 0 seconds
// is the plan without a budget (above).
std::vector<PlannedPart> plan_parts(const std::vector<uint64_t>& file_sizes,
                                    const std::vector<bool>& plain, const TimeBudget& budget);

// The grid a budget's plan cuts a file's parts on at `effort`: a zopfli
// part may take no longer than half the budget on its own thread (on many
// cores the longest part, not the sum, is the wall), so its grid halves
// from 256 KB down to 32 KB until one fits. It hangs on the budget, the
// speed figure, the effort and whether the file looks random, never on the
// sizes: one byte more moves no part boundary.
uint64_t budget_grid(const PlanEffort& effort, bool plain, const TimeBudget& budget);

// The machine's speed figure: libdeflate's level 6 timed on a fixed
// text-like buffer of 64 KiB, the fastest of 8 trials (some 5 ms in all) on
// this thread, in MB/s as for the larger parts, rounded down to a step of an eighth of an octave
// (9 %) so that small noise does not move it. A coarser step planned up to a
// fifth off the machine's pace.
double measure_speed();

// The largest part of each encoder.
size_t part_size(Encoder encoder);

// How many bytes before a part at `offset` go with it as history (zopfli's
// matches may reach back into the previous part; libdeflate's do not).
size_t part_history(Encoder encoder, uint64_t offset);

// One encoder's per-thread state.
class DeflateWorkspace {
 public:
  explicit DeflateWorkspace(Encoder encoder, ZopfliEffort zopfli = {}, int level = 12);
  ~DeflateWorkspace();
  DeflateWorkspace(const DeflateWorkspace&) = delete;
  DeflateWorkspace& operator=(const DeflateWorkspace&) = delete;

  // Compresses data[history..] as whole blocks; the blocks may refer back
  // into the history (zopfli) or not (libdeflate). Only the part marked
  // final ends the stream. Returns false when the encoder fails.
  bool compress(std::string_view data, size_t history, bool final, DeflateBits* out);

 private:
  Encoder encoder_;
  ZopfliEffort zopfli_;
  int level_;
  struct libdeflate_compressor* compressor_ = nullptr;
};

// Finds, in a complete deflate stream, the bit at which its last block's
// header starts and the bit at which the stream ends. Returns false when the
// bytes are no complete deflate stream.
bool locate_last_block(std::string_view stream, uint64_t* last_block_bit, uint64_t* end_bit);

// Joins parts into one deflate stream.
//
// A stored block's LEN and NLEN start on a byte boundary of the stream that
// holds it. Each part was made as a stream of its own, starting at bit 0, so
// a stored block inside it is aligned to the part's bytes; every part that
// may hold one therefore starts on a byte boundary of the joined stream too.
// When the stream so far ends within a byte, an empty stored block fills it:
// 3 header bits (not final, type 0), the padding to the byte, LEN 0 and NLEN
// 0xFFFF, so 35 to 42 bits, as parallel gzip encoders do after a flush. A
// part that holds only Huffman-coded blocks (its encoder says so) needs no
// alignment and is joined at the current bit.
class PartJoiner {
 public:
  // Appends a part at the next byte boundary (see above), or at the current
  // bit when it holds no stored block.
  void append(const DeflateBits& part);
  // Appends the bits as they are, at the current bit.
  void append_bits(const DeflateBits& bits);
  // Moves the whole bytes joined so far into *out.
  void take_whole_bytes(std::string* out);
  // The last byte, padded with zero bits, if bits are left; then empty.
  std::string finish();
  // Bits added by realignment so far.
  uint64_t alignment_bits() const { return alignment_bits_; }

 private:
  std::string bytes_;
  uint32_t partial_ = 0;
  unsigned partial_bits_ = 0;
  uint64_t alignment_bits_ = 0;
};

// The whole stream for data, made part by part on this thread exactly as
// the archiver makes it on many (the same parts, the same joins). Tests
// force small parts through part_size. Returns false when an encoder fails.
bool deflate_in_parts(std::string_view data, Encoder encoder, size_t part_size, std::string* out);
