// Tick arithmetic on both sides of the 32-bit wrap, which a device (and a
// process that runs long enough) crosses every 49.7 days.
#include "net/base/time.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace talk_base {
namespace {

TEST(TimeTest, TimeIsBetweenIncludesBothEndsAndFollowsTheWrap) {
  struct Case {
    uint32_t later, middle, earlier;
    bool between;
  } cases[] = {
      // No wrap.
      {200, 150, 100, true},
      {200, 100, 100, true},
      {200, 200, 100, true},
      {200, 99, 100, false},
      {200, 201, 100, false},
      {200, 0xFFFFFFFFu, 100, false},
      // The range runs from just before the wrap to just after it.
      {0x100, 0xFFFFFFFFu, 0xFFFFFF00u, true},
      {0x100, 0, 0xFFFFFF00u, true},
      {0x100, 0x100, 0xFFFFFF00u, true},
      {0x100, 0xFFFFFF00u, 0xFFFFFF00u, true},
      {0x100, 0x101, 0xFFFFFF00u, false},
      {0x100, 0xFFFFFEFFu, 0xFFFFFF00u, false},
      {0x100, 0x80000000u, 0xFFFFFF00u, false},
      // A range ending exactly at the last tick before the wrap.
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFF0u, true},
      {0xFFFFFFFFu, 0, 0xFFFFFFF0u, false},
      // A single tick.
      {7, 7, 7, true},
      {7, 8, 7, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimeIsBetween(c.later, c.middle, c.earlier), c.between)
        << std::hex << c.earlier << " <= " << c.middle << " <= " << c.later;
  }
}

TEST(TimeTest, TimeDiffIsSignedAcrossTheWrap) {
  EXPECT_EQ(TimeDiff(5, 0xFFFFFFFBu), 10);
  EXPECT_EQ(TimeDiff(0xFFFFFFFBu, 5), -10);
  EXPECT_EQ(TimeDiff(0x7FFFFFFFu, 0), INT32_MAX);
}

}  // namespace
}  // namespace talk_base
