#include "platform/airtime.h"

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
    // Equal to the last bits or so: the 32-bit Windows build computes with
    // the x87's wider registers, and the two calls may round apart.
    EXPECT_DOUBLE_EQ(f.wall, airtime::fetch_seconds(bytes)) << bytes;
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
