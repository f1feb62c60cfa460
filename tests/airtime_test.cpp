#include "airtime/airtime.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Bursts timed on a simulated 1200 bit/s link between two direwolf stations.
TEST(Airtime, BurstsAsTimedOnTheLink) {
  airtime::Link link;
  const uint64_t two_blocks[] = {252, 252};
  EXPECT_NEAR(airtime::burst_seconds(link, two_blocks, 2), 4.05, 0.1);
  const uint64_t none[] = {0};
  EXPECT_NEAR(airtime::burst_seconds(link, none, 0), 0.40, 0.01);  // TXDELAY and TXTAIL alone
}

// A fetch costs the more the larger the archive, and every block adds at
// least its own bits at 1200 bit/s.
TEST(Airtime, GrowsWithTheArchive) {
  double last = airtime::fetch_seconds(0);
  EXPECT_GT(last, 5.0);  // the handshakes alone take seconds
  for (uint64_t bytes = 100; bytes <= 20000; bytes += 100) {
    double now = airtime::fetch_seconds(bytes);
    EXPECT_GE(now - last, 100 * 8 / 1200.0) << bytes;
    last = now;
  }
}

TEST(Airtime, DirectionsAddUpBelowTheWall) {
  for (uint64_t bytes : {0u, 289u, 4226u, 16384u}) {
    airtime::Fetch f = airtime::fetch(bytes);
    EXPECT_GT(f.bbs, bytes * 8 / 1200.0) << bytes;
    EXPECT_GT(f.sysop, 0) << bytes;
    EXPECT_LT(f.bbs + f.sysop, f.wall) << bytes;
  }
}

// Fetches measured through the FBB BBS on the simulated 1200 bit/s link
// (the README's table under "Rehearsing on the air": the range of several
// runs, and zfxhost's estimate as the table shows it). The model stays
// within 3% of what was measured, in each direction and on the wall clock.
TEST(Airtime, AsMeasuredThroughTheBbs) {
  struct Measured {
    uint64_t bytes;
    double bbs_low, bbs_high, sysop_low, sysop_high, wall_low, wall_high, estimate;
  } runs[] = {
      {276, 4.8, 5.2, 2.7, 2.7, 10.8, 11.6, 11.4},
      {4087, 36.4, 36.4, 6.9, 6.9, 54.7, 54.8, 54.3},
      {15837, 132.2, 135.0, 19.1, 20.1, 182.5, 190.2, 183.7},
  };
  const double margin = 0.03;
  for (const Measured& m : runs) {
    airtime::Fetch f = airtime::fetch(m.bytes);
    EXPECT_GE(f.bbs, m.bbs_low * (1 - margin)) << m.bytes;
    EXPECT_LE(f.bbs, m.bbs_high * (1 + margin)) << m.bytes;
    EXPECT_GE(f.sysop, m.sysop_low * (1 - margin)) << m.bytes;
    EXPECT_LE(f.sysop, m.sysop_high * (1 + margin)) << m.bytes;
    const double wall = airtime::fetch_seconds(m.bytes);
    EXPECT_GE(wall, m.wall_low * (1 - margin)) << m.bytes;
    EXPECT_LE(wall, m.wall_high * (1 + margin)) << m.bytes;
    EXPECT_NEAR(wall, m.estimate, 0.05) << m.bytes << ": the README's estimate";
  }
}

// A slower link or a wider window changes the figures the right way.
TEST(Airtime, FollowsTheLink) {
  airtime::Link slow;
  slow.bits_per_second = 300;
  EXPECT_GT(airtime::fetch(4226, slow).wall, 2.5 * airtime::fetch_seconds(4226));
  airtime::Link wide;
  wide.window = 7;
  EXPECT_LT(airtime::fetch(4226, wide).wall, airtime::fetch_seconds(4226));
}

}  // namespace
