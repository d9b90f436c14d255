/*
 * Pins down how byte amounts become whole MiB in three ways: rounded up, rounded to the nearest
 * with halves going up, and rounded down. The first two share one table of boundary amounts, some
 * past 64 bits.
 */
#include "support/mebibytes.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using support::kMiB;
using support::UInt128;

constexpr std::uint64_t kMax = UINT64_MAX;

// high * 2^64 + low.
constexpr UInt128 bytesOf(std::uint64_t high, std::uint64_t low) {
  // Widening comes before the shift, since shifting a 64-bit value by 64 is undefined.
  return (UInt128{high} << 64) | low;
}

TEST(MebibytesTest, RoundsEachWayAtEveryBoundary) {
  struct Case {
    UInt128 bytes;
    std::uint64_t above;
    // An exact half goes up: 3.5 MiB gives 4, one byte less gives 3.
    std::uint64_t nearest;
  };
  const Case cases[] = {
      {0, 0, 0},
      {1, 1, 0},
      {kMiB / 2 - 1, 1, 0},
      {kMiB / 2, 1, 1},
      {kMiB - 1, 1, 1},
      {kMiB, 1, 1},
      {kMiB + 1, 2, 1},
      {3 * kMiB + kMiB / 2 - 1, 4, 3},
      {3 * kMiB + kMiB / 2, 4, 4},
      // The largest 64-bit amount, and amounts past 64 bits, which a sum
      // of 64 bits would wrap: 2^64 - 1 is 2^44 MiB less one byte.
      {kMax, std::uint64_t{1} << 44, std::uint64_t{1} << 44},
      {bytesOf(1, 0), std::uint64_t{1} << 44, std::uint64_t{1} << 44},
      {bytesOf(1, 1), (std::uint64_t{1} << 44) + 1, std::uint64_t{1} << 44},
      // The largest amount whose MiB fit in 64 bits: 2^64 - 1 MiB.
      {UInt128{kMax} * kMiB, kMax, kMax},
      {UInt128{kMax} * kMiB - 1, kMax, kMax},
  };
  for (const Case& c : cases) {
    // The amount is printed as two 64-bit halves, so 2^64 + 1 reads "1 * 2^64 + 1".
    SCOPED_TRACE(::testing::Message() << static_cast<std::uint64_t>(c.bytes >> 64) << " * 2^64 + "
                                      << static_cast<std::uint64_t>(c.bytes));
    EXPECT_EQ(support::mebibytesAbove(c.bytes), c.above);
    EXPECT_EQ(support::mebibytesNearest(c.bytes), c.nearest);
  }
}

TEST(MebibytesTest, StatesARoomRoundedDown) {
  EXPECT_EQ(support::mebibytesBelow(0), 0U);
  EXPECT_EQ(support::mebibytesBelow(kMiB - 1), 0U);
  EXPECT_EQ(support::mebibytesBelow(kMiB), 1U);
  EXPECT_EQ(support::mebibytesBelow(2 * kMiB - 1), 1U);
  // One byte short of 2^44 MiB, so rounding down loses a whole MiB.
  EXPECT_EQ(support::mebibytesBelow(kMax), (std::uint64_t{1} << 44) - 1);
}

}  // namespace
