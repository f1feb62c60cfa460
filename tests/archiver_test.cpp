#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <thread>

#include <dirent.h>

#include "archive_check.h"
#include "platform/archiver.h"
#include "test_util.h"
#include "deflate_parts.h"
#include "method_streams.h"
#include "methods.h"
#include "stream_jobs.h"
#include "zip_format.h"

namespace {

// The raw stream inflated by zlib; "<broken stream>" unless it ends exactly
// where the bytes do (padding of the last byte aside).
std::string inflate_raw(const std::string& stream, size_t expected_size) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  std::string out(expected_size + 1, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int ret = inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  const bool whole = ret == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return whole ? out : "<broken stream>";
}

std::string sample_text(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  const char* words[] = {"packet ", "radio ", "sysop ", "1200 ", "bulletin\r\n", "TNC "};
  std::string out;
  while (out.size() < size) out += words[rng() % 6];
  out.resize(size);
  return out;
}

std::string random_data(size_t size, std::mt19937* rng) {
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>((*rng)() & 0xFF);
  return out;
}

// Data as zlib deflates it at its default level: what tars of .gz files,
// .deb packages and self-extractors hold.
std::string deflated_data(size_t size, std::mt19937* rng) {
  std::string text = sample_text(size * 3, (*rng)());
  for (size_t i = 0; i < text.size(); i += 1 + (*rng)() % 64) text[i] = static_cast<char>((*rng)());
  std::string out(compressBound(static_cast<uLong>(text.size())), '\0');
  uLongf length = static_cast<uLongf>(out.size());
  compress2(reinterpret_cast<Bytef*>(out.data()), &length,
            reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()), 6);
  out.resize(std::min<size_t>(length, size));
  return out;
}

// An input made of runs of text, random bytes, zeros and deflated data, as
// real files mix them (a program with an archive appended, a tar of
// documents and compressed members).
std::string mixed_input(std::mt19937* rng, size_t max_size) {
  std::string out;
  const size_t size = (*rng)() % max_size;
  while (out.size() < size) {
    size_t run = 1 + (*rng)() % ((*rng)() % 4 == 0 ? 40000 : 2000);
    switch ((*rng)() % 4) {
      case 0: out += sample_text(run, (*rng)()); break;
      case 1: out += random_data(run, rng); break;
      case 2: out += std::string(run, '\0'); break;
      default: out += deflated_data(run, rng); break;
    }
  }
  out.resize(size);
  return out;
}

// Parts compressed apart must join into one stream that inflates to the
// whole input, for both encoders and at odd bit boundaries.
TEST(DeflateParts, PartsJoinIntoOneStream) {
  const std::string input = sample_text(300000, 1);
  for (Encoder encoder : {Encoder::kZopfli, Encoder::kLibdeflate}) {
    std::string stream;
    ASSERT_TRUE(deflate_in_parts(input, encoder, 100001, &stream));  // parts end at no particular bit
    EXPECT_TRUE(inflate_raw(stream, input.size()) == input);
  }
}

// The property that the joins must hold for any input: random mixes of
// runs, cut into many small parts (so that stored blocks meet joins at every
// bit offset), for both encoders, read back by zlib.
TEST(DeflateParts, AnyMixJoinsIntoAValidStream) {
  std::mt19937 rng(20260101);
  const size_t part_sizes[] = {1, 5, 64, 300, 1000, 4096, 20000, 32768};
  for (int round = 0; round < 60; ++round) {
    const Encoder encoder = round % 2 ? Encoder::kLibdeflate : Encoder::kZopfli;
    const size_t part = part_sizes[rng() % std::size(part_sizes)];
    // Tiny parts make many joins out of little data; zopfli is slow.
    const size_t max_size = part < 300 ? 3000 : encoder == Encoder::kZopfli ? 100000 : 400000;
    const std::string input = mixed_input(&rng, max_size) + (round % 5 ? "" : random_data(300, &rng));
    if (input.empty()) continue;
    std::string stream;
    ASSERT_TRUE(deflate_in_parts(input, encoder, part, &stream));
    ASSERT_TRUE(inflate_raw(stream, input.size()) == input)
        << "round " << round << ", " << input.size() << " bytes in parts of " << part
        << (encoder == Encoder::kZopfli ? ", zopfli" : ", libdeflate");
  }
}

// The shapes that failed in the field, part sizes as the archiver uses them.
TEST(DeflateParts, FieldShapesJoin) {
  std::mt19937 rng(7);
  const std::string shapes[] = {
      sample_text(32768, 1) + random_data(300, &rng),
      sample_text(40000, 2) + deflated_data(50000, &rng) + sample_text(30000, 3),
      random_data(70000, &rng) + std::string(33000, '\0') + sample_text(100, 4),
  };
  for (const std::string& input : shapes) {
    for (Encoder encoder : {Encoder::kZopfli, Encoder::kLibdeflate}) {
      for (size_t part : {size_t{131072}, size_t{65536}, size_t{32768}, size_t{20000}}) {
        std::string stream;
        ASSERT_TRUE(deflate_in_parts(input, encoder, part, &stream));
        EXPECT_TRUE(inflate_raw(stream, input.size()) == input) << input.size() << " " << part;
      }
    }
  }
}

// Each zopfli block goes out in its smallest form: a few bytes in the fixed
// code, random bytes stored, text with a code of its own; every form reads
// back.
TEST(DeflateParts, EachBlockInItsSmallestForm) {
  std::mt19937 rng(11);
  struct Case {
    std::string input;
    unsigned block_type;  // of the first block: 0 stored, 1 fixed, 2 dynamic
  };
  const Case cases[] = {
      {"73 de IK1ABC", 1},
      {random_data(5000, &rng), 0},
      {random_data(70000, &rng), 0},  // more than one stored block can hold
      {sample_text(20000, 5), 2},
  };
  for (const Case& c : cases) {
    for (int iterations : {1, 5}) {
      DeflateWorkspace workspace(Encoder::kZopfli, ZopfliEffort{iterations, 17});
      DeflateBits bits;
      ASSERT_TRUE(workspace.compress(c.input, 0, true, &bits));
      ASSERT_FALSE(bits.bytes.empty());
      EXPECT_EQ((static_cast<unsigned char>(bits.bytes[0]) >> 1) & 3, c.block_type) << c.input.size();
      EXPECT_LE(bits.bits, bits.bytes.size() * 8);
      EXPECT_TRUE(inflate_raw(bits.bytes, c.input.size()) == c.input) << c.input.size();
    }
  }
}

// Parts of Huffman-coded blocks only are joined at any bit; a part that
// holds a stored block is realigned first. Both read back.
TEST(DeflateParts, OnlyPartsWithStoredBlocksAreRealigned) {
  std::mt19937 rng(5);
  const std::string input = sample_text(30001, 8) + sample_text(30001, 9) + random_data(4000, &rng);
  const size_t ends[] = {30001, 60002, input.size()};
  DeflateWorkspace workspace(Encoder::kZopfli);
  PartJoiner joiner;
  std::string stream;
  size_t start = 0;
  std::vector<uint64_t> alignment;
  for (size_t end : ends) {
    const size_t history = part_history(Encoder::kZopfli, start);
    DeflateBits bits;
    ASSERT_TRUE(workspace.compress(std::string_view(input).substr(start - history, end - start + history),
                                   history, end == input.size(), &bits));
    EXPECT_EQ(bits.may_hold_stored, end == input.size());
    joiner.append(bits);
    joiner.take_whole_bytes(&stream);
    alignment.push_back(joiner.alignment_bits());
    start = end;
  }
  stream += joiner.finish();
  EXPECT_EQ(alignment[0], 0u);
  EXPECT_EQ(alignment[1], 0u);
  EXPECT_TRUE(inflate_raw(stream, input.size()) == input);
}

// Sets of the shapes oldzip meets: a BBS's few files, a source tree's many
// small ones, one file at each size where the plan's effort used to change,
// large sets with a large file in the middle, empty files among them.
std::vector<std::vector<uint64_t>> plan_shapes() {
  std::mt19937 rng(23);
  std::vector<uint64_t> tree;
  for (int i = 0; i < 1000; ++i) tree.push_back(rng() % 3 == 0 ? rng() % 400000 : rng() % 40000);
  std::vector<uint64_t> large = tree;
  large.insert(large.begin() + 500, 70000000);
  large.push_back(0);
  return {{5326, 0, 131072},       {4u << 20},  {(34u << 20) - 3}, {48u << 20},
          {(64u << 20) - 1},       {64u << 20}, {300000000},       tree,
          large,                   {1, 1, 1},   {2u << 20, 2u << 20, 2u << 20, 1}};
}

// Every byte of every file is in exactly one part, in order; parts stay
// within their encoder's size; zopfli has exactly its share, from the start,
// at 8 iterations for parts that start in the set's first 4 MiB, then 15.
TEST(DeflatePlan, PartsCoverEachFileOnce) {
  for (const std::vector<uint64_t>& sizes : plan_shapes()) {
    const std::vector<PlannedPart> parts = plan_parts(sizes);
    uint64_t total = 0;
    for (uint64_t size : sizes) total += size;
    size_t p = 0;
    uint64_t zopfli_bytes = 0, start = 0;
    bool libdeflate_seen = false;
    for (size_t f = 0; f < sizes.size(); start += sizes[f], ++f) {
      uint64_t offset = 0;
      for (; p < parts.size() && parts[p].file == f; ++p) {
        const PlannedPart& part = parts[p];
        ASSERT_EQ(part.offset, offset) << sizes.size() << " files, file " << f;
        ASSERT_GT(part.length, 0u);
        ASSERT_LE(part.length, part_size(part.encoder));
        offset += part.length;
        EXPECT_EQ(part.final, offset == sizes[f]);
        if (part.encoder == Encoder::kZopfli) {
          EXPECT_FALSE(libdeflate_seen) << "zopfli after libdeflate";
          zopfli_bytes += part.length;
          EXPECT_EQ(part.zopfli.iterations, start + part.offset < (4u << 20) ? 8 : 15);
          EXPECT_EQ(part.zopfli.split_points, 17);
        } else {
          libdeflate_seen = true;
        }
      }
      ASSERT_EQ(offset, sizes[f]) << sizes.size() << " files, file " << f;
    }
    EXPECT_EQ(p, parts.size());
    EXPECT_EQ(zopfli_bytes, zopfli_share(total)) << total;
  }
}

// The zopfli share moves by one byte at most when the input grows by one:
// all of a set up to 34 MiB, falling to a sixteenth at 64 MiB, then a
// sixteenth.
TEST(DeflatePlan, ZopfliShareHasNoSteps) {
  EXPECT_EQ(zopfli_share(0), 0u);
  EXPECT_EQ(zopfli_share(4u << 20), 4u << 20);
  EXPECT_EQ(zopfli_share(34u << 20), 34u << 20);
  EXPECT_EQ(zopfli_share(48u << 20), 20u << 20);
  EXPECT_EQ(zopfli_share(64u << 20), 4u << 20);
  EXPECT_EQ(zopfli_share(1600000000), 100000000u);
  for (uint64_t around : {uint64_t{4} << 20, uint64_t{34} << 20, uint64_t{64} << 20,
                          uint64_t{1088421888} / 17, uint64_t{300000000}}) {
    for (uint64_t n = around - 40; n < around + 40; ++n) {
      const uint64_t a = zopfli_share(n), b = zopfli_share(n + 1);
      ASSERT_LE(a, n);
      ASSERT_LE(a > b ? a - b : b - a, 1u) << n;
    }
  }
}

// One byte more in the last file changes at most two parts at each end:
// around the zopfli share's end (one byte moves from one part to the next)
// and at the file's end (its last part, or a new one-byte part after it,
// when the old one is no longer final). Every other part is the same, so the
// archive grows by a few bytes. The plan takes no core count: the same
// sizes always give the same parts.
TEST(DeflatePlan, OneByteMoreChangesOnlyPartsAtTheEnds) {
  auto same = [](const PlannedPart& a, const PlannedPart& b) {
    return a.file == b.file && a.offset == b.offset && a.length == b.length && a.final == b.final &&
           a.encoder == b.encoder && a.zopfli.iterations == b.zopfli.iterations &&
           a.zopfli.split_points == b.zopfli.split_points;
  };
  for (std::vector<uint64_t> sizes : plan_shapes()) {
    const std::vector<PlannedPart> before = plan_parts(sizes);
    ++sizes.back();
    const std::vector<PlannedPart> after = plan_parts(sizes);
    size_t changed = 0;  // parts of the longer input that the shorter one has not
    for (const PlannedPart& part : after) {
      changed += std::none_of(before.begin(), before.end(),
                              [&](const PlannedPart& old) { return same(old, part); });
    }
    EXPECT_LE(changed, 4u) << sizes.size() << " files, " << sizes.back() << " bytes in the last";
    EXPECT_LE(after.size(), before.size() + 2);
    EXPECT_LE(before.size(), after.size() + 1);
  }
}

// The effort of a part, as an index into plan_efforts().
size_t effort_of(const PlannedPart& part) {
  const std::vector<PlanEffort>& efforts = plan_efforts();
  for (size_t e = 0; e < efforts.size(); ++e) {
    if (efforts[e].encoder != part.encoder) continue;
    if (part.encoder == Encoder::kLibdeflate ? efforts[e].level == part.level
                                             : efforts[e].zopfli.iterations == part.zopfli.iterations &&
                                                   efforts[e].zopfli.split_points == part.zopfli.split_points)
      return e;
  }
  ADD_FAILURE() << "a part with an effort that is not in the table";
  return 0;
}

// Under a budget: every byte in exactly one part, in order, within the
// part sizes; the planned time within the budget, or the fastest effort
// everywhere when even that is longer; at most two neighbouring efforts,
// the stronger on the bytes served first (small files, plain files last);
// and a larger budget never a weaker effort for any byte.
TEST(DeflatePlan, BudgetPlansFitTheBudget) {
  const size_t fastest = 0, strongest = plan_efforts().size() - 1;
  for (std::vector<uint64_t> sizes : plan_shapes()) {
    std::vector<bool> plain(sizes.size(), false);
    for (size_t f = 0; f < sizes.size(); f += 3) plain[f] = true;
    for (unsigned threads : {1u, 2u, 8u}) {
      std::vector<std::vector<size_t>> last(sizes.size());
      for (double seconds : {1e-4, 0.05, 0.3, 1.0, 5.0, 30.0, 1e7}) {
        const TimeBudget budget{seconds, threads, 90};
        const std::vector<PlannedPart> parts = plan_parts(sizes, plain, budget);
        std::vector<std::vector<size_t>> effort(sizes.size());
        size_t p = 0, low = strongest, high = fastest;
        for (size_t f = 0; f < sizes.size(); ++f) {
          uint64_t offset = 0;
          effort[f].assign(static_cast<size_t>(std::min<uint64_t>(sizes[f], 64)), 0);
          for (; p < parts.size() && parts[p].file == f; ++p) {
            const PlannedPart& part = parts[p];
            ASSERT_EQ(part.offset, offset);
            ASSERT_GT(part.length, 0u);
            ASSERT_LE(part.length, part_size(part.encoder));
            offset += part.length;
            EXPECT_EQ(part.final, offset == sizes[f]);
            const size_t e = effort_of(part);
            low = std::min(low, e);
            high = std::max(high, e);
            // The effort of the file's first bytes, sampled at 64 points.
            for (size_t i = 0; i < effort[f].size(); ++i) {
              const uint64_t at = sizes[f] * i / effort[f].size();
              if (at >= part.offset && at < offset) effort[f][i] = e;
            }
          }
          ASSERT_EQ(offset, sizes[f]);
        }
        ASSERT_EQ(p, parts.size());
        EXPECT_LE(high - low, 1u) << seconds << " s";
        const double planned = planned_seconds(parts, sizes, plain, budget);
        // Over the budget only on the fastest path; under it only with the
        // strongest effort everywhere: else the plan fills the budget.
        if (planned > seconds * 1.000001) {
          EXPECT_EQ(high, fastest) << seconds << " s, " << threads << " threads";
        } else if (low < strongest) {
          EXPECT_NEAR(planned, seconds, seconds * 1e-3 + 1e-6) << threads << " threads";
        }
        if (seconds == 1e-4) { EXPECT_EQ(high, fastest); }
        if (seconds == 1e7) { EXPECT_EQ(low, strongest); }
        for (size_t f = 0; f < sizes.size(); ++f)
          for (size_t i = 0; i < effort[f].size() && !last[f].empty(); ++i)
            EXPECT_GE(effort[f][i], last[f][i]) << "file " << f << " weaker at " << seconds << " s";
        // The stronger effort goes to the files served first.
        const std::vector<size_t> order = plan_order(sizes, plain);
        bool weak_seen = false;
        for (size_t f : order) {
          for (size_t e : effort[f]) {
            if (e < high) weak_seen = true;
            else EXPECT_FALSE(weak_seen && high != low) << "a file served later got more effort";
          }
        }
        last = effort;
      }
    }
  }
}

// On many cores the longest part is the wall: under a short budget no
// zopfli part takes longer on its own thread than half the budget, down to
// 32 KB parts; a long budget keeps 256 KB parts.
TEST(DeflatePlan, ShortBudgetsCutZopfliPartsSmaller) {
  const std::vector<uint64_t> sizes = {3000, 200000, 900000, 2500000};
  const std::vector<bool> plain = {false, false, true, false};
  for (double seconds : {0.05, 0.2, 1.0, 5.0, 60.0}) {
    const TimeBudget budget{seconds, 8, 90};
    size_t largest = 0;
    for (const PlannedPart& part : plan_parts(sizes, plain, budget)) {
      if (part.encoder != Encoder::kZopfli) continue;
      const PlanEffort& effort = plan_efforts()[effort_of(part)];
      const double own = part.length * (plain[part.file] ? effort.plain_cost : effort.cost) / 90e6;
      EXPECT_TRUE(own <= seconds / 2 || part.length <= (32u << 10))
          << seconds << " s: a part of " << part.length << " bytes takes " << own << " s";
      largest = std::max(largest, part.length);
    }
    if (seconds == 60.0) { EXPECT_EQ(largest, part_size(Encoder::kZopfli)); }
  }
}

// What a budget pays for besides the parts: the start and each file. The
// same 200 KB as one file or as 2,000 of 100 bytes: a budget that gives the
// one file the strongest effort leaves the many on a weaker one, and one
// shorter than the fixed seconds gives every part the fastest effort. On one
// thread the parts' own seconds (what the pipeline holds each part to) add
// up to the plan's estimate.
TEST(DeflatePlan, BudgetCountsTheStartAndEachFile) {
  const size_t fastest = 0, strongest = plan_efforts().size() - 1;
  const std::vector<uint64_t> one = {200000};
  const std::vector<uint64_t> many(2000, 100);
  const std::vector<bool> plain_one(1, false), plain_many(2000, false);
  const TimeBudget probe{1e7, 1, 90};
  const double whole = planned_seconds(plan_parts(one, plain_one, probe), one, plain_one, probe);
  const TimeBudget budget{whole * 1.01, 1, 90};
  for (const PlannedPart& part : plan_parts(one, plain_one, budget)) EXPECT_EQ(effort_of(part), strongest);
  size_t weaker = 0;
  for (const PlannedPart& part : plan_parts(many, plain_many, budget)) weaker += effort_of(part) < strongest;
  EXPECT_GT(weaker, 0u);
  const TimeBudget short_budget{fixed_seconds(many, plain_many, 90) * 0.99, 8, 90};
  for (const PlannedPart& part : plan_parts(many, plain_many, short_budget)) EXPECT_EQ(effort_of(part), fastest);
  for (const std::vector<uint64_t>& sizes : plan_shapes()) {
    std::vector<bool> plain(sizes.size(), false);
    for (size_t f = 1; f < sizes.size(); f += 4) plain[f] = true;
    for (double seconds : {0.5, 20.0}) {
      const TimeBudget on_one{seconds, 1, 90};
      const std::vector<PlannedPart> parts = plan_parts(sizes, plain, on_one);
      double sum = fixed_seconds(sizes, plain, 90);
      for (const PlannedPart& part : parts) sum += part_seconds(part, sizes[part.file], plain[part.file], 90);
      EXPECT_NEAR(sum, planned_seconds(parts, sizes, plain, on_one), 1e-9 + sum * 1e-9);
    }
  }
}

// Random bytes cost zopfli and level 12 less: the same sizes marked plain
// get at least the effort of ordinary ones under the same budget.
TEST(DeflatePlan, RandomBytesCostLess) {
  bool stronger_seen = false;
  for (const std::vector<uint64_t>& sizes : plan_shapes()) {
    for (double seconds : {0.3, 3.0, 30.0}) {
      const TimeBudget budget{seconds, 2, 90};
      const std::vector<PlannedPart> ordinary = plan_parts(sizes, std::vector<bool>(sizes.size(), false), budget);
      const std::vector<PlannedPart> random = plan_parts(sizes, std::vector<bool>(sizes.size(), true), budget);
      size_t low_ordinary = plan_efforts().size(), low_random = plan_efforts().size();
      for (const PlannedPart& part : ordinary) low_ordinary = std::min(low_ordinary, effort_of(part));
      for (const PlannedPart& part : random) low_random = std::min(low_random, effort_of(part));
      EXPECT_GE(low_random, low_ordinary) << sizes.size() << " files, " << seconds << " s";
      stronger_seen |= low_random > low_ordinary;
    }
  }
  EXPECT_TRUE(stronger_seen) << "random bytes planned as dear as others";
}

// The order: files that do not look random by size, smallest first, then
// the plain ones by size; ties in the set's order.
TEST(DeflatePlan, BudgetOrderServesSmallFilesFirstPlainLast) {
  const std::vector<uint64_t> sizes = {500, 10, 7000, 10, 3, 90};
  const std::vector<bool> plain = {false, false, true, false, true, false};
  EXPECT_EQ(plan_order(sizes, plain), (std::vector<size_t>{1, 3, 5, 0, 4, 2}));
}

// Without a budget the plan is the one above, whatever the threads and speed.
TEST(DeflatePlan, NoBudgetIsThePlanWithoutOne) {
  for (const std::vector<uint64_t>& sizes : plan_shapes()) {
    const std::vector<PlannedPart> plain_plan = plan_parts(sizes);
    const std::vector<PlannedPart> budget_plan =
        plan_parts(sizes, std::vector<bool>(sizes.size(), true), TimeBudget{0, 15, 3});
    ASSERT_EQ(plain_plan.size(), budget_plan.size());
    for (size_t i = 0; i < plain_plan.size(); ++i) {
      EXPECT_EQ(plain_plan[i].offset, budget_plan[i].offset);
      EXPECT_EQ(plain_plan[i].length, budget_plan[i].length);
      EXPECT_EQ(plain_plan[i].encoder, budget_plan[i].encoder);
      EXPECT_EQ(plain_plan[i].zopfli.iterations, budget_plan[i].zopfli.iterations);
    }
  }
}

// One byte more in the last file, under a budget: the boundary between the
// two efforts moves by about a byte, so only the parts around it and at the
// file's end change.
TEST(DeflatePlan, BudgetOneByteMoreChangesOnlyPartsAtTheEnds) {
  auto same = [](const PlannedPart& a, const PlannedPart& b) {
    return a.file == b.file && a.offset == b.offset && a.length == b.length && a.final == b.final &&
           a.encoder == b.encoder && a.level == b.level && a.zopfli.iterations == b.zopfli.iterations;
  };
  for (std::vector<uint64_t> sizes : plan_shapes()) {
    for (double seconds : {0.05, 0.5, 2.0, 5.0, 40.0}) {
      for (unsigned threads : {1u, 2u, 8u}) {
        const std::vector<bool> plain(sizes.size(), false);
        const TimeBudget budget{seconds, threads, 90};
        std::vector<uint64_t> longer = sizes;
        ++longer.back();
        const std::vector<PlannedPart> before = plan_parts(sizes, plain, budget);
        const std::vector<PlannedPart> after = plan_parts(longer, plain, budget);
        size_t changed = 0;
        for (const PlannedPart& part : after)
          changed += std::none_of(before.begin(), before.end(),
                                  [&](const PlannedPart& old) { return same(old, part); });
        EXPECT_LE(changed, 4u) << sizes.size() << " files, " << seconds << " s, " << threads
                               << " threads";
      }
    }
  }
}

TEST(DeflatePlan, HistoryOnlyForZopfli) {
  EXPECT_EQ(part_history(Encoder::kLibdeflate, 1 << 20), 0u);
  EXPECT_EQ(part_history(Encoder::kZopfli, 100), 100u);
  EXPECT_EQ(part_history(Encoder::kZopfli, 1 << 20), 32768u);
}

TEST(DeflateParts, LocateLastBlockRejectsATruncatedStream) {
  DeflateWorkspace workspace(Encoder::kLibdeflate);
  DeflateBits bits;
  ASSERT_TRUE(workspace.compress(sample_text(100000, 2), 0, true, &bits));
  uint64_t last, end;
  EXPECT_TRUE(locate_last_block(bits.bytes, &last, &end));
  EXPECT_LE(end, bits.bytes.size() * 8);
  EXPECT_GT(end, bits.bytes.size() * 8 - 8);
  EXPECT_FALSE(locate_last_block(std::string_view(bits.bytes).substr(0, bits.bytes.size() / 2), &last, &end));
}

TEST(PartJoiner, KeepsEveryBitInOrder) {
  std::mt19937 rng(3);
  std::vector<int> expected;
  PartJoiner joiner;
  std::string joined;
  for (int part = 0; part < 50; ++part) {
    DeflateBits bits;
    bits.bits = rng() % 40;
    bits.bytes.assign((bits.bits + 7) / 8, '\0');
    for (uint64_t i = 0; i < bits.bits; ++i) {
      int bit = rng() & 1;
      expected.push_back(bit);
      if (bit) bits.bytes[i / 8] = static_cast<char>(bits.bytes[i / 8] | (1 << (i % 8)));
    }
    if (bits.bits % 8) bits.bytes.back() = static_cast<char>(bits.bytes.back() | 0x80);  // junk past the end
    joiner.append_bits(bits);
    joiner.take_whole_bytes(&joined);
  }
  joined += joiner.finish();
  ASSERT_EQ(joined.size(), (expected.size() + 7) / 8);
  for (size_t i = 0; i < expected.size(); ++i)
    ASSERT_EQ((static_cast<unsigned char>(joined[i / 8]) >> (i % 8)) & 1, expected[i]) << i;
}

// One encrypted entry, as oldzip lays it out, in memory.
struct MemoryArchive {
  std::string bytes;
  ZipEntry entry;
  ArchiveReader reader() const {
    return [this](uint64_t offset, size_t length, std::string* out) {
      if (offset > bytes.size()) return platform::Status::error("past the end");
      *out = bytes.substr(offset, length);
      return platform::Status{};
    };
  }
};

MemoryArchive make_entry(const std::string& data, const std::string& stream, uint16_t method) {
  MemoryArchive archive;
  archive.bytes = "junk before";
  archive.entry.name = "file.txt";
  archive.entry.method = method;
  archive.entry.crc = crc32_update(0, data);
  archive.entry.uncompressed_size = static_cast<uint32_t>(data.size());
  archive.entry.compressed_size = static_cast<uint32_t>(stream.size() + kEncryptionHeaderSize);
  archive.entry.local_header_offset = static_cast<uint32_t>(archive.bytes.size());
  archive.bytes += local_header(archive.entry);
  ZipCrypto crypto("Pw7");
  archive.bytes += crypto.encryption_header(archive.entry.crc, "0123456789a");
  std::string body = stream;
  crypto.encrypt(&body);
  archive.bytes += body + "central directory";
  return archive;
}

// The read-back check passes what inflates to the source, and nothing else,
// whether it inflates an entry whole (limit 4 MiB) or streams it (limit 0).
class ArchiveCheck : public testing::TestWithParam<uint32_t> {};

INSTANTIATE_TEST_SUITE_P(WholeAndStreamed, ArchiveCheck, testing::Values(kCheckWholeLimit, 0u));

TEST_P(ArchiveCheck, RefusesWhatDoesNotReadBack) {
  const uint32_t limit = GetParam();
  std::mt19937 rng(5);
  const std::string data = sample_text(200000, 9) + random_data(3000, &rng) + sample_text(90000, 8);
  std::string stream;
  ASSERT_TRUE(deflate_in_parts(data, Encoder::kLibdeflate, 65536, &stream));
  const MemoryArchive good = make_entry(data, stream, kMethodDeflated);
  EXPECT_TRUE(check_entry(good.reader(), good.entry, "Pw7", limit).ok());
  const MemoryArchive stored_good = make_entry(data, data, kMethodStored);
  EXPECT_TRUE(check_entry(stored_good.reader(), stored_good.entry, "Pw7", limit).ok());

  const auto keep = [](MemoryArchive*) {};
  struct Case {
    const char* what;
    const char* password;
    std::function<void(MemoryArchive*)> spoil;
  } cases[] = {
      {"a flipped bit in the data", "Pw7", [](MemoryArchive* a) { a->bytes[a->bytes.size() / 2] ^= 4; }},
      {"a wrong password", "pw7", keep},
      {"a source one byte longer", "Pw7", [](MemoryArchive* a) { a->entry.uncompressed_size += 1; }},
      {"another CRC", "Pw7", [](MemoryArchive* a) { a->entry.crc ^= 1; }},
      {"a truncated stream", "Pw7", [](MemoryArchive* a) { a->entry.compressed_size -= 100; }},
      {"a header that differs", "Pw7", [](MemoryArchive* a) { a->bytes[a->entry.local_header_offset + 8] ^= 1; }},
  };
  for (const Case& c : cases) {
    MemoryArchive archive = make_entry(data, stream, kMethodDeflated);
    c.spoil(&archive);
    EXPECT_FALSE(check_entry(archive.reader(), archive.entry, c.password, limit).ok()) << c.what;
  }
  // A stream that ends early, and one that runs on after its end.
  std::string shorter;
  ASSERT_TRUE(deflate_in_parts(data.substr(0, data.size() - 1), Encoder::kZopfli, 65536, &shorter));
  MemoryArchive early = make_entry(data, shorter, kMethodDeflated);
  EXPECT_FALSE(check_entry(early.reader(), early.entry, "Pw7", limit).ok());
  MemoryArchive stored = make_entry(data, data + "x", kMethodStored);
  EXPECT_FALSE(check_entry(stored.reader(), stored.entry, "Pw7", limit).ok());
}

// bzip2 and LZMA entries read back only when they decompress to the source
// and end where the entry's data ends; the encoders round-trip mixed,
// empty, tiny and incompressible inputs.
TEST(OtherMethods, RoundTripAndRefuseWhatDoesNotReadBack) {
  std::mt19937 rng(12);
  std::vector<std::string> inputs = {"", "x", std::string(100000, 'a'), random_data(70000, &rng),
                                     sample_text(300000, 3)};
  for (int i = 0; i < 12; ++i) inputs.push_back(mixed_input(&rng, 400000));
  struct Method {
    uint16_t id;
    bool (*compress)(std::string_view, std::string*);
    platform::Status (*decompress)(std::string_view, uint32_t, std::string*);
  } methods[] = {{kMethodBzip2, bzip2_compress, bzip2_decompress},
                 {kMethodLzma, lzma_compress, lzma_decompress}};
  for (const Method& m : methods) {
    for (const std::string& data : inputs) {
      SCOPED_TRACE(testing::Message() << "method " << m.id << ", " << data.size() << " bytes");
      std::string stream, back;
      ASSERT_TRUE(m.compress(data, &stream));
      std::string again;
      ASSERT_TRUE(m.compress(data, &again));
      EXPECT_EQ(stream, again) << "the stream depends on more than the bytes";
      EXPECT_TRUE(m.decompress(stream, static_cast<uint32_t>(data.size()), &back).ok());
      EXPECT_TRUE(back == data);
      const MemoryArchive good = make_entry(data, stream, m.id);
      EXPECT_TRUE(check_entry(good.reader(), good.entry, "Pw7").ok());
      if (data.size() < 1000) continue;
      const auto keep = [](MemoryArchive*) {};
      struct Case {
        const char* what;
        const char* password;
        std::function<void(MemoryArchive*)> spoil;
      } cases[] = {
          {"a flipped bit in the data", "Pw7",
           [](MemoryArchive* a) { a->bytes[a->entry.local_header_offset + 60 + a->entry.compressed_size / 2] ^= 4; }},
          {"a wrong password", "pw7", keep},
          {"a source one byte longer", "Pw7", [](MemoryArchive* a) { a->entry.uncompressed_size += 1; }},
          {"a source one byte shorter", "Pw7", [](MemoryArchive* a) { a->entry.uncompressed_size -= 1; }},
          {"another CRC", "Pw7", [](MemoryArchive* a) { a->entry.crc ^= 1; }},
          {"a truncated stream", "Pw7", [](MemoryArchive* a) { a->entry.compressed_size -= 5; }},
          {"bytes after the stream", "Pw7", [](MemoryArchive* a) { a->entry.compressed_size += 3; }},
      };
      for (const Case& c : cases) {
        MemoryArchive archive = make_entry(data, stream, m.id);
        c.spoil(&archive);
        EXPECT_FALSE(check_entry(archive.reader(), archive.entry, c.password).ok()) << c.what;
      }
    }
  }
}

// The streams made a chunk at a time are the streams of the whole data
// whatever the chunks (so the bytes hang on the file alone), and read back
// a chunk at a time in any cut.
TEST(OtherMethods, StreamsInChunksAreTheWholeStreams) {
  std::mt19937 rng(31);
  const std::string data = sample_text(600000, 5) + random_data(50000, &rng) + sample_text(300000, 6);
  for (StreamMethod method : {StreamMethod::kBzip2, StreamMethod::kLzma}) {
    SCOPED_TRACE(method == StreamMethod::kLzma ? "LZMA" : "bzip2");
    std::string whole;
    ASSERT_TRUE(method == StreamMethod::kLzma ? lzma_compress(data, &whole) : bzip2_compress(data, &whole));
    for (size_t chunk : {size_t{1}, size_t{4096}, size_t{65536} + 7, size_t{1} << 20}) {
      std::unique_ptr<StreamEncoder> encoder = make_stream_encoder(method, data.size());
      ASSERT_TRUE(encoder);
      std::string out;
      // Single bytes only over the first part: the rest in larger chunks.
      const size_t single_bytes = chunk == 1 ? 3000 : 0;
      for (size_t at = 0; at < data.size();) {
        const size_t n = at < single_bytes ? 1 : std::max<size_t>(chunk, 4096);
        ASSERT_TRUE(encoder->add(std::string_view(data).substr(at, n), &out));
        at += n;
      }
      ASSERT_TRUE(encoder->finish(&out));
      EXPECT_TRUE(out == whole) << "chunks of " << chunk;
      // Read back in cuts of this size.
      std::unique_ptr<StreamDecoder> decoder = make_stream_decoder(method, data.size());
      ASSERT_TRUE(decoder);
      std::string back;
      size_t largest = 0;
      for (size_t at = 0; at < whole.size(); at += chunk) {
        ASSERT_TRUE(decoder->add(std::string_view(whole).substr(at, chunk), [&](std::string_view made) {
                             back += made;
                             largest = std::max(largest, made.size());
                           }).ok());
      }
      EXPECT_LE(largest, kDecodeStep);
      EXPECT_TRUE(decoder->finish().ok());
      EXPECT_TRUE(back == data);
    }
    // A cut stream ends too early; one that reads to one byte more than the
    // size given decompresses to more than the file's size.
    std::unique_ptr<StreamDecoder> cut = make_stream_decoder(method, data.size());
    const auto ignore = [](std::string_view) {};
    EXPECT_TRUE(cut->add(std::string_view(whole).substr(0, whole.size() - 10), ignore).ok());
    EXPECT_FALSE(cut->finish().ok());
    std::unique_ptr<StreamDecoder> small = make_stream_decoder(method, data.size() - 1);
    const platform::Status added = small->add(whole, ignore);
    EXPECT_FALSE(added.ok() && small->finish().ok());
  }
}

TEST(OtherMethods, LzmaDictionaryFollowsTheSizeUpToItsCap) {
  EXPECT_EQ(lzma_dictionary(0), 4096u);
  EXPECT_EQ(lzma_dictionary(10000), 16384u);
  EXPECT_EQ(lzma_dictionary(kLzmaDictionaryCap), kLzmaDictionaryCap);
  EXPECT_EQ(lzma_dictionary(kLzmaDictionaryCap + 1), kLzmaDictionaryCap);
  EXPECT_EQ(lzma_dictionary(uint64_t{3} << 30), kLzmaDictionaryCap);
  // One byte past a power of two doubles the dictionary: the stream of the
  // same bytes must not change but for the header's dictionary size, or one
  // byte more would change the whole entry.
  const std::string data = sample_text(1u << 16, 9);
  std::string at, over;
  ASSERT_TRUE(lzma_compress(data, &at));
  std::unique_ptr<StreamEncoder> larger = make_stream_encoder(StreamMethod::kLzma, data.size() + 1);
  ASSERT_TRUE(larger->add(data, &over) && larger->finish(&over));
  EXPECT_NE(at.substr(0, 9), over.substr(0, 9));
  EXPECT_TRUE(at.substr(9) == over.substr(9));
  // The encoder's memory, which the archiver's memory bound counts, stops
  // growing at the cap.
  EXPECT_EQ(stream_encoder_memory(StreamMethod::kLzma, uint64_t{1} << 31),
            stream_encoder_memory(StreamMethod::kLzma, kLzmaDictionaryCap));
  EXPECT_LT(stream_encoder_memory(StreamMethod::kLzma, kLzmaDictionaryCap), uint64_t{48} << 20);
}

// Text of short words drawn at random from a vocabulary of `vocabulary`
// made-up words: its repeats are words, not phrases.
std::string prose(size_t size, unsigned seed, int vocabulary) {
  std::mt19937 rng(seed);
  std::vector<std::string> words;
  for (int w = 0; w < vocabulary; ++w) {
    std::string word;
    for (unsigned n = 2 + rng() % 8; n > 0; --n) word += static_cast<char>('a' + rng() % 26);
    words.push_back(word + " ");
  }
  std::string out;
  while (out.size() < size) {
    out += words[rng() % words.size()];
    if (rng() % 12 == 0) out += "\r\n";
  }
  out.resize(size);
  return out;
}

// The cheap trial on a file's first bytes: LZMA for text whose phrases
// repeat; for text of short words, where LZMA's fast parse gains nothing
// on the sample but its full parse does on the file, because bzip2's trial
// says so, also where bzip2 itself is not allowed; never for random bytes
// or deflated data, nor where the bytes look random.
TEST(OtherMethods, CheapTrial) {
  std::mt19937 rng(41);
  const std::string phrases = sample_text(kTrialBytes, 3), words = prose(kTrialBytes, 1, 300),
                    random = random_data(kTrialBytes, &rng), deflated = deflated_data(kTrialBytes, &rng);
  ASSERT_GE(words.size(), kTrialBytes);
  std::string words_whole = prose(1u << 20, 1, 300), packed;
  ASSERT_TRUE(lzma_compress(words_whole, &packed));
  DeflateWorkspace level12(Encoder::kLibdeflate, {}, 12);
  DeflateBits bits;
  ASSERT_TRUE(level12.compress(words_whole, 0, true, &bits));
  ASSERT_LT(packed.size() * 100, bits.bytes.size() * 95) << "LZMA's full parse wins on the whole file";
  struct Case {
    const char* name;
    const std::string* sample;
    bool plain, lzma_only, lzma, bzip2;
  };
  const Case cases[] = {
      {"phrases", &phrases, false, false, true, true},  {"phrases, LZMA only", &phrases, false, true, true, false},
      {"words", &words, false, false, true, true},      {"words, LZMA only", &words, false, true, true, false},
      {"words looking random", &words, true, true, false, false},
      {"random", &random, true, false, false, false},   {"deflated", &deflated, true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MethodSet methods;
    methods.lzma = true;
    methods.bzip2 = !c.lzma_only;
    const MethodTrial trial = trial_methods(*c.sample, methods, c.plain);
    EXPECT_EQ(trial.lzma, c.lzma);
    EXPECT_EQ(trial.bzip2, c.bzip2);
  }
  MethodSet none;
  EXPECT_FALSE(trial_methods(phrases, none, false).lzma);
}

// Each of LZMA's presets makes a stream of its own that reads back, the same
// whatever the chunks; the faster ones are larger and take no more memory;
// a preset that is none of them makes no encoder.
TEST(OtherMethods, LzmaPresets) {
  std::mt19937 rng(37);
  const std::string data = sample_text(400000, 11) + random_data(20000, &rng) + sample_text(200000, 12);
  struct Case {
    int preset;
    std::string stream;
  };
  std::vector<Case> cases;
  for (int preset : kLzmaPresets) cases.push_back({preset, ""});
  for (Case& c : cases) {
    SCOPED_TRACE("preset " + std::to_string(c.preset));
    for (size_t chunk : {data.size(), size_t{65536} + 7}) {
      std::unique_ptr<StreamEncoder> encoder = make_stream_encoder(StreamMethod::kLzma, data.size(), c.preset);
      ASSERT_TRUE(encoder);
      std::string out;
      for (size_t at = 0; at < data.size(); at += chunk)
        ASSERT_TRUE(encoder->add(std::string_view(data).substr(at, chunk), &out));
      ASSERT_TRUE(encoder->finish(&out));
      if (c.stream.empty()) c.stream = out;
      EXPECT_TRUE(out == c.stream) << "chunks of " << chunk;
    }
    std::string back;
    ASSERT_TRUE(lzma_decompress(c.stream, static_cast<uint32_t>(data.size()), &back).ok());
    EXPECT_TRUE(back == data);
  }
  std::string best;
  ASSERT_TRUE(lzma_compress(data, &best));
  EXPECT_TRUE(best == cases.back().stream) << "the best preset is the stream without a budget";
  // Each preset smaller than the one before, taking no less memory and
  // costing more time, at every size.
  for (size_t c = 1; c < cases.size(); ++c) {
    const int faster = cases[c - 1].preset, preset = cases[c].preset;
    SCOPED_TRACE("preset " + std::to_string(preset));
    EXPECT_GT(cases[c - 1].stream.size(), cases[c].stream.size());
    for (uint64_t size : {uint64_t{100000}, uint64_t{kLzmaDictionaryCap}})
      EXPECT_LE(stream_encoder_memory(StreamMethod::kLzma, size, faster),
                stream_encoder_memory(StreamMethod::kLzma, size, preset));
    for (uint64_t size : {uint64_t{1000}, uint64_t{300000}, uint64_t{3} << 20, uint64_t{1} << 30})
      EXPECT_LT(lzma_cost(size, faster), lzma_cost(size, preset)) << size;
  }
  // The faster presets keep the dictionary (in the stream's properties,
  // after the 4-byte ZIP header and the byte of lc, lp and pb) to 1 MiB,
  // the best one to 4 MiB; their cost stops growing with it.
  for (int preset : kLzmaPresets) {
    std::unique_ptr<StreamEncoder> encoder = make_stream_encoder(StreamMethod::kLzma, uint64_t{6} << 20, preset);
    std::string out;
    ASSERT_TRUE(encoder && encoder->finish(&out));
    ASSERT_GE(out.size(), 9u);
    uint32_t dictionary = 0;
    for (int i = 3; i >= 0; --i) dictionary = dictionary << 8 | static_cast<unsigned char>(out[5 + i]);
    const uint32_t cap = preset == kLzmaBest ? kLzmaDictionaryCap : kLzmaFasterDictionaryCap;
    EXPECT_EQ(dictionary, cap) << preset;
    EXPECT_EQ(lzma_cost(uint64_t{6} << 20, preset), lzma_cost(cap, preset)) << preset;
    EXPECT_LT(lzma_cost(cap / 2, preset), lzma_cost(cap, preset)) << preset;
  }
  for (int preset : {0, 7, 12, -1}) {
    EXPECT_FALSE(make_stream_encoder(StreamMethod::kLzma, data.size(), preset)) << preset;
    EXPECT_EQ(stream_encoder_memory(StreamMethod::kLzma, data.size(), preset), 0u) << preset;
  }
}

// A channel hands the chunks over in order, holds back a producer while it
// is full, and lets it go when the writer gives up.
TEST(OtherMethods, StreamChannelBoundsWhatWaits) {
  StreamChannel channel;
  std::atomic<size_t> put{0};
  std::thread producer([&] {
    for (int i = 0; i < 40; ++i) {
      if (!channel.put(std::string(kChannelBytes / 4, static_cast<char>('a' + i % 26)))) return;
      ++put;
    }
    channel.close();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_LE(put.load(), 5u) << "the channel held more than its bound";
  std::string chunk;
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(channel.take(&chunk));
    EXPECT_EQ(chunk[0], static_cast<char>('a' + i % 26));
  }
  EXPECT_FALSE(channel.take(&chunk));
  producer.join();
  StreamChannel abandoned;
  std::thread stuck([&] {
    while (abandoned.put(std::string(kChannelBytes, 'x'))) {
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  abandoned.abandon();
  stuck.join();  // returns: put gave up
}

TEST(OtherMethods, LzmaStreamCarriesItsZipHeader) {
  std::string stream;
  ASSERT_TRUE(lzma_compress(sample_text(10000, 4), &stream));
  // Properties size 5 (little-endian), then lc=3 lp=0 pb=2 and a 16 KiB
  // dictionary: the file's size rounded up to a power of two.
  EXPECT_EQ(stream.substr(2, 7), std::string("\x05\x00\x5d\x00\x40\x00\x00", 7));
  ZipEntry entry;
  entry.method = kMethodLzma;
  const std::string header = local_header(entry);
  EXPECT_EQ(static_cast<unsigned char>(header[4]), 63);  // version needed 6.3
  EXPECT_EQ(static_cast<unsigned char>(header[6]), 0x03);  // encrypted, end marker
  entry.method = kMethodBzip2;
  EXPECT_EQ(static_cast<unsigned char>(local_header(entry)[4]), 46);
  EXPECT_EQ(static_cast<unsigned char>(local_header(entry)[6]), 0x01);
  entry.method = kMethodDeflated;
  EXPECT_EQ(static_cast<unsigned char>(local_header(entry)[4]), 20);
}

TEST(OtherMethods, ListParsing) {
  struct Case {
    const char* list;
    bool ok, deflate, bzip2, lzma;
  } cases[] = {
      {"", true, true, false, false},
      {"deflate", true, true, false, false},
      {"deflate,bzip2", true, true, true, false},
      {"deflate,bzip2,lzma", true, true, true, true},
      {" LZMA , Deflate ", true, true, false, true},
      {"deflate,deflate", true, true, false, false},
      {"deflate,zstd", false},
      {"deflate,,lzma", false},
      {"deflate,", false},
      {"lzma", false},  // deflate is always in the list
      {"bzip2,lzma", false},
  };
  for (const Case& c : cases) {
    MethodSet methods;
    const platform::Status parsed = parse_methods(c.list, &methods);
    EXPECT_EQ(parsed.ok(), c.ok) << c.list;
    if (!parsed) {
      EXPECT_FALSE(parsed.reason.empty()) << c.list;
      continue;
    }
    EXPECT_EQ(methods.deflate, c.deflate) << c.list;
    EXPECT_EQ(methods.bzip2, c.bzip2) << c.list;
    EXPECT_EQ(methods.lzma, c.lzma) << c.list;
  }
}

// Moments outside the DOS range are clamped to its ends; noon keeps every
// time zone on the same day.
TEST(ZipFormat, DosDateTimeStaysInRange) {
  struct Case {
    int64_t seconds;
    int year, month, day;
  } cases[] = {
      {0, 1980, 1, 1},               // before 1980
      {297043200, 1980, 1, 1},       // 1979-06-01
      {4337539200 + 43200, 2107, 6, 15},
      {4354776000, 2107, 12, 31},    // the last day
      {4354862400, 2107, 12, 31},    // 2108-01-01 noon
      {4431024000 + 43200, 2107, 12, 31},  // 2110 wrapped to 1982 once
  };
  for (const Case& c : cases) {
    uint16_t date, time;
    dos_date_time(c.seconds, &date, &time);
    EXPECT_EQ(1980 + (date >> 9), c.year) << c.seconds;
    EXPECT_EQ((date >> 5) & 15, c.month) << c.seconds;
    EXPECT_EQ(date & 31, c.day) << c.seconds;
  }
  uint16_t date, time;
  dos_date_time(4431024000, &date, &time);
  EXPECT_EQ(time, (23 << 11) | (59 << 5) | 29);  // 23:59:58
  dos_date_time(0, &date, &time);
  EXPECT_EQ(time, 0);
}

// The UTF-8 flag (bit 11) only for names that are UTF-8.
TEST(ZipFormat, Utf8FlagOnlyForUtf8Names) {
  struct Case {
    const char* name;
    bool flagged;
  } cases[] = {
      {"README.TXT", false},
      {"caf\xC3\xA9.txt", true},           // UTF-8
      {"\xE2\x82\xAC.txt", true},          // the euro sign
      {"\xF0\x9F\x93\xBB.txt", true},      // a four-byte character
      {"caf\xE9.txt", false},               // Latin-1
      {"\x82\x94.TXT", false},              // CP437 from a DOS disk
      {"\xC3", false},                      // cut short
      {"\xC0\xAF", false},                  // overlong
      {"\xED\xA0\x80", false},              // a surrogate
      {"\xF4\x90\x80\x80", false},          // past U+10FFFF
  };
  for (const Case& c : cases) {
    ZipEntry entry;
    entry.name = c.name;
    const std::string local = local_header(entry), central = central_entry(entry);
    const auto flags = [](const std::string& header, size_t at) {
      return static_cast<unsigned char>(header[at]) | static_cast<unsigned char>(header[at + 1]) << 8;
    };
    EXPECT_EQ((flags(local, 6) & 0x800) != 0, c.flagged) << c.name;
    EXPECT_EQ((flags(central, 8) & 0x800) != 0, c.flagged) << c.name;
    EXPECT_EQ(flags(local, 6) & 1, 1) << c.name;
    // Made by Unix (3), version 2.0, an ordinary file rw-r--r--: Info-ZIP's
    // unzip converted the names of entries made by MS-DOS from code page 437.
    EXPECT_EQ(flags(central, 4), 0x0314) << c.name;
    EXPECT_EQ(flags(central, 38), 0) << c.name;
    EXPECT_EQ(flags(central, 40), 0100644) << c.name;
  }
}

std::vector<std::string> folder_entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = ::opendir(folder.c_str());
  while (dirent* e = d ? ::readdir(d) : nullptr)
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
  if (d) ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// The archive file: written and read back in place, the earlier file
// untouched until commit, nothing left when it is dropped.
TEST(AtomicFile, ReplacesOnlyOnCommitAndLeavesNothingWhenDropped) {
  ScratchDir dir;
  dir.write("A.ZIP", "earlier");
  {
    platform::AtomicFile file;
    ASSERT_TRUE(file.open(dir.file("A.ZIP")));
    ASSERT_TRUE(file.write("hello world"));
    ASSERT_TRUE(file.write_at(0, "J"));
    std::string back;
    ASSERT_TRUE(file.read_at(0, 100, &back));
    EXPECT_EQ(back, "Jello world");
    EXPECT_EQ(file.position(), 11u);
    EXPECT_EQ(dir.read("A.ZIP"), "earlier");
  }
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"A.ZIP"});
  EXPECT_EQ(dir.read("A.ZIP"), "earlier");

  platform::AtomicFile file;
  ASSERT_TRUE(file.open(dir.file("A.ZIP")));
  ASSERT_TRUE(file.write("new archive"));
  ASSERT_TRUE(file.truncate_to(3));
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(dir.read("A.ZIP"), "new");
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"A.ZIP"});
}

// A run killed between its link (or on Windows the end of its delete
// disposition) and its rename leaves a complete archive under oldzip's
// temporary name: the next run in that folder removes what is older than a
// minute and named so, and nothing else.
TEST(AtomicFile, RemovesStaleLeftoversOfItsOwnBeforeWriting) {
  ScratchDir dir;
  const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(2);
  const std::vector<std::string> aged = {".oldzip-ABC123", ".oldzip-ABC12", ".zfx-0123456789ab", "KEEP.ZIP"};
  for (const std::string& name : aged) {
    dir.write(name, "left");
    std::filesystem::last_write_time(dir.file(name), old_time);
  }
  dir.write(".oldzip-ABC124", "a run still going");
  platform::AtomicFile file;
  ASSERT_TRUE(file.open(dir.file("A.ZIP")));
  ASSERT_TRUE(file.write("new"));
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{".oldzip-ABC12", ".oldzip-ABC124",
                                                                   ".zfx-0123456789ab", "A.ZIP", "KEEP.ZIP"}));
}

}  // namespace
