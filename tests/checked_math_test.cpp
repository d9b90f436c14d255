#include "support/checked_math.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "split_mix.hpp"
#include "support/int128.hpp"

namespace {

using support::isPowerOfTwo;
using support::saturatingAdd;
using support::UInt128;

constexpr std::uint64_t kMax = UINT64_MAX;

// The exact value, or UINT64_MAX where it passes 64 bits.
[[nodiscard]] std::uint64_t saturated(UInt128 exact) {
  // The comparison must come before the narrowing, which keeps only the low 64 bits: 2^64 would
  // become 0 instead of kMax.
  return exact > UInt128{kMax} ? kMax : static_cast<std::uint64_t>(exact);
}

TEST(CheckedMathTest, PowersOfTwo) {
  EXPECT_FALSE(isPowerOfTwo(0));
  EXPECT_FALSE(isPowerOfTwo(kMax));
  for (int bit = 0; bit < 64; ++bit) {
    SCOPED_TRACE(bit);
    const std::uint64_t power = std::uint64_t{1} << bit;
    EXPECT_TRUE(isPowerOfTwo(power));
    EXPECT_EQ(isPowerOfTwo(power + 1), bit == 0);  // 2 is one
    EXPECT_EQ(isPowerOfTwo(power - 1), bit == 1);  // 1 is one
  }
}

TEST(CheckedMathTest, Edges) {
  struct Case {
    std::uint64_t a;
    std::uint64_t b;
    std::uint64_t sum;
  };
  const Case cases[] = {
      {0, 0, 0},
      {0, kMax, kMax},
      {1, kMax - 1, kMax},
      {1, kMax, kMax},  // the sum passes 64 bits by one
      {kMax, kMax, kMax},
      {std::uint64_t{1} << 32, std::uint64_t{1} << 32, std::uint64_t{1} << 33},
      {std::uint64_t{1} << 63, std::uint64_t{1} << 63, kMax},  // 2^64: one past
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.a << ", " << c.b);
    EXPECT_EQ(saturatingAdd(c.a, c.b), c.sum);
    EXPECT_EQ(saturatingAdd(c.b, c.a), c.sum);
  }
}

// Every helper against 128-bit arithmetic, on operands of every size: a
// random value shifted right by a random amount, so that small ones and
// those near 2^64 are as common as any.
TEST(CheckedMathTest, AgreesWithExactArithmetic) {
  testing_support::SplitMix64 random{0x5EED};
  const auto operand = [&random] { return random() >> (random() % 64); };
  for (int i = 0; i < 30000; ++i) {
    const std::uint64_t a = operand();
    const std::uint64_t b = operand();
    SCOPED_TRACE(::testing::Message() << a << ", " << b);
    ASSERT_EQ(saturatingAdd(a, b), saturated(UInt128{a} + UInt128{b}));
  }
}

}  // namespace
