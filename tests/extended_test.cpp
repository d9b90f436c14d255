#include "numeric/extended.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "numeric/misc_detail.hpp"
#include "split_mix.hpp"
#include "x87.hpp"

// How many operations the comparison with x87 runs: the optimised build runs
// the full count, the others a share of it.
#ifndef SOLVER_EXTENDED_TEST_OPERATIONS
#define SOLVER_EXTENDED_TEST_OPERATIONS 1000000
#endif

namespace {

using numeric::detail::Extended;
using x87::agree;
using x87::describe;
using x87::fromNative;
using x87::toNative;

constexpr std::uint64_t kInteger = std::uint64_t{1} << 63;
constexpr std::uint64_t kAllOnes = ~std::uint64_t{0};
constexpr std::uint16_t kSign = 0x8000;
constexpr std::uint16_t kMaxField = 0x7FFF;
constexpr std::uint16_t kOneField = 0x3FFF;  // The exponent field of 1.0.

[[nodiscard]] Extended make(bool negative, std::uint16_t field, std::uint64_t significand) {
  return {significand, static_cast<std::uint16_t>((negative ? kSign : 0U) | field)};
}

// significand * 2^(field - 16383 - 63), positive.
[[nodiscard]] Extended positive(std::uint16_t field, std::uint64_t significand) {
  return make(false, field, significand);
}

const Extended kZero = positive(0, 0);
const Extended kNegativeZero = make(true, 0, 0);
const Extended kOne = positive(kOneField, kInteger);
const Extended kTwo = positive(kOneField + 1, kInteger);
const Extended kHalf = positive(kOneField - 1, kInteger);
const Extended kOneAndUlp = positive(kOneField, kInteger + 1);  // 1 + 2^-63
const Extended kSmallestSubnormal = positive(0, 1);             // 2^-16445
const Extended kLargestSubnormal = positive(0, kInteger - 1);
const Extended kSmallestNormal = positive(1, kInteger);  // 2^-16382
const Extended kLargest = positive(kMaxField - 1, kAllOnes);
const Extended kInfinity = positive(kMaxField, kInteger);
const Extended kNaN = positive(kMaxField, kInteger | (kInteger >> 1));

// 2^exponent, for exponents of normal values.
[[nodiscard]] Extended powerOfTwo(int exponent) {
  return positive(static_cast<std::uint16_t>(kOneField + exponent), kInteger);
}

enum class Op : std::uint8_t { add, subtract, multiply, squareRoot };

[[nodiscard]] Extended apply(Op op, Extended a, Extended b) {
  switch (op) {
    case Op::add:
      return a + b;
    case Op::subtract:
      return a - b;
    case Op::multiply:
      return a * b;
    case Op::squareRoot:
      break;
  }
  return sqrt(a);
}

[[nodiscard]] const char* nameOf(Op op) {
  switch (op) {
    case Op::add:
      return "+";
    case Op::subtract:
      return "-";
    case Op::multiply:
      return "*";
    case Op::squareRoot:
      break;
  }
  return "sqrt";
}

struct ArithmeticCase {
  const char* what;
  Op op;
  Extended a;
  Extended b;
  Extended expected;
};

TEST(ExtendedTest, ArithmeticEdges) {
  const Extended halfUlpOfLargest = positive(kMaxField - 1 - 64, kInteger);
  const ArithmeticCase cases[] = {
      {"(-0) + (-0)", Op::add, kNegativeZero, kNegativeZero, kNegativeZero},
      {"(+0) + (-0)", Op::add, kZero, kNegativeZero, kZero},
      {"(-0) - (+0)", Op::subtract, kNegativeZero, kZero, kNegativeZero},
      {"x - x", Op::subtract, -kOneAndUlp, -kOneAndUlp, kZero},
      {"-x + x, subnormal", Op::add, -kSmallestSubnormal, kSmallestSubnormal, kZero},
      {"1 + 2^-64: a tie, stays even", Op::add, kOne, powerOfTwo(-64), kOne},
      {"(1 + 2^-63) + 2^-64: a tie, odd rounds up", Op::add, kOneAndUlp, powerOfTwo(-64),
       positive(kOneField, kInteger + 2)},
      {"1 - 2^-65: a tie below 1", Op::subtract, kOne, powerOfTwo(-65), kOne},
      {"1 - 2^-65 (1 + 2^-63): just past the tie, bits shifted out", Op::subtract, kOne,
       positive(kOneField - 65, kInteger + 1), positive(kOneField - 1, kAllOnes)},
      {"1 - 2^-200", Op::subtract, kOne, powerOfTwo(-200), kOne},
      {"1 + 2^-16000", Op::add, kOne, powerOfTwo(-16000), kOne},
      {"largest + half its unit: a tie, odd, overflows", Op::add, kLargest, halfUlpOfLargest,
       kInfinity},
      {"-largest * 2", Op::multiply, -kLargest, kTwo, -kInfinity},
      {"largest subnormal + smallest", Op::add, kLargestSubnormal, kSmallestSubnormal,
       kSmallestNormal},
      {"smallest normal - smallest subnormal", Op::subtract, kSmallestNormal, kSmallestSubnormal,
       kLargestSubnormal},
      {"smallest normal / 2, exact", Op::multiply, kSmallestNormal, kHalf,
       positive(0, kInteger >> 1)},
      {"smallest subnormal / 2: a tie to 0", Op::multiply, kSmallestSubnormal, kHalf, kZero},
      {"-smallest subnormal / 2: to -0", Op::multiply, -kSmallestSubnormal, kHalf, kNegativeZero},
      {"3 * 2^-16445 / 2: a tie to 2 * 2^-16445", Op::multiply, positive(0, 3), kHalf,
       positive(0, 2)},
      {"smallest subnormal * (1 + 2^-63)", Op::multiply, kSmallestSubnormal, kOneAndUlp,
       kSmallestSubnormal},
      {"smallest normal * (1 - 2^-64): rounds up to normal", Op::multiply, kSmallestNormal,
       positive(kOneField - 1, kAllOnes), kSmallestNormal},
      {"(-0) * 5", Op::multiply, kNegativeZero, positive(kOneField + 2, 0xA000000000000000),
       kNegativeZero},
      {"inf - inf", Op::subtract, kInfinity, kInfinity, kNaN},
      {"0 * inf", Op::multiply, kZero, kInfinity, kNaN},
      {"inf + largest", Op::add, kInfinity, kLargest, kInfinity},
      {"NaN + 1", Op::add, kNaN, kOne, kNaN},
      {"sqrt(-0)", Op::squareRoot, kNegativeZero, kZero, kNegativeZero},
      {"sqrt(+0)", Op::squareRoot, kZero, kZero, kZero},
      {"sqrt(-1)", Op::squareRoot, -kOne, kZero, kNaN},
      {"sqrt(-inf)", Op::squareRoot, -kInfinity, kZero, kNaN},
      {"sqrt(inf)", Op::squareRoot, kInfinity, kZero, kInfinity},
      {"sqrt(4)", Op::squareRoot, powerOfTwo(2), kZero, kTwo},
      {"sqrt(2)", Op::squareRoot, kTwo, kZero, positive(kOneField, 0xB504F333F9DE6484)},
      {"sqrt(2^-16444)", Op::squareRoot, positive(0, 2), kZero, powerOfTwo(-8222)},
      // sqrt(2^64 - 1) * 2^8160 lies just below the midpoint of its two
      // neighbours, 2^8192 and 2^8192 (1 - 2^-64).
      {"sqrt(largest)", Op::squareRoot, kLargest, kZero, positive(kOneField + 8191, kAllOnes)},
  };
  for (const ArithmeticCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Extended got = apply(c.op, c.a, c.b);
    EXPECT_TRUE(agree(got, c.expected)) << describe(got) << " instead of " << describe(c.expected);
  }
}

struct ComparisonCase {
  Extended a;
  Extended b;
  bool greaterEqual;
  bool equal;
  bool unordered;
};

TEST(ExtendedTest, ComparisonEdges) {
  const ComparisonCase cases[] = {
      {kNegativeZero, kZero, true, true, false},
      {kZero, kNegativeZero, true, true, false},
      {kNaN, kOne, false, false, true},
      {kOne, kNaN, false, false, true},
      {kNaN, kNaN, false, false, true},
      {kSmallestSubnormal, kZero, true, false, false},
      {-kSmallestSubnormal, kNegativeZero, false, false, false},
      {kLargestSubnormal, kSmallestNormal, false, false, false},
      {kInfinity, kLargest, true, false, false},
      {-kInfinity, -kLargest, false, false, false},
      {-kOne, kHalf, false, false, false},
      {kOneAndUlp, kOne, true, false, false},
      {-kInfinity, -kInfinity, true, true, false},
  };
  for (const ComparisonCase& c : cases) {
    SCOPED_TRACE(describe(c.a) + " vs " + describe(c.b));
    EXPECT_EQ(c.a >= c.b, c.greaterEqual);
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(isUnordered(c.a, c.b), c.unordered);
  }
}

TEST(ExtendedTest, WidensEveryDoubleExactly) {
  constexpr double kDoubleMax = std::numeric_limits<double>::max();
  const struct {
    double x;
    Extended expected;
  } cases[] = {
      {1.0, kOne},
      {-0.0, kNegativeZero},
      {0.0, kZero},
      {std::numeric_limits<double>::denorm_min(), powerOfTwo(-1074)},
      {-std::numeric_limits<double>::min(), -powerOfTwo(-1022)},
      {kDoubleMax, positive(kOneField + 1023, kAllOnes << 11)},
      {0.1, positive(kOneField - 4, 0xCCCCCCCCCCCCD000)},
      {-std::numeric_limits<double>::infinity(), -kInfinity},
      {std::numeric_limits<double>::quiet_NaN(), kNaN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    const Extended got = numeric::detail::widen(c.x);
    EXPECT_TRUE(agree(got, c.expected)) << describe(got) << " instead of " << describe(c.expected);
  }
}

// Where long double is x87's own format or IEEE binary128, it holds each of
// these exactly.
TEST(ExtendedTest, LongDoubleHoldsTheValueExactly) {
  using numeric::detail::toLongDouble;
  if constexpr (!numeric::detail::kLongDoubleHoldsExtended) {
    GTEST_SKIP() << "long double cannot hold every extended value here: the results are "
                    "rounded (ExtendedTest.RoundsToLongDoubleByTheRule)";
  }
  constexpr long double kInf = std::numeric_limits<long double>::infinity();
  const struct {
    Extended x;
    long double expected;
  } cases[] = {
      {kOne, 1.0L},
      {kSmallestSubnormal, std::ldexp(1.0L, -16445)},
      {-kLargestSubnormal, -std::ldexp(static_cast<long double>(kInteger - 1), -16445)},
      {kSmallestNormal, std::ldexp(1.0L, -16382)},
      {kLargest, std::ldexp(static_cast<long double>(kAllOnes), 16383 - 63)},
      {kOneAndUlp, 1.0L + std::ldexp(1.0L, -63)},
      {-kInfinity, -kInf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(describe(c.x));
    EXPECT_EQ(toLongDouble(c.x), c.expected);
  }
  EXPECT_TRUE(std::signbit(toLongDouble(kNegativeZero)));
  EXPECT_EQ(toLongDouble(kNegativeZero), 0.0L);
  EXPECT_TRUE(std::isnan(toLongDouble(kNaN)));
}

struct RuleCase {
  const char* what;
  Extended x;
  double high;  // x rounded to the nearest double, ties to even
  double low;   // x - high rounded likewise; 0 where high is infinite
};

[[nodiscard]] std::uint64_t bitsOf(double x) {
  return std::bit_cast<std::uint64_t>(x);
}

// The rounding of a result where long double cannot hold it: on
// double-double the pair (high, low), where long double is double high
// alone. The rounding itself, narrow, is checked on every target.
TEST(ExtendedTest, RoundsToLongDoubleByTheRule) {
  using numeric::detail::narrow;
  using numeric::detail::toLongDouble;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kMinSubnormal = 0x1p-1074;
  const RuleCase cases[] = {
      {"1", kOne, 1.0, 0.0},
      {"1 + 2^-63", kOneAndUlp, 1.0, 0x1p-63},
      {"1 + 2^-53: a tie, stays even", positive(kOneField, 0x8000000000000400), 1.0, 0x1p-53},
      {"1 + 3 2^-53: a tie, odd rounds up", positive(kOneField, 0x8000000000000C00),
       0x1.0000000000002p+0, -0x1p-53},
      {"just above a tie", positive(kOneField, 0x8000000000000401), 0x1.0000000000001p+0,
       -0x1.ff8p-54},
      {"just above a tie, negative", make(true, kOneField, 0x8000000000000401),
       -0x1.0000000000001p+0, 0x1.ff8p-54},
      {"sqrt(2)", positive(kOneField, 0xB504F333F9DE6484), 0x1.6a09e667f3bcdp+0, -0x1.bep-54},
      {"the largest double", positive(kOneField + 1023, 0xFFFFFFFFFFFFF800),
       0x1.fffffffffffffp+1023, 0.0},
      {"just above the largest double", positive(kOneField + 1023, 0xFFFFFFFFFFFFF801),
       0x1.fffffffffffffp+1023, 0x1p+960},
      {"just below the overflow tie", positive(kOneField + 1023, 0xFFFFFFFFFFFFFBFF),
       0x1.fffffffffffffp+1023, 0x1.ff8p+969},
      {"the overflow tie: odd, to infinity", positive(kOneField + 1023, 0xFFFFFFFFFFFFFC00), kInf,
       0.0},
      {"2^1024", powerOfTwo(1024), kInf, 0.0},
      {"the largest, negative", -kLargest, -kInf, 0.0},
      {"the smallest normal double", powerOfTwo(-1022), 0x1p-1022, 0.0},
      {"just below it: a negative zero rest", positive(kOneField - 1023, kAllOnes), 0x1p-1022,
       -0.0},
      {"sqrt(2) 2^-1074", positive(kOneField - 1074, 0xB504F333F9DE6484), kMinSubnormal, 0.0},
      {"3/2 2^-1074: a tie, odd rounds up", positive(kOneField - 1074, 0xC000000000000000),
       2 * kMinSubnormal, -0.0},
      {"2^-1075: a tie, to zero", powerOfTwo(-1075), 0.0, 0.0},
      {"just above 2^-1075", positive(kOneField - 1075, kInteger + 1), kMinSubnormal, -0.0},
      {"just above -2^-1075", make(true, kOneField - 1075, kInteger + 1), -kMinSubnormal, 0.0},
      {"2^-1076", powerOfTwo(-1076), 0.0, 0.0},
      {"the smallest subnormal, negative", -kSmallestSubnormal, -0.0, -0.0},
      {"-0", kNegativeZero, -0.0, 0.0},
      {"-inf", -kInfinity, -kInf, 0.0},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(bitsOf(narrow(c.x)), bitsOf(c.high));
    if (std::isfinite(c.high)) {
      EXPECT_EQ(bitsOf(narrow(c.x - numeric::detail::widen(c.high))), bitsOf(c.low));
    }
    const long double result = toLongDouble(c.x);
    if constexpr (numeric::detail::kLongDoubleIsDouble) {
      EXPECT_EQ(bitsOf(static_cast<double>(result)), bitsOf(c.high));
    } else if constexpr (numeric::detail::kLongDoubleIsDoubleDouble) {
      double parts[2];
      std::memcpy(parts, &result, sizeof parts);
      EXPECT_EQ(bitsOf(parts[0]), bitsOf(c.high));
      EXPECT_EQ(bitsOf(parts[1]), bitsOf(c.low));
      // The pair is the format's own: adding it up gives the value, as
      // long double arithmetic sees it.
      if (std::isfinite(c.high)) {
        EXPECT_EQ(result, static_cast<long double>(c.high) + static_cast<long double>(c.low));
      }
    }
  }
  EXPECT_TRUE(std::isnan(narrow(kNaN)));
  EXPECT_TRUE(std::isnan(toLongDouble(kNaN)));
}

struct FindModCase {
  double a;
  double b;
  double expected;
};

// The values of the extended computation, on the software path whichever
// path findMod itself takes here.
TEST(ExtendedTest, FindModAndCordistInSoftware) {
  using numeric::detail::cordistSoftware;
  using numeric::detail::findModSoftware;
  const FindModCase cases[] = {
      {7.5, -2.0, 1.5},
      {-7.5, 2.0, -1.5},
      {-6.0, 3.0, -0.0},
      {100.0, 0.1, 0.09999999999999445},
      {1000.0, 0.1, 7.993605777301127e-14},
  };
  for (const FindModCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "findMod(" << c.a << ", " << c.b << ")");
    const long double result = findModSoftware(c.a, c.b);
    EXPECT_EQ(static_cast<double>(result), c.expected);
    EXPECT_EQ(std::signbit(result), std::signbit(c.expected));
  }
  EXPECT_TRUE(std::isnan(findModSoftware(1e30, 1e-30)));
  EXPECT_EQ(findModSoftware(5.0, std::numeric_limits<double>::quiet_NaN()), 5.0L);

  EXPECT_EQ(cordistSoftware({0, 0}, {3, 4}), 5.0L);
  EXPECT_EQ(cordistSoftware({1, 1}, {1, 1}), 0.0L);
  EXPECT_EQ(cordistSoftware({1e200, 0}, {0, 0}), static_cast<long double>(1e200));
  // sqrt(2) with the 64-bit significand, not rounded to double.
  EXPECT_EQ(cordistSoftware({0, 0}, {1, 1}),
            numeric::detail::toLongDouble(positive(kOneField, 0xB504F333F9DE6484)));
}

// ---------------------------------------------------------------------------
// The software format against x87 itself, bit for bit.

using Random = testing_support::SplitMix64;

constexpr bool kNativeIsX87 = numeric::detail::kLongDoubleIsExtended;

[[nodiscard]] std::uint64_t below(Random& engine, std::uint64_t bound) {
  return engine() % bound;
}

[[nodiscard]] bool coin(Random& engine) {
  return (engine() & 1U) != 0;
}

// A significand for a normal value: engine bits, or runs of zeros or ones at
// the bottom, which make exact results and ties likely.
[[nodiscard]] std::uint64_t normalSignificand(Random& engine) {
  const std::uint64_t bits = engine();
  const auto low = static_cast<int>(below(engine, 64));
  switch (below(engine, 4)) {
    case 0:
      return kInteger | ((bits >> low) << low);  // zeros at the bottom
    case 1:
      return kInteger | bits | ((std::uint64_t{1} << low) - 1);  // ones at the bottom
    default:
      return kInteger | bits;
  }
}

// A canonical value anywhere in the format: zeros, subnormals, normals of
// every exponent with more weight at the ends of the range, infinities and
// NaNs.
[[nodiscard]] Extended anyValue(Random& engine) {
  const bool negative = coin(engine);
  std::uint16_t field = 0;
  switch (below(engine, 16)) {
    case 0:
      return make(negative, 0, 0);
    case 1:
      return make(negative, kMaxField, kInteger);
    case 2:
      return make(negative, kMaxField, kInteger | (engine() >> 1) | 1U);
    case 3:
    case 4: {
      const std::uint64_t significand = (engine() >> 1) >> below(engine, 63);
      return make(negative, 0, significand == 0 ? 1 : significand);
    }
    case 5:
      field = static_cast<std::uint16_t>(1 + below(engine, 80));
      break;
    case 6:
      field = static_cast<std::uint16_t>(kMaxField - 1 - below(engine, 80));
      break;
    case 7:
      field = static_cast<std::uint16_t>(kOneField - 80 + below(engine, 160));
      break;
    default:
      field = static_cast<std::uint16_t>(1 + below(engine, kMaxField - 1));
      break;
  }
  return make(negative, field, normalSignificand(engine));
}

// The value significand * 2^exponent's encoding for a normal or subnormal
// significand normalised to bit 63, where exponent is relative to field 0:
// exponents below field 1 shift the significand down (and round nothing:
// callers want an exact value and accept losing low bits).
[[nodiscard]] Extended withField(bool negative, std::int64_t field, std::uint64_t significand) {
  if (field >= kMaxField) {
    return make(negative, kMaxField - 1, significand);
  }
  if (field >= 1) {
    return make(negative, static_cast<std::uint16_t>(field), significand);
  }
  const std::int64_t shift = 1 - field;
  const std::uint64_t denormalised = shift >= 64 ? 1 : significand >> shift;
  return make(negative, 0, denormalised == 0 ? 1 : denormalised);
}

[[nodiscard]] std::int64_t fieldOf(Extended x) {
  return x.signExponent & kMaxField;
}

// An odd significand of `bits` significant bits, shifted up to bit 63.
[[nodiscard]] std::uint64_t oddSignificand(Random& engine, int bits) {
  const std::uint64_t top = std::uint64_t{1} << (bits - 1);
  return ((engine() >> (64 - bits)) | top | 1U) << (64 - bits);
}

struct Pair {
  Extended a;
  Extended b;
};

// Pairs of operands that reach every path of the arithmetic.
[[nodiscard]] Pair anyPair(Random& engine) {
  Extended a = anyValue(engine);
  const bool negative = coin(engine);
  switch (below(engine, 9)) {
    case 0: {
      // Close to a, or a itself, or -a: cancellation, exact or partial.
      const auto drift = static_cast<std::int64_t>(below(engine, 3));
      const std::uint64_t flips = engine() >> below(engine, 64);
      const std::uint64_t significand = coin(engine) ? a.significand : a.significand ^ flips;
      if (fieldOf(a) == 0 || fieldOf(a) == kMaxField) {
        return {a, coin(engine) ? a : -a};
      }
      return {a, withField(negative, fieldOf(a) - drift, significand | kInteger)};
    }
    case 1: {
      // 2^64 or more apart, up to the whole range.
      const auto distance = static_cast<std::int64_t>(coin(engine) ? 64 + below(engine, 100)
                                                                   : below(engine, kMaxField));
      return {a, withField(negative, fieldOf(a) - distance, normalSignificand(engine))};
    }
    case 2: {
      a = make(coin(engine), static_cast<std::uint16_t>(66 + below(engine, kMaxField - 132)),
               normalSignificand(engine));
      if (coin(engine)) {
        // A power of two minus a value 2^63 to 2^66 times smaller: the unit
        // below a is half a's, so b at 2^-65 of a is a tie, and b's lowest
        // bits, shifted out, decide on which side of it the result lies.
        a.significand = kInteger;
        const auto distance = static_cast<std::int64_t>(63 + below(engine, 4));
        const std::uint64_t low = coin(engine) ? 0 : engine() >> below(engine, 64);
        return {a, withField(a.signExponent >> 15 == 0, fieldOf(a) - distance, kInteger | low)};
      }
      // b's bits below a's last one are exactly one half of it: a tie
      // unless the sum carries or borrows into another position.
      const auto distance = static_cast<int>(1 + below(engine, 64));
      const std::uint64_t high = distance == 64 ? 0 : (engine() >> distance) << distance;
      const std::uint64_t significand = kInteger | high | (std::uint64_t{1} << (distance - 1));
      return {a, withField(negative, fieldOf(a) - distance, significand)};
    }
    case 3: {
      // Products of p and q significant bits with p + q = k + 1 or k + 2,
      // where k bits are kept: when the product has k + 1 bits, its last one
      // is the half to round off. k is 64, or fewer for a product that lands
      // that many steps below the normal range (its exponent field is then
      // about fieldA + fieldB - 16383).
      const auto lost = static_cast<int>(coin(engine) ? 0 : 1 + below(engine, 62));
      const auto p = static_cast<int>(1 + below(engine, static_cast<std::uint64_t>(64 - lost)));
      const int q = std::clamp(static_cast<int>(65 + below(engine, 2)) - lost - p, 1, 64);
      const auto fieldA = static_cast<std::int64_t>(
          1 +
          below(engine, lost == 0 ? kMaxField - 1 : static_cast<std::uint64_t>(kOneField - lost)));
      const std::int64_t fieldB =
          lost == 0 ? kOneField + static_cast<std::int64_t>(below(engine, 20)) - 10
                    : 1 - lost + kOneField - fieldA;
      return {withField(coin(engine), fieldA, oddSignificand(engine, p)),
              withField(negative, fieldB, oddSignificand(engine, q))};
    }
    case 4: {
      // Products near and below the bottom of the normal range.
      const std::int64_t target = static_cast<std::int64_t>(below(engine, 80)) - 75;
      const auto fieldA = static_cast<std::int64_t>(1 + below(engine, kOneField));
      return {withField(a.signExponent >> 15 != 0, fieldA, normalSignificand(engine)),
              withField(negative, target + kOneField - fieldA, normalSignificand(engine))};
    }
    case 5: {
      // Products near the top of the range.
      const std::int64_t target = kMaxField - 3 + static_cast<std::int64_t>(below(engine, 6));
      const auto fieldA = static_cast<std::int64_t>(kOneField + below(engine, kOneField));
      return {withField(coin(engine), fieldA, normalSignificand(engine)),
              withField(negative, target + kOneField - fieldA, normalSignificand(engine))};
    }
    case 6: {
      // Sums near the ends of the range.
      const bool top = coin(engine);
      const auto field = [&engine, top] {
        return static_cast<std::int64_t>(top ? kMaxField - 1 - below(engine, 3) : below(engine, 3));
      };
      return {withField(coin(engine), field(), normalSignificand(engine)),
              withField(negative, field(), normalSignificand(engine))};
    }
    case 7: {
      // A square of 32 significant bits, or next to one: an exact root, or
      // one that is barely inexact.
      const std::uint64_t root = (engine() >> 32) | (std::uint64_t{1} << 31);
      std::uint64_t square = root * root;
      std::int64_t field = static_cast<std::int64_t>(below(engine, kMaxField - 2)) + 1;
      if ((square & kInteger) == 0) {
        square <<= 1;
        // The value is square * 2^(field - 16446 - 1): keep that exponent even.
        field += (field - kOneField - 63 - 1) % 2 == 0 ? 0 : 1;
      } else {
        field += (field - kOneField - 63) % 2 == 0 ? 0 : 1;
      }
      const std::uint64_t nudge = below(engine, 3);
      const std::uint64_t near = (square + nudge - (nudge == 2 ? 3 : 0)) | kInteger;
      return {withField(false, field, near), anyValue(engine)};
    }
    default:
      return {a, anyValue(engine)};
  }
}

// Runs `count` operations of the software format and of x87 on the same
// operands and counts the disagreements, reporting the first few.
[[nodiscard]] std::uint64_t compareWithX87(Random& engine, std::uint64_t count) {
  std::uint64_t mismatches = 0;
  const auto report = [&mismatches](const char* what, Extended a, Extended b,
                                    const std::string& got, const std::string& expected) {
    if (++mismatches <= 10) {
      ADD_FAILURE() << describe(a) << " " << what << " " << describe(b) << ": " << got
                    << " instead of x87's " << expected;
    }
  };
  const Op arithmetic[] = {Op::add, Op::subtract, Op::multiply, Op::squareRoot};
  for (std::uint64_t done = 0; done < count; done += 8) {
    const Pair pair = anyPair(engine);
    const long double a = toNative(pair.a);
    const long double b = toNative(pair.b);
    const long double native[] = {a + b, a - b, a * b, std::sqrt(a)};
    for (std::size_t i = 0; i < 4; ++i) {
      const Extended got = apply(arithmetic[i], pair.a, pair.b);
      const Extended expected = fromNative(native[i]);
      if (!agree(got, expected)) {
        report(nameOf(arithmetic[i]), pair.a, pair.b, describe(got), describe(expected));
      }
    }
    const bool soft[] = {pair.a >= pair.b, pair.b >= pair.a, pair.a == pair.b,
                         isUnordered(pair.a, pair.b)};
    const bool hard[] = {a >= b, b >= a, a == b, std::isunordered(a, b)};
    const char* const names[] = {">=", "<=", "==", "unordered"};
    for (std::size_t i = 0; i < 4; ++i) {
      if (soft[i] != hard[i]) {
        report(names[i], pair.a, pair.b, soft[i] ? "true" : "false", hard[i] ? "true" : "false");
      }
    }
  }
  return mismatches;
}

TEST(ExtendedOracleTest, AgreesWithX87BitForBit) {
  if constexpr (!kNativeIsX87) {
    GTEST_SKIP() << "long double is not x87's format here: no native oracle";
  }
  constexpr std::uint64_t kSeed = 15;
  constexpr std::uint64_t kOperations = SOLVER_EXTENDED_TEST_OPERATIONS;
  std::printf("comparing %llu operations with x87, seed %llu\n",
              static_cast<unsigned long long>(kOperations), static_cast<unsigned long long>(kSeed));
  Random engine{kSeed};
  EXPECT_EQ(compareWithX87(engine, kOperations), 0U);

  // Widening: doubles from every bit pattern.
  std::uint64_t mismatches = 0;
  for (std::uint64_t i = 0; i < kOperations / 100; ++i) {
    const auto x = std::bit_cast<double>(engine());
    const Extended got = numeric::detail::widen(x);
    const Extended expected = fromNative(static_cast<long double>(x));
    if (!agree(got, expected) && ++mismatches <= 10) {
      ADD_FAILURE() << "widen(" << x << "): " << describe(got) << " instead of "
                    << describe(expected);
    }
  }
  EXPECT_EQ(mismatches, 0U);
}

// narrow against x87's own conversion to double, on values from every part
// of the format.
TEST(ExtendedOracleTest, NarrowsAsX87Does) {
  if constexpr (!kNativeIsX87) {
    GTEST_SKIP() << "long double is not x87's format here: no native oracle";
  }
  Random engine{17};
  std::uint64_t mismatches = 0;
  for (std::uint64_t i = 0; i < SOLVER_EXTENDED_TEST_OPERATIONS / 100; ++i) {
    // Values near double's range as often as anywhere else.
    Extended x = anyValue(engine);
    if (coin(engine) && fieldOf(x) != 0 && fieldOf(x) != kMaxField) {
      const auto field = static_cast<std::int64_t>(kOneField - 1080 + below(engine, 2110));
      x = withField(x.signExponent >> 15 != 0, field, x.significand);
    }
    const double got = numeric::detail::narrow(x);
    const auto expected = static_cast<double>(toNative(x));
    const bool same = std::isnan(expected) ? std::isnan(got) : bitsOf(got) == bitsOf(expected);
    if (!same && ++mismatches <= 10) {
      ADD_FAILURE() << "narrow(" << describe(x) << "): " << got << " instead of x87's " << expected;
    }
  }
  EXPECT_EQ(mismatches, 0U);
}

// A double from a engine sign, exponent and significand: tiny, huge and
// subnormal ones as often as ordinary ones.
[[nodiscard]] double anyDouble(Random& engine) {
  const std::uint64_t exponent = below(engine, 2047);
  return std::bit_cast<double>((engine() & ((std::uint64_t{1} << 52) - 1)) | (exponent << 52) |
                               (coin(engine) ? kInteger : 0));
}

TEST(ExtendedOracleTest, FindModAndCordistAgreeWithX87) {
  if constexpr (!kNativeIsX87) {
    GTEST_SKIP() << "long double is not x87's format here: no native oracle";
  }
  using numeric::detail::cordistNative;
  using numeric::detail::cordistSoftware;
  using numeric::detail::findModNative;
  using numeric::detail::findModSoftware;
  constexpr std::uint64_t kQueries = SOLVER_EXTENDED_TEST_OPERATIONS / 10000;
  Random engine{16};
  for (std::uint64_t i = 0; i < kQueries; ++i) {
    // Quotients below 2000, so that each query takes at most that many steps.
    const double a = std::ldexp(static_cast<double>(engine() >> 11), -53) * 2000.0 - 1000.0;
    const double b = std::ldexp(a, -static_cast<int>(below(engine, 11))) *
                     (1.0 + static_cast<double>(below(engine, 1000)) / 997.0);
    SCOPED_TRACE(::testing::Message() << "findMod(" << a << ", " << b << ")");
    ASSERT_TRUE(agree(findModSoftware(a, b), findModNative(a, b)));

    const numeric::Point p1{anyDouble(engine), anyDouble(engine)};
    const numeric::Point p2{coin(engine) ? anyDouble(engine) : p1.first * (1 + 0x1p-40),
                            coin(engine) ? anyDouble(engine) : p1.second};
    SCOPED_TRACE(::testing::Message() << "cordist(" << p1.first << ", " << p1.second << "; "
                                      << p2.first << ", " << p2.second << ")");
    ASSERT_TRUE(agree(cordistSoftware(p1, p2), cordistNative(p1, p2)));
  }
}

}  // namespace
