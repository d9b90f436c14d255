#include "numeric/misc.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "find_mod_loop.hpp"
#include "numeric/extended.hpp"
#include "numeric/misc_detail.hpp"
#include "numeric/x87_detail.hpp"
#include "oracle.hpp"
#include "split_mix.hpp"
#include "support/int128.hpp"
#include "x87.hpp"

namespace {

using numeric::chmask;
using numeric::clmask;
using numeric::cordist;
using numeric::findMod;
using numeric::gcd;
using numeric::lcm;
using numeric::smask;
using numeric::detail::Extended;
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
      // The limit of progress: 2^64 - 1 is exact, and so is every step
      // after it, 2^64 of them.
      {0x1p64, 1.0, {0x0000, 0}, 0.0},
      {-0x1p64, -1.0, {0x8000, 0}, -0.0},
      {0x1p64, 3.0, {0x3FFF, 0x8000000000000000}, 1.0},
      {1e9, 1.0, {0x0000, 0}, 0.0},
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
      {1.0, 0.0},
      {0.0, 0.0},
      {-1.0, -0.0},
      {kInf, 1.0},
      {-kInf, 2.0},
      {kInf, kInf},
      {1e30, 1e-30},
      {kNaN, 1.0},
      // 2^65 - 1 rounds back up to 2^65 (a tie, to the even significand);
      // 2^64 + 2^12 - 1 back up to 2^64 + 2^12, where 1 is half the grid.
      {0x1p65, 1.0},
      {-0x1p65, 1.0},
      {0x1p64 + 0x1p12, 1.0},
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

// ---------------------------------------------------------------------------
// findMod against its loop, one rounded subtraction per step, bit for bit.

using Random = testing_support::SplitMix64;
using support::UInt128;

// Where the code runs emulated the comparisons with the loop take a tenth
// of their pairs.
#if SOLVER_TESTS_EMULATED
constexpr std::uint64_t kShare = 10;
#else
constexpr std::uint64_t kShare = 1;
#endif

// The result findMod gives on each of its paths here, against `expected`:
// the same bits, or both NaN. Returns whether all agree, reporting the
// first few that do not.
bool agreeOnEveryPath(double a, double b, long double expected, std::uint64_t& mismatches) {
  const long double results[] = {findMod(a, b), numeric::detail::findModSoftware(a, b),
                                 numeric::detail::findModNative(a, b)};
  const char* const paths[] = {"findMod", "findModSoftware", "findModNative"};
  bool all = true;
  for (std::size_t i = 0; i < 3; ++i) {
    if (!x87::identical(results[i], expected)) {
      all = false;
      if (++mismatches <= 10) {
        ADD_FAILURE() << paths[i] << "(" << std::hexfloat << a << ", " << b << ") gives "
                      << x87::bytesOf(results[i]) << " instead of " << x87::bytesOf(expected);
      }
    }
  }
  return all;
}

// A double of [1, 2) with all 52 fraction bits drawn.
double significand(Random& random) {
  return 1.0 + static_cast<double>(random() >> 12) * 0x1p-52;
}

// A draw in [low, high] of integers.
int between(Random& random, int low, int high) {
  return low + static_cast<int>(random() % static_cast<std::uint64_t>(high - low + 1));
}

double withAnySign(Random& random, double x) {
  return random() % 2 == 0 ? x : -x;
}

// b of either sign and any ordinary size, a = b * q for a drawn q of
// [2^low, 2^(high + 1)).
Arguments withQuotient(Random& random, int low, int high) {
  const double b = withAnySign(random, std::ldexp(significand(random), between(random, -60, 60)));
  const double q = std::ldexp(significand(random), between(random, low, high));
  return {withAnySign(random, std::fabs(b) * q), b};
}

struct Draw {
  const char* what;
  std::uint64_t count;
  Arguments (*make)(Random&);
};

// The kinds of pairs the comparisons draw, with quotients up to 2^20 (about
// 10^6) and both signs of each operand.
const Draw kLoopDraws[] = {
    {"quotients below 64", 1000000, [](Random& r) { return withQuotient(r, -3, 5); }},
    {"quotients to 2^12", 10000, [](Random& r) { return withQuotient(r, 6, 11); }},
    {"quotients to 2^20", 200, [](Random& r) { return withQuotient(r, 12, 19); }},
    // b's lowest bit, 2^(E - 52), is half the grid of the binade 2^(E + 12):
    // a from there up passes steps that round by the parity of left.
    {"ties against the grid", 1000,
     [](Random& r) {
       const int e = between(r, -60, 60);
       const double b =
           std::ldexp(static_cast<double>((r() >> 11) | 1U | (std::uint64_t{1} << 52)), e - 52);
       return Arguments{withAnySign(r, std::ldexp(significand(r), e + between(r, 12, 13))),
                        withAnySign(r, b)};
     }},
    // a = 2^E + t * b exactly: the loop lands on 2^E and crosses below it;
    // or one unit of a's last place off it either way.
    {"binade crossings", 5000,
     [](Random& r) {
       const int e = between(r, -60, 60);
       const double b =
           std::ldexp(static_cast<double>((r() >> 24) | std::uint64_t{1} << 39), e - 50);
       const auto t = static_cast<double>(between(r, 1, 64));
       const double a = std::ldexp(1.0, e) + t * b;
       const double off[] = {a, std::nextafter(a, 0.0), std::nextafter(a, 2 * a)};
       return Arguments{withAnySign(r, off[r() % 3]), withAnySign(r, b)};
     }},
    {"a just above a power of two", 20000,
     [](Random& r) {
       const int e = between(r, -60, 60);
       const double a = std::ldexp(1.0 + static_cast<double>(between(r, 0, 3)) * 0x1p-52, e);
       const double b = std::ldexp(significand(r), e - between(r, 0, 7));
       return Arguments{withAnySign(r, a),
                        withAnySign(r, r() % 4 == 0 ? std::ldexp(1.0, e - 3) : b)};
     }},
    {"subnormal b", 20000,
     [](Random& r) {
       const auto fraction = (r() >> 12) >> between(r, 0, 51);
       const auto b = std::bit_cast<double>(fraction == 0 ? std::uint64_t{1} : fraction);
       const double q = std::ldexp(significand(r), between(r, -3, 9));
       return Arguments{withAnySign(r, b * q), withAnySign(r, b)};
     }},
    {"a below b", 20000, [](Random& r) { return withQuotient(r, -40, -1); }},
    // Integers of up to 30 bits times up to 2^12, or once in a while up to
    // 10^6: every product is exact.
    {"a a multiple of b", 20000,
     [](Random& r) {
       const double b = std::ldexp(static_cast<double>((r() >> 34) | 1U), between(r, -80, 40));
       const auto k = r() % 1000 == 0 ? between(r, 1, 1000000) : between(r, 1, 4096);
       return Arguments{withAnySign(r, b * k), withAnySign(r, b)};
     }},
};

TEST(FindModTest, AgreesWithTheLoopBitForBit) {
  Random random{27};
  for (const Draw& draw : kLoopDraws) {
    SCOPED_TRACE(draw.what);
    std::uint64_t mismatches = 0;
    for (std::uint64_t i = 0; i < draw.count / kShare + 1 && mismatches < 10; ++i) {
      const Arguments c = draw.make(random);
      agreeOnEveryPath(c.a, c.b, find_mod_loop::expected(c.a, c.b), mismatches);
    }
    EXPECT_EQ(mismatches, 0U);
  }
}

// ---------------------------------------------------------------------------
// Quotients beyond the loop's reach, against the loop done in exact integer
// arithmetic a binade at a time.

// The loop on integers: every value the loop meets is a multiple of 2^-63
// times b's binade (b's own bits, and each difference rounded to 64 bits in a
// binade at least b's), so left and step are integers on that grid; below
// 2^128 when |a| / |b| < 2^64.
class ExactLoop {
 public:
  ExactLoop(double a, double b) : grid_(binadeOf(b) - 63) {
    left_ = onGrid(a);
    step_ = onGrid(b);
  }

  // Runs the loop to its end. Returns false where a subtraction leaves left
  // unchanged.
  bool run() {
    while (left_ >= step_) {
      const UInt128 next = rounded(left_ - step_);
      if (next == left_) {
        return false;
      }
      // In left's binade every rounded step takes the same amount while the
      // exact difference stays in it: rounding to a fixed grid commutes
      // with moving by its multiples, but for ties, which depend on the
      // parity of left; after one tie left is even, and stays so. So the
      // amount is read off the second step, and the binade's last step is
      // checked to take it too.
      const UInt128 bottom = UInt128{1} << (127 - support::countLeadingZeros(left_));
      if (left_ - step_ < bottom || next - step_ < bottom) {
        left_ = next;
        continue;
      }
      const UInt128 amount = next - rounded(next - step_);
      if (amount == 0) {
        return false;
      }
      const UInt128 count = (next - step_ - bottom) / amount + 1;
      const UInt128 last = next - (count - 1) * amount;
      EXPECT_TRUE(rounded(last - step_) == last - amount) << "a binade's steps differ";
      left_ = next - count * amount;
    }
    return true;
  }

  // left as an extended value, with the sign `negative`.
  [[nodiscard]] Extended value(bool negative) const {
    if (left_ == 0) {
      return {0, static_cast<std::uint16_t>(negative ? 0x8000 : 0)};
    }
    const int bits = 128 - support::countLeadingZeros(left_);
    const int lowest = bits - 64;  // left has 64 significant bits at most
    const auto kept = static_cast<std::uint64_t>(lowest >= 0 ? left_ >> lowest : left_ << -lowest);
    const int field = grid_ + lowest + 16383 + 63;
    return {kept, static_cast<std::uint16_t>((negative ? 0x8000 : 0) | field)};
  }

 private:
  // The binade of |x|, finite and non-zero: x lies in [2^binade, 2^(binade + 1)).
  static int binadeOf(double x) {
    int exponent = 0;
    std::frexp(x, &exponent);
    return exponent - 1;
  }

  // |x| as a multiple of 2^grid_, for |x| at least 2^grid_'s last place.
  [[nodiscard]] UInt128 onGrid(double x) const {
    const auto bits = std::bit_cast<std::uint64_t>(std::fabs(x));
    const auto field = static_cast<int>(bits >> 52);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    const std::uint64_t integer = field == 0 ? fraction : fraction | std::uint64_t{1} << 52;
    const int exponent = (field == 0 ? 1 : field) - 1075;
    return UInt128{integer} << (exponent - grid_);
  }

  // x rounded to 64 significant bits, to nearest, ties to even.
  static UInt128 rounded(UInt128 x) {
    const int dropped = 64 - support::countLeadingZeros(x);
    if (dropped <= 0) {
      return x;
    }
    const UInt128 unit = UInt128{1} << dropped;
    const UInt128 rest = x & (unit - 1);
    const UInt128 half = unit >> 1;
    UInt128 kept = x - rest;
    if (rest > half || (rest == half && (kept & unit) != 0)) {
      kept = kept + unit;
    }
    return kept;
  }

  int grid_;
  UInt128 left_;
  UInt128 step_;
};

// findMod by the exact loop: a NaN where it does not end.
long double exactFindMod(double a, double b) {
  if (std::fabs(a) < std::fabs(b)) {
    return static_cast<long double>(a);  // The loop does not run.
  }
  ExactLoop loop(a, b);
  if (!loop.run()) {
    return std::numeric_limits<long double>::quiet_NaN();
  }
  return numeric::detail::toLongDouble(loop.value(a < 0));
}

// The exact loop is itself the loop, on quotients the loop reaches.
TEST(FindModTest, ExactLoopIsTheLoop) {
  Random random{28};
  std::uint64_t mismatches = 0;
  for (std::uint64_t i = 0; i < 20000 / kShare && mismatches < 10; ++i) {
    const Draw& draw = kLoopDraws[i % 8 == 0 ? 3 : i % 2 == 0 ? 0 : 6];
    const Arguments c = draw.make(random);
    if (!x87::identical(exactFindMod(c.a, c.b), find_mod_loop::expected(c.a, c.b)) &&
        ++mismatches <= 10) {
      ADD_FAILURE() << draw.what << ": " << std::hexfloat << c.a << ", " << c.b;
    }
  }
  EXPECT_EQ(mismatches, 0U);
}

// Quotients from 10^9 to 2^64: runs of steps that round in every binade
// (ties where b's last bit is half the grid, crossings that round back up
// to a power of two near the limit of progress), exact ones below.
TEST(FindModTest, LargeQuotientsAsTheExactLoop) {
  Random random{29};
  const Draw draws[] = {
      {"quotients of 2^30 to 2^64", 10000, [](Random& r) { return withQuotient(r, 30, 63); }},
      {"quotients of 2^60 to 2^64", 10000, [](Random& r) { return withQuotient(r, 60, 63); }},
      {"subnormal b", 5000,
       [](Random& r) {
         const auto b = std::bit_cast<double>((r() >> 12) | 1U);
         return Arguments{withAnySign(r, std::ldexp(significand(r), between(r, -1044, -1010))),
                          withAnySign(r, b)};
       }},
      {"powers of two and just above them", 5000,
       [](Random& r) {
         const double b = r() % 2 == 0 ? 1.0 : significand(r);
         const int e = between(r, 30, 64);
         const double a = std::ldexp(1.0 + static_cast<double>(between(r, 0, 2)) * 0x1p-52, e);
         return Arguments{withAnySign(r, a), withAnySign(r, b)};
       }},
      // b of few bits: every step is exact from some binade down.
      {"short b", 5000,
       [](Random& r) {
         const double b =
             std::ldexp(static_cast<double>((r() >> between(r, 40, 63)) | 1U), between(r, -30, 0));
         return Arguments{
             withAnySign(r, std::fabs(b) * std::ldexp(significand(r), between(r, 30, 62))), b};
       }},
  };
  for (const Draw& draw : draws) {
    SCOPED_TRACE(draw.what);
    std::uint64_t mismatches = 0;
    for (std::uint64_t i = 0; i < draw.count / kShare && mismatches < 10; ++i) {
      const Arguments c = draw.make(random);
      agreeOnEveryPath(c.a, c.b, exactFindMod(c.a, c.b), mismatches);
    }
    EXPECT_EQ(mismatches, 0U);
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
  std::uniform_int_distribution<int> scales(0, 62);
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
      // Quotients up to 2^63: runs of rounded steps in every binade.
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
