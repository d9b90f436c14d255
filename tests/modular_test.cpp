/*
 * Checks modular arithmetic against hand-computed rows and against exact results from the oracle
 * helpers. Tables pin the edges: zero, multiples of the modulus, the 64-bit extremes and negative
 * exponents. Seeded random rounds then compare the same functions with wider arithmetic. Two
 * conventions run through the expectations: modd, add, mul and binpow give a residue in [0, mod),
 * while powmod keeps the sign of a truncating remainder.
 */
#include "numeric/modular.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

#include "oracle.hpp"

namespace {

using numeric::add;
using numeric::binpow;
using numeric::mod;
using numeric::modd;
using numeric::mul;
using numeric::powmod;
using oracle::Int128;
using oracle::residue;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// The largest base whose square fits in 64 bits.
constexpr std::int64_t kSquareFits = 3037000499;

// The power loop on the unreduced base, with 128-bit products so that it is
// defined wherever powmod's own products would fit in 64 bits.
std::int64_t unreducedPowmod(Int128 a, std::int64_t b) {
  Int128 res = 1;
  // Needs b >= 0: shifting a negative b right settles at -1, so the loop would never end.
  for (; b != 0; b >>= 1) {
    if ((b & 1) != 0) {
      // The remainder keeps the sign of the product. For a = -2, b = 3, res becomes -2, a becomes
      // 4, and res ends at -8, not at mod - 8.
      res = res * a % mod;
    }
    a = a * a % mod;
  }
  return static_cast<std::int64_t>(res);
}

struct Unary {
  std::int64_t a;
  std::int64_t expected;
};

struct Binary {
  std::int64_t a;
  std::int64_t b;
  // A value in [0, mod) except in the powmod rows, where it may be negative.
  std::int64_t expected;
};

TEST(ModdTest, Table) {
  const Unary cases[] = {
      {0, 0},       {1, 1},    {-1, 1000000006},    {-5, 1000000002},  {mod - 1, mod - 1}, {mod, 0},
      {mod + 1, 1}, {-mod, 0}, {-mod - 1, mod - 1}, {kMax, 291172003}, {kMin, 708828003},
  };
  for (const Unary& c : cases) {
    SCOPED_TRACE(c.a);
    EXPECT_EQ(modd(c.a), c.expected);
  }
}

TEST(AddMulTest, Table) {
  // Sums beyond 64 bits are widened before adding, so the expected value itself cannot overflow.
  // kMin + kMax is -1, hence mod - 1.
  const Binary sums[] = {
      {1000000006, 1, 0},
      {-1, -1, 1000000005},
      {kMax, kMax, residue(Int128{kMax} * 2)},
      {kMin, kMin, residue(Int128{kMin} * 2)},
      {kMin, kMax, mod - 1},
  };
  for (const Binary& c : sums) {
    SCOPED_TRACE(::testing::Message() << c.a << " + " << c.b);
    EXPECT_EQ(add(c.a, c.b), c.expected);
  }
  const Binary products[] = {
      {1000000006, 1000000006, 1},
      {-2, 3, 1000000001},
      {mod, 12345, 0},
      {kMax, kMax, residue(Int128{kMax} * kMax)},
      {kMin, kMin, residue(Int128{kMin} * kMin)},
      {kMin, kMax, residue(Int128{kMin} * kMax)},
  };
  for (const Binary& c : products) {
    SCOPED_TRACE(::testing::Message() << c.a << " * " << c.b);
    EXPECT_EQ(mul(c.a, c.b), c.expected);
  }
}

TEST(PowerTest, Table) {
  // Since 10^9 is -7 modulo mod, 10^18 gives 49. The row 3^(mod - 1) = 1 is Fermat's little
  // theorem.
  const Binary binpows[] = {
      {2, 10, 1024},
      {2, 0, 1},
      {0, 0, 1},
      {0, 5, 0},
      {2, -5, 1},
      {2, kMin, 1},
      {-2, 3, 999999999},
      {10, 18, 49},
      {3, mod - 1, 1},
      {kMin, kMax, oracle::power(kMin, kMax)},
      {kMax, kMax, oracle::power(kMax, kMax)},
  };
  for (const Binary& c : binpows) {
    SCOPED_TRACE(::testing::Message() << "binpow(" << c.a << ", " << c.b << ")");
    EXPECT_EQ(binpow(c.a, c.b), c.expected);
  }
  const Binary powmods[] = {
      {2, 10, 1024},
      {2, 0, 1},
      {0, 0, 1},
      {-2, 3, -8},
      {-2, 2, 4},
      {3, mod - 1, 1},
      {mod, 3, 0},
      {-mod, 3, 0},
      // Negative exponents give 1, as for binpow.
      {2, -1, 1},
      {2, kMin, 1},
      // An exponent of 1 gives the truncating remainder of any base.
      {kMax, 1, kMax % mod},
      {kMin, 1, kMin % mod},
      // Bases whose square leaves 64 bits are reduced first.
      {kMax, 2, oracle::power(kMax, 2)},
      {kMin, 3, -oracle::power(-(kMin % mod), 3)},
      {kSquareFits + 1, 5, oracle::power(kSquareFits + 1, 5)},
      {-kSquareFits - 1, 2, oracle::power(kSquareFits + 1, 2)},
  };
  for (const Binary& c : powmods) {
    SCOPED_TRACE(::testing::Message() << "powmod(" << c.a << ", " << c.b << ")");
    EXPECT_EQ(powmod(c.a, c.b), c.expected);
  }
}

// Reducing the base before the loop changes no result for the bases whose
// squares fit in 64 bits.
TEST(PowerTest, PowmodMatchesTheUnreducedLoopWhereItFits) {
  std::mt19937_64 rng(1000000007);
  std::uniform_int_distribution<std::int64_t> bases(-kSquareFits, kSquareFits);
  std::uniform_int_distribution<std::int64_t> exponents(0, kMax);
  const std::int64_t edges[] = {-kSquareFits, -mod - 1, -mod,    -mod + 1,   -1, 0, 1,
                                mod - 1,      mod,      mod + 1, kSquareFits};
  for (int round = 0; round < 20000; ++round) {
    // The first 11 rounds take the edge bases, one for each entry of the array; changing its
    // length means changing this 11 too.
    const std::int64_t a = round < 11 ? edges[round] : bases(rng);
    // Every third round uses an exponent below 70, which random 63-bit draws would practically
    // never produce.
    const std::int64_t b = round % 3 == 0 ? round % 70 : exponents(rng);
    SCOPED_TRACE(::testing::Message() << "powmod(" << a << ", " << b << ")");
    ASSERT_EQ(powmod(a, b), unreducedPowmod(a, b));
  }
}

TEST(ModularPropertyTest, AgreesWithExactArithmetic) {
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<std::int64_t> any(kMin, kMax);
  std::uniform_int_distribution<std::int64_t> small(-3 * mod, 3 * mod);
  for (int round = 0; round < 20000; ++round) {
    // Wide draws reach the overflow cases; the narrow ones, within three moduli of zero, often
    // land in [0, mod), which the last check needs.
    const bool wide = round % 2 == 0;
    const std::int64_t a = wide ? any(rng) : small(rng);
    const std::int64_t b = wide ? any(rng) : small(rng);
    SCOPED_TRACE(::testing::Message() << "a = " << a << ", b = " << b);

    const std::int64_t r = modd(a);
    ASSERT_GE(r, 0);
    ASSERT_LT(r, mod);
    ASSERT_EQ(r, residue(a));
    ASSERT_EQ(add(a, b), residue(Int128{a} + b));
    ASSERT_EQ(mul(a, b), residue(Int128{a} * b));

    // Halving before negating keeps kMin defined: it becomes 2^62, whereas -kMin would overflow.
    const std::int64_t exponent = b < 0 ? -(b / 2) : b;
    ASSERT_EQ(binpow(a, exponent), oracle::power(a, exponent));

    const std::int64_t p = powmod(a, exponent);
    ASSERT_GT(p, -mod);
    ASSERT_LT(p, mod);
    // powmod may be negative, so it is brought into [0, mod) before the comparison.
    ASSERT_EQ(residue(p), oracle::power(a, exponent));
    // With a base already in [0, mod) no negative value arises, so both power functions must agree
    // exactly.
    if (a >= 0 && a < mod) {
      ASSERT_EQ(p, binpow(a, exponent));
    }
  }
}

}  // namespace
