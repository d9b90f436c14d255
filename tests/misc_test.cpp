#include "numeric/misc.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "numeric/extended.hpp"
#include "numeric/misc_detail.hpp"
#include "numeric/x87_detail.hpp"
#include "oracle.hpp"
#include "x87.hpp"

namespace {

using numeric::chmask;
using numeric::clmask;
using numeric::cordist;
using numeric::findMod;
using numeric::gcd;
using numeric::lcm;
using numeric::smask;
using oracle::Int128;
using oracle::magnitude;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();

struct IntCase {
  std::int64_t a;
  std::int64_t b;
  std::int64_t expected;
};

TEST(GcdTest, Table) {
  const IntCase cases[] = {
      {12, 18, 6},
      {18, 12, 6},
      {0, 5, 5},
      {5, 0, 5},
      {-5, 0, -5},
      {0, 0, 0},
      {-12, 18, 6},
      {12, -18, -6},
      {-12, -18, -6},
      {1, kMin, 1},
      {7, 13, 1},
      // A remainder by -1 is 0: INT64_MIN % -1 would trap.
      {kMin, -1, -1},
      {-1, kMin, -1},
      {kMin, 0, kMin},
      {kMin, kMin, kMin},
      {kMax, kMin, -1},
      {kMin, kMax, -1},
      {kMax, kMax, kMax},
  };
  for (const IntCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "gcd(" << c.a << ", " << c.b << ")");
    EXPECT_EQ(gcd(c.a, c.b), c.expected);
  }
}

TEST(LcmTest, Table) {
  const auto wrapped = [](std::uint64_t x) { return static_cast<std::int64_t>(x); };
  const IntCase cases[] = {
      {4, 6, 12},
      {6, 4, 12},
      {-4, 6, -12},
      {4, -6, 12},
      {0, 5, 0},
      {5, 0, 0},
      {0, 0, 0},
      {1, kMin, kMin},
      {kMin, 1, kMin},
      // Out of range: the product, or the quotient by -1, wraps modulo 2^64.
      {kMin, -1, kMin},
      {-1, kMin, kMin},
      {kMin, kMin, kMin},
      {kMax, kMax - 1,
       wrapped(static_cast<std::uint64_t>(kMax) * static_cast<std::uint64_t>(kMax - 1))},
  };
  for (const IntCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "lcm(" << c.a << ", " << c.b << ")");
    EXPECT_EQ(lcm(c.a, c.b), c.expected);
  }
}

TEST(GcdLcmPropertyTest, AgreeWithExactArithmetic) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::int64_t> any(kMin, kMax);
  std::uniform_int_distribution<std::int64_t> small(-1000000, 1000000);
  for (int round = 0; round < 20000; ++round) {
    // Small arguments share factors often and keep their lcm in range.
    const bool wide = round % 2 == 0;
    const std::int64_t a = wide ? any(rng) : small(rng);
    const std::int64_t b = wide ? any(rng) : small(rng) * small(rng) % 1000000;
    SCOPED_TRACE(::testing::Message() << "a = " << a << ", b = " << b);

    const std::int64_t g = gcd(a, b);
    ASSERT_EQ(magnitude(g), std::gcd(magnitude(a), magnitude(b)));
    if (g == 0) {
      continue;
    }
    ASSERT_EQ(Int128{a} % g, 0);
    ASSERT_EQ(Int128{b} % g, 0);

    const Int128 multiple = Int128{a} * (Int128{b} / g);
    if (multiple >= kMin && multiple <= kMax) {
      const std::int64_t l = lcm(a, b);
      ASSERT_EQ(l, multiple);
      ASSERT_TRUE(a == 0 || Int128{l} % a == 0);
      ASSERT_TRUE(b == 0 || Int128{l} % b == 0);
      ASSERT_EQ(magnitude(l), magnitude(a) / magnitude(g) * magnitude(b));
    } else {
      // Out of range it wraps: the low 64 bits are still those of the product.
      ASSERT_EQ(static_cast<std::uint64_t>(lcm(a, b)), static_cast<std::uint64_t>(multiple));
    }
  }
}

struct MaskCase {
  std::int32_t x;
  std::int32_t bit;
  std::int32_t expected;
};

TEST(MaskTest, Table) {
  const MaskCase sets[] = {
      {0, 31, kMin32},
      {5, 1, 7},
      {5, 0, 5},
      {0, 0, 1},
      {5, -1, 5},
      {5, 32, 5},
      {0, kMin32, 0},
      {0, kMax32, 0},
      // From 0, so that a position past bit 31 that leaked through as a set
      // bit 0 (x86 masks shift counts to 5 bits) would show.
      {0, 32, 0},
      {0, 33, 0},
      {0, 63, 0},
      {0, 64, 0},
  };
  for (const MaskCase& c : sets) {
    SCOPED_TRACE(::testing::Message() << "smask(" << c.x << ", " << c.bit << ")");
    EXPECT_EQ(smask(c.x, c.bit), c.expected);
  }
  const MaskCase clears[] = {
      {-1, 31, kMax32}, {5, 0, 4},    {5, 1, 5},        {kMin32, 31, 0},
      {-1, -1, -1},     {-1, 32, -1}, {-1, kMin32, -1}, {-1, 64, -1},
  };
  for (const MaskCase& c : clears) {
    SCOPED_TRACE(::testing::Message() << "clmask(" << c.x << ", " << c.bit << ")");
    EXPECT_EQ(clmask(c.x, c.bit), c.expected);
  }
  const MaskCase checks[] = {
      {5, 2, 1},   {5, 1, 0},   {5, 0, 1},   {kMin32, 31, 1}, {kMax32, 31, 0},
      {-1, 31, 1}, {-1, -1, 0}, {-1, 32, 0}, {-1, kMax32, 0},
  };
  for (const MaskCase& c : checks) {
    SCOPED_TRACE(::testing::Message() << "chmask(" << c.x << ", " << c.bit << ")");
    EXPECT_EQ(chmask(c.x, c.bit), c.expected);
  }
}

// chmask reads back what smask and clmask wrote, and they touch no other bit.
TEST(MaskTest, ReadsBackEveryPosition) {
  std::mt19937 rng(31);
  std::uniform_int_distribution<std::int32_t> masks(kMin32, kMax32);
  for (int round = 0; round < 200; ++round) {
    const std::int32_t x = round == 0 ? 0 : round == 1 ? -1 : masks(rng);
    for (std::int32_t bit = 0; bit < 32; ++bit) {
      SCOPED_TRACE(::testing::Message() << "x = " << x << ", bit " << bit);
      const auto only = static_cast<std::uint32_t>(1) << bit;
      const std::int32_t set = smask(x, bit);
      const std::int32_t cleared = clmask(x, bit);
      ASSERT_EQ(chmask(set, bit), 1);
      ASSERT_EQ(chmask(cleared, bit), 0);
      ASSERT_EQ(static_cast<std::uint32_t>(set) & ~only, static_cast<std::uint32_t>(x) & ~only);
      ASSERT_EQ(static_cast<std::uint32_t>(cleared) & ~only, static_cast<std::uint32_t>(x) & ~only);
      ASSERT_EQ(chmask(x, bit), (static_cast<std::uint32_t>(x) & only) != 0 ? 1 : 0);
    }
  }
}

struct Arguments {
  double a;
  double b;
};

// x87's result, as its sign-and-exponent field and significand.
struct X87Bits {
  std::uint16_t signExponent;
  std::uint64_t significand;
};

// The value a result has on this target: x87's, converted by the rule that
// findMod and cordist follow (exact on x87 and binary128, rounded on
// double-double and where long double is double).
[[nodiscard]] long double onThisTarget(X87Bits x87) {
  return numeric::detail::toLongDouble({x87.significand, x87.signExponent});
}

struct FindModCase {
  double a;
  double b;
  X87Bits x87;
  double rounded;  // the result rounded to double, on every target
};

TEST(FindModTest, Table) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const FindModCase cases[] = {
      {7.5, 2.0, {0x3FFF, 0xC000000000000000}, 1.5},
      {7.5, -2.0, {0x3FFF, 0xC000000000000000}, 1.5},
      {-7.5, 2.0, {0xBFFF, 0xC000000000000000}, -1.5},
      {-7.5, -2.0, {0xBFFF, 0xC000000000000000}, -1.5},
      {6.0, 3.0, {0x0000, 0}, 0.0},
      {-6.0, 3.0, {0x8000, 0}, -0.0},  // a zero result still takes the sign of a
      {1.0, 3.0, {0x3FFF, 0x8000000000000000}, 1.0},
      {0.0, 3.0, {0x0000, 0}, 0.0},
      {-0.0, 3.0, {0x8000, 0}, -0.0},
      {5.0, kInf, {0x4001, 0xA000000000000000}, 5.0},
      // Each subtraction is rounded to the 64-bit significand: 999 of them
      // here, where the exact quotient of the doubles would allow 1000.
      {100.0, 0.1, {0x3FFB, 0xCCCCCCCCCCC05000}, 0.09999999999999445},
      // And 10000 here, one more than the 9999 whole multiples that fit.
      {1000.0, 0.1, {0x3FD3, 0xB400000000000000}, 7.993605777301127e-14},
  };
  for (const FindModCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "findMod(" << c.a << ", " << c.b << ")");
    const long double result = findMod(c.a, c.b);
    EXPECT_TRUE(x87::identical(result, onThisTarget(c.x87)))
        << x87::bytesOf(result) << " instead of " << x87::bytesOf(onThisTarget(c.x87));
    EXPECT_EQ(static_cast<double>(result), c.rounded);
    EXPECT_EQ(std::signbit(result), std::signbit(c.rounded));
  }
}

TEST(FindModTest, NoProgressGivesNaN) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const Arguments stuck[] = {
      {1.0, 0.0},   {0.0, 0.0},   {-1.0, -0.0},  {kInf, 1.0},
      {-kInf, 2.0}, {kInf, kInf}, {1e30, 1e-30}, {kNaN, 1.0},
  };
  for (const Arguments& c : stuck) {
    SCOPED_TRACE(::testing::Message() << "findMod(" << c.a << ", " << c.b << ")");
    EXPECT_TRUE(std::isnan(findMod(c.a, c.b)));
  }
  // A NaN divisor makes the loop's test false at once: a comes back.
  EXPECT_EQ(findMod(5.0, kNaN), 5.0L);
  EXPECT_EQ(findMod(-5.0, kNaN), -5.0L);
}

// Where every subtraction is exact (integers, dyadic fractions) the result is
// the exact remainder, which std::fmod gives; otherwise it still has the sign
// of a and a magnitude below |b|.
TEST(FindModTest, PropertiesOverRandomArguments) {
  std::mt19937_64 rng(2);
  std::uniform_int_distribution<std::int64_t> numerators(-40000, 40000);
  std::uniform_int_distribution<std::int64_t> divisors(1, 300);
  std::uniform_int_distribution<int> scales(0, 6);
  std::uniform_real_distribution<double> reals(-1000.0, 1000.0);
  for (int round = 0; round < 5000; ++round) {
    const double scale = std::ldexp(1.0, -scales(rng));
    const double a = static_cast<double>(numerators(rng)) * scale;
    double b = static_cast<double>(divisors(rng)) * std::ldexp(1.0, -scales(rng));
    if (round % 2 == 0) {
      b = -b;
    }
    SCOPED_TRACE(::testing::Message() << "findMod(" << a << ", " << b << ")");
    const long double exact = findMod(a, b);
    ASSERT_EQ(exact, std::fmod(static_cast<long double>(a), static_cast<long double>(b)));
    ASSERT_EQ(std::signbit(exact), std::signbit(a));

    const double x = reals(rng);
    const double y = reals(rng) / 64.0;
    if (y == 0.0) {
      continue;
    }
    const long double rounded = findMod(x, y);
    ASSERT_FALSE(std::isnan(rounded));
    ASSERT_LT(std::fabs(rounded), std::fabs(static_cast<long double>(y)));
    ASSERT_TRUE(rounded == 0 || std::signbit(rounded) == std::signbit(x));
  }
}

struct CordistCase {
  numeric::Point p1;
  numeric::Point p2;
  X87Bits x87;
};

TEST(CordistTest, Table) {
  constexpr double kMaxDouble = std::numeric_limits<double>::max();
  constexpr double kMinSubnormal = std::numeric_limits<double>::denorm_min();
  const CordistCase cases[] = {
      {{0, 0}, {3, 4}, {0x4001, 0xA000000000000000}},
      {{3, 4}, {0, 0}, {0x4001, 0xA000000000000000}},
      {{1, 1}, {1, 1}, {0x0000, 0}},
      {{-1.5, 2}, {1.5, -2}, {0x4001, 0xA000000000000000}},
      // The squares do not overflow in the extended format.
      {{1e200, 0}, {0, 0}, {0x4297, 0xA738C6BEBB12D000}},
      {{0, -1e200}, {0, 0}, {0x4297, 0xA738C6BEBB12D000}},
      // Past double's range: infinite where long double has its exponents.
      {{kMaxDouble, kMaxDouble}, {-kMaxDouble, -kMaxDouble}, {0x4400, 0xB504F333F9DE5EDC}},
      // sqrt(2) with the 64-bit significand, whatever long double's own
      // square root would give.
      {{0, 0}, {1, 1}, {0x3FFF, 0xB504F333F9DE6484}},
      {{0, 0}, {0.1, 0.2}, {0x3FFC, 0xE4F92E2DFF6ECD3F}},
      // Below double's normal range: rounded on double-double too.
      {{0, 0}, {kMinSubnormal, kMinSubnormal}, {0x3BCD, 0xB504F333F9DE6484}},
  };
  for (const CordistCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "cordist(" << c.p1.first << ", " << c.p1.second << "; "
                                      << c.p2.first << ", " << c.p2.second << ")");
    const long double result = cordist(c.p1, c.p2);
    EXPECT_TRUE(x87::identical(result, onThisTarget(c.x87)))
        << x87::bytesOf(result) << " instead of " << x87::bytesOf(onThisTarget(c.x87));
  }
  const long double widest = cordist({kMaxDouble, kMaxDouble}, {-kMaxDouble, -kMaxDouble});
  constexpr bool kWiderRange =
      std::numeric_limits<long double>::max_exponent > std::numeric_limits<double>::max_exponent;
  EXPECT_EQ(std::isfinite(widest), kWiderRange);
  EXPECT_GT(widest, static_cast<long double>(kMaxDouble));
  // Where long double has more digits than double, the result is not
  // rounded to double: 0xB504F333F9DE6484 * 2^-63 is not sqrt(2.0).
  if constexpr (std::numeric_limits<long double>::digits > std::numeric_limits<double>::digits) {
    EXPECT_EQ(cordist({0, 0}, {1, 1}),
              std::ldexp(static_cast<long double>(0xB504F333F9DE6484), -63));
    EXPECT_NE(cordist({0, 0}, {1, 1}), static_cast<long double>(std::sqrt(2.0)));
  } else {
    EXPECT_EQ(cordist({0, 0}, {1, 1}), static_cast<long double>(std::sqrt(2.0)));
  }
}

// x87 computes at the precision and with the rounding its control word
// says; the results are the same under any word the caller has set, the
// caller's word is the same afterwards, and where it unmasks an exception
// no flag raised inside is left to trap in the caller. So for the software
// path too, whichever path the build uses: on i386 its estimates in double
// run on x87.
TEST(X87ControlWordTest, ResultsIndependentOfTheCallersWord) {
  if constexpr (!numeric::detail::kHasX87ControlWord) {
    GTEST_SKIP() << "no x87 control word on this target";
  }
  // The queries and their results under the initial word first: on i386
  // the test's own double arithmetic runs on x87 too.
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> dividends(-1000.0, 1000.0);
  std::uniform_int_distribution<int> scales(0, 10);
  std::uniform_int_distribution<int> exponents(-1074, 1023);
  std::uniform_real_distribution<double> significands(1.0, 2.0);
  const auto anyCoordinate = [&] {
    const double x = std::ldexp(significands(rng), exponents(rng));
    return rng() % 2 == 0 ? x : -x;
  };
  struct Query {
    double a;
    double b;
    numeric::Point p1;
    numeric::Point p2;
    long double remainder;
    long double distance;
    long double softwareRemainder;
    long double softwareDistance;
  };
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // First a few that raise x87's exceptions: invalid (a NaN compared, an
  // infinity less itself), denormal operands, underflow.
  std::vector<Query> queries = {
      {kNaN, 1.0, {kNaN, 0}, {0, 0}, 0, 0, 0, 0},
      {kInf, kInf, {kInf, 0}, {kInf, 0}, 0, 0, 0, 0},
      {3e-320, 1e-320, {1e-320, 0}, {0, 1e-300}, 0, 0, 0, 0},
  };
  queries.resize(2000);
  for (Query& q : queries) {
    if (&q - queries.data() >= 3) {
      // Quotients below 2000: as many subtractions at most.
      q.a = dividends(rng);
      q.b = std::ldexp(q.a, -scales(rng)) * (1.0 + static_cast<double>(rng() % 1000) / 997.0);
      q.p1 = {anyCoordinate(), anyCoordinate()};
      q.p2 = {anyCoordinate(), rng() % 2 == 0 ? anyCoordinate() : q.p1.second};
    }
    q.remainder = findMod(q.a, q.b);
    q.distance = cordist(q.p1, q.p2);
    q.softwareRemainder = numeric::detail::findModSoftware(q.a, q.b);
    q.softwareDistance = numeric::detail::cordistSoftware(q.p1, q.p2);
  }
  const std::uint16_t initial = numeric::detail::x87ControlWord();
  const struct {
    const char* what;
    std::uint16_t word;
    bool unmasks;  // an exception: the flags raised inside must not reach the caller
  } words[] = {
      {"53-bit precision", 0x027F, false},
      {"24-bit precision", 0x007F, false},
      {"round toward zero", 0x0F7F, false},
      {"round down", 0x077F, false},
      {"round up, 53-bit", 0x0A7F, false},
      {"invalid operation unmasked", 0x037E, true},
      // Not the denormal operand nor underflow: on i386 the test's own
      // passing of a subnormal argument through x87 would trap on them.
      {"53-bit, overflow and division by zero unmasked", 0x0273, true},
  };

  for (const auto& w : words) {
    SCOPED_TRACE(w.what);
    std::uint64_t mismatches = 0;
    bool restored = true;
    bool noFlags = true;
    for (const Query& q : queries) {
      numeric::detail::setX87ControlWord(w.word);
      const long double remainder = findMod(q.a, q.b);
      const long double distance = cordist(q.p1, q.p2);
      const long double softwareRemainder = numeric::detail::findModSoftware(q.a, q.b);
      const long double softwareDistance = numeric::detail::cordistSoftware(q.p1, q.p2);
      const std::uint16_t after = numeric::detail::x87ControlWord();
      const std::uint16_t flags = numeric::detail::x87ExceptionFlags();
      numeric::detail::setX87ControlWord(initial);
      restored = restored && after == w.word;
      // Where doubles are moved through x87 registers (i386), passing a
      // subnormal argument raises the denormal flag before the call
      // begins: that one is the caller's own.
      constexpr std::uint16_t kDenormal = 0x02;
      noFlags = noFlags && (!w.unmasks || (flags & ~kDenormal) == 0);
      const bool same = x87::identical(remainder, q.remainder) &&
                        x87::identical(distance, q.distance) &&
                        x87::identical(softwareRemainder, q.softwareRemainder) &&
                        x87::identical(softwareDistance, q.softwareDistance);
      if (!same && ++mismatches <= 5) {
        ADD_FAILURE() << "findMod(" << q.a << ", " << q.b << ") or cordist(" << q.p1.first << ", "
                      << q.p1.second << "; " << q.p2.first << ", " << q.p2.second << ") differs";
      }
    }
    EXPECT_EQ(mismatches, 0U);
    EXPECT_TRUE(restored) << "the caller's word was not given back";
    EXPECT_TRUE(noFlags) << "the computation left exception flags to the caller";
  }
}

// Pythagorean triples a^2 + b^2 = c^2 from Euclid's formula, placed anywhere
// on an integer grid: every square and sum is exact, so the distance is c.
TEST(CordistTest, ExactOnPythagoreanTriples) {
  std::mt19937_64 rng(5);
  std::uniform_int_distribution<std::int64_t> offsets(-1000000, 1000000);
  for (std::int64_t p = 2; p < 60; ++p) {
    for (std::int64_t q = 1; q < p; ++q) {
      const std::int64_t legA = p * p - q * q;
      const std::int64_t legB = 2 * p * q;
      const std::int64_t hypotenuse = p * p + q * q;
      const auto x = static_cast<double>(offsets(rng));
      const auto y = static_cast<double>(offsets(rng));
      SCOPED_TRACE(::testing::Message() << legA << ", " << legB << ", " << hypotenuse);
      ASSERT_EQ(cordist({x, y}, {x + static_cast<double>(legA), y - static_cast<double>(legB)}),
                static_cast<long double>(hypotenuse));
    }
  }
}

}  // namespace
