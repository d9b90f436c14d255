/*
 * Checks the 128-bit classes in two ways. Results written out by hand, and the division identity,
 * hold on every target; where the compiler defines __SIZEOF_INT128__, the same operand sources are
 * also run against its built-in types. The list of edge values feeds both randomized tests,
 * crossed with itself or drawn from at random. Engines start from fixed seeds, so a rerun of the
 * same build meets the same operands.
 */
#include "support/int128.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "split_mix.hpp"

namespace {

using support::PortableInt128;
using support::PortableUInt128;

constexpr std::uint64_t kOnes = ~std::uint64_t{0};
// As a high half this is bit 127: 2^127 in the unsigned class, the sign bit in the signed one.
constexpr std::uint64_t kTop = std::uint64_t{1} << 63;

[[nodiscard]] PortableUInt128 halves(std::uint64_t high, std::uint64_t low) {
  return PortableUInt128::fromHalves(high, low);
}

// The halves are two's complement bits, not a magnitude and a sign: (kTop, 0) is -2^127 and
// (kOnes, kOnes) is -1.
[[nodiscard]] PortableInt128 signedHalves(std::uint64_t high, std::uint64_t low) {
  return PortableInt128::fromBits(halves(high, low));
}

// Values at the edges: 0, 1, the largest, around 2^64 and 2^127, all-ones
// halves (carries and borrows), and values with one half 0.
[[nodiscard]] std::vector<PortableUInt128> edges() {
  return {
      halves(0, 0),
      halves(0, 1),
      halves(0, 2),
      halves(0, 3),
      halves(0, kOnes),
      halves(1, 0),
      halves(1, 1),
      halves(1, kOnes),
      halves(kOnes, kOnes),
      halves(kOnes, 0),
      halves(kOnes, 1),
      halves(kTop, 0),
      halves(kTop - 1, kOnes),
      halves(kTop, 1),
      halves(0, kTop),
      halves(0x12345678, 0x9ABCDEF0),
      halves(0, 1000000007),
      halves(kOnes, kOnes - 1),
      halves(0xFFFFFFFF, 0xFFFFFFFF00000000),
  };
}

struct Expected {
  const char* what;
  PortableUInt128 got;
  PortableUInt128 expected;
};

// Stated in hexadecimal, so that they hold on every target, with or without
// a compiler's 128-bit type to compare with.
TEST(PortableUInt128Test, Edges) {
  const PortableUInt128 largest = halves(kOnes, kOnes);
  // Results are modulo 2^128. For example (2^64 - 1)^2 = 2^128 - 2^65 + 1, whose halves are 2^64 -
  // 2 and 1, while the largest value acts as -1, so its square wraps to 1. Dividing 2^128 - 1 by
  // 2^64 - 1 gives exactly 2^64 + 1, which is halves(1, 1).
  const Expected cases[] = {
      {"carry out of the low half", halves(0, kOnes) + 1, halves(1, 0)},
      {"carry out of the top wraps", largest + 1, 0},
      {"borrow into the low half", halves(1, 0) - 1, halves(0, kOnes)},
      {"0 - 1 wraps", PortableUInt128{0} - 1, largest},
      {"largest 64-bit product", PortableUInt128{kOnes} * kOnes, halves(kOnes - 1, 1)},
      {"multiplyHalves", PortableUInt128::multiplyHalves(kOnes, kOnes), halves(kOnes - 1, 1)},
      {"largest * largest wraps to 1", largest * largest, 1},
      {"2^64 * 2^64 wraps to 0", halves(1, 0) * halves(1, 0), 0},
      {"2^127 * 2", halves(kTop, 0) * 2, 0},
      {"(2^64 + 1) (2^64 - 1)", halves(1, 1) * kOnes, halves(0, kOnes) * halves(1, 1)},
      {"largest / 1", largest / 1, largest},
      {"largest % 1", largest % 1, 0},
      {"largest / largest", largest / largest, 1},
      {"(largest - 1) / largest", (largest - 1) / largest, 0},
      {"(largest - 1) % largest", (largest - 1) % largest, largest - 1},
      {"largest / 2^64", largest / halves(1, 0), halves(0, kOnes)},
      {"largest % 2^64", largest % halves(1, 0), halves(0, kOnes)},
      {"largest / (2^64 - 1)", largest / kOnes, halves(1, 1)},
      {"largest / 2^127", largest / halves(kTop, 0), 1},
      {"2^127 / 3", halves(kTop, 0) / 3, halves(0x2AAAAAAAAAAAAAAA, 0xAAAAAAAAAAAAAAAA)},
      {"2^127 % 3", halves(kTop, 0) % 3, 2},
      {"1 << 127", PortableUInt128{1} << 127, halves(kTop, 0)},
      {"<< 64", halves(0, 0xAB) << 64, halves(0xAB, 0)},
      {"<< 0", largest << 0, largest},
      {">> 127", largest >> 127, 1},
      {">> 64", halves(0xAB, 0) >> 64, 0xAB},
      {">> 1 across the halves", halves(1, 0) >> 1, kTop},
      {"~0", ~PortableUInt128{0}, largest},
  };
  // Comparing half by half keeps these checks independent of the class's own operator==, and a
  // failure shows which half is off.
  for (const Expected& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got.high(), c.expected.high());
    EXPECT_EQ(c.got.low(), c.expected.low());
  }
  // The smaller value has the larger low half here, so a comparison that let the low half decide
  // would fail.
  EXPECT_LT(halves(0, kOnes), halves(1, 0));
  EXPECT_GT(halves(1, 0), halves(0, kOnes));
  EXPECT_EQ(countLeadingZeros(PortableUInt128{0}), 128);
  EXPECT_EQ(countLeadingZeros(PortableUInt128{1}), 127);
  // 2^64 has its only set bit at position 64, which leaves 127 - 64 = 63 zeros above it.
  EXPECT_EQ(countLeadingZeros(halves(1, 0)), 63);
  EXPECT_EQ(countLeadingZeros(largest), 0);
}

TEST(PortableInt128Test, Edges) {
  const PortableInt128 minimum = signedHalves(kTop, 0);
  const PortableInt128 maximum = signedHalves(kTop - 1, kOnes);
  // A negative int must be sign-extended into the high half; zero-extension would leave that half
  // 0.
  EXPECT_EQ(PortableInt128{-1}.bits(), halves(kOnes, kOnes));
  EXPECT_EQ(static_cast<std::int64_t>(PortableInt128{std::numeric_limits<std::int64_t>::min()}),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_LT(minimum, maximum);
  EXPECT_LT(PortableInt128{-1}, 0);
  EXPECT_GT(PortableInt128{1}, -1);
  EXPECT_EQ(maximum + 1, minimum);
  // Negating 2^127 modulo 2^128 gives 2^127 again, so the minimum is its own negative.
  EXPECT_EQ(-minimum, minimum);
  // Quotients truncate toward zero and a nonzero remainder takes the dividend's sign: -7 = 2 * -3
  // - 1. For min / max, -2^127 = -1 * (2^127 - 1) - 1.
  const struct {
    const char* what;
    PortableInt128 a;
    PortableInt128 b;
    PortableInt128 quotient;
    PortableInt128 remainder;
  } divisions[] = {
      {"-7 / 2", -7, 2, -3, -1},
      {"7 / -2", 7, -2, -3, 1},
      {"-7 / -2", -7, -2, 3, -1},
      {"min / 1", minimum, 1, minimum, 0},
      {"min / max", minimum, maximum, -1, -1},
      {"max / min", maximum, minimum, 0, maximum},
      {"min / min", minimum, minimum, 1, 0},
      // Undefined for the built-in type; the class wraps.
      {"min / -1", minimum, -1, minimum, 0},
  };
  for (const auto& c : divisions) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.a / c.b, c.quotient);
    EXPECT_EQ(c.a % c.b, c.remainder);
  }
  // (-2^63)^2 is 2^126, which is bit 62 of the high half.
  const PortableInt128 square = PortableInt128{std::numeric_limits<std::int64_t>::min()} *
                                std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(square.bits(), halves(std::uint64_t{1} << 62, 0));
}

using Random = testing_support::SplitMix64;

// An operand that is often an edge, and otherwise random with a random
// number of significant bits, so that every length of long division occurs.
[[nodiscard]] PortableUInt128 anyOperand(Random& engine, const std::vector<PortableUInt128>& edge) {
  const std::uint64_t choice = engine() % 4;
  if (choice == 0) {
    return edge[static_cast<std::size_t>(engine() % edge.size())];
  }
  const PortableUInt128 bits = halves(engine(), engine());
  // The shift stays within 0 to 127. A shift of s leaves at most 128 - s significant bits, so the
  // result can also be 0 and callers that divide must check for it.
  return bits >> static_cast<int>(engine() % 128);
}

// Where the quotient and remainder stand alone: q b + r == a and r < b, on
// every target.
TEST(PortableUInt128Test, DivisionReassembles) {
  const std::vector<PortableUInt128> edge = edges();
  Random engine{41};
  for (int round = 0; round < 20000; ++round) {
    const PortableUInt128 a = anyOperand(engine, edge);
    const PortableUInt128 b = anyOperand(engine, edge);
    // Both the edges and the shifted random values can yield a zero divisor; such a round is
    // skipped, not redrawn.
    if (b == 0) {
      continue;
    }
    PortableUInt128 quotient;
    PortableUInt128 remainder;
    PortableUInt128::divide(a, b, quotient, remainder);
    // The identity alone would accept quotient 0 with remainder a; the bound on the remainder
    // rules that out whenever a >= b.
    ASSERT_EQ(quotient * b + remainder, a) << round;
    ASSERT_LT(remainder, b) << round;
  }
}

#if defined(__SIZEOF_INT128__)
// __extension__ keeps -Wpedantic quiet about the compiler's 128-bit types.
__extension__ typedef unsigned __int128 Native;  // NOLINT(modernize-use-using)
__extension__ typedef __int128 NativeSigned;     // NOLINT(modernize-use-using)

[[nodiscard]] Native native(PortableUInt128 x) {
  // The high half is widened before the shift, since shifting a 64-bit value by 64 is undefined.
  return (Native{x.high()} << 64) | x.low();
}

[[nodiscard]] NativeSigned nativeSigned(PortableInt128 x) {
  return static_cast<NativeSigned>(native(x.bits()));
}

// Every operation of both classes against the compiler's types, on the
// edges crossed with each other and on random operands.
TEST(PortableUInt128Test, AgreesWithNativeInt128) {
  const std::vector<PortableUInt128> edge = edges();
  Random engine{42};
  std::vector<std::pair<PortableUInt128, PortableUInt128>> pairs;
  // Ordered pairs, each edge with itself included: subtraction, division and shifts depend on the
  // order, and the comparisons need equal operands.
  for (const PortableUInt128 a : edge) {
    for (const PortableUInt128 b : edge) {
      pairs.emplace_back(a, b);  // cppcheck-suppress useStlAlgorithm
    }
  }
  for (int round = 0; round < 100000; ++round) {
    pairs.emplace_back(anyOperand(engine, edge), anyOperand(engine, edge));
  }
  for (const auto& [a, b] : pairs) {
    const Native na = native(a);
    const Native nb = native(b);
    // ASSERT_TRUE on a comparison reports only that it was false, so the trace supplies the
    // operands as high:low in hexadecimal.
    SCOPED_TRACE(::testing::Message()
                 << std::hex << a.high() << ":" << a.low() << ", " << b.high() << ":" << b.low());
    ASSERT_TRUE(native(a + b) == na + nb);
    ASSERT_TRUE(native(a - b) == na - nb);
    ASSERT_TRUE(native(a * b) == na * nb);
    // One factor is widened first; otherwise the built-in product would keep only its low 64 bits.
    ASSERT_TRUE(native(PortableUInt128::multiplyHalves(a.low(), b.high())) ==
                Native{a.low()} * b.high());
    ASSERT_TRUE(native(a & b) == (na & nb));
    ASSERT_TRUE(native(a | b) == (na | nb));
    ASSERT_TRUE(native(a ^ b) == (na ^ nb));
    // Each comparison on its own, equal operands among the edges' pairs: a
    // non-strict one made strict gives false where it should give true.
    ASSERT_EQ(a < b, na < nb);
    ASSERT_EQ(a > b, na > nb);
    ASSERT_EQ(a <= b, na <= nb);
    ASSERT_EQ(a >= b, na >= nb);
    ASSERT_EQ(a == b, na == nb);
    ASSERT_EQ(a != b, na != nb);
    // Reduced to 0 to 127 because the built-in shift is undefined from 128 on.
    const int count = static_cast<int>(b.low() % 128);
    ASSERT_TRUE(native(a << count) == na << count);
    ASSERT_TRUE(native(a >> count) == na >> count);
    if (b != 0) {
      ASSERT_TRUE(native(a / b) == na / nb);
      ASSERT_TRUE(native(a % b) == na % nb);
    }

    // The same bits are now read as signed, so all-ones becomes -1 and values from 2^127 up become
    // negative.
    const PortableInt128 sa = PortableInt128::fromBits(a);
    const PortableInt128 sb = PortableInt128::fromBits(b);
    const NativeSigned nsa = nativeSigned(sa);
    const NativeSigned nsb = nativeSigned(sb);
    ASSERT_EQ(sa < sb, nsa < nsb);
    ASSERT_EQ(sa > sb, nsa > nsb);
    ASSERT_EQ(sa <= sb, nsa <= nsb);
    ASSERT_EQ(sa >= sb, nsa >= nsb);
    ASSERT_EQ(sa == sb, nsa == nsb);
    // The expected product is formed unsigned, because overflow in the built-in signed type is
    // undefined. The low 128 bits are the same for both signs.
    ASSERT_TRUE(nativeSigned(sa * sb) == static_cast<NativeSigned>(na * nb));
    // -2^127 / -1 would be 2^127, one past the signed maximum, and is undefined for the built-in
    // type. The wrapped result is stated in the signed Edges test instead.
    const bool overflows = nsa == static_cast<NativeSigned>(Native{1} << 127) && nsb == -1;
    if (nsb != 0 && !overflows) {
      ASSERT_TRUE(nativeSigned(sa / sb) == nsa / nsb);
      ASSERT_TRUE(nativeSigned(sa % sb) == nsa % nsb);
    }
  }
}
#endif

}  // namespace
