#include "numeric/subtraction_runs.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "find_mod_loop.hpp"
#include "numeric/misc_detail.hpp"
#include "numeric/x87_detail.hpp"
#include "split_mix.hpp"
#include "x87.hpp"

namespace {

using numeric::detail::bottomRemainder;
using numeric::detail::Scaled;
using numeric::detail::subtractWhileAtLeast;
using Random = testing_support::SplitMix64;

// A binary format with kBits-bit significands and an unbounded exponent, as
// the reference: comparison and subtraction written out on integers, the
// difference rounded to nearest, ties to even. significand * 2^exponent,
// normalised to kBits bits, or zero (significand and exponent 0).
template <int kBits>
struct Tiny {
  std::uint64_t significand = 0;
  std::int32_t exponent = 0;

  friend bool operator==(Tiny x, Tiny y) = default;

  friend bool operator>=(Tiny x, Tiny y) {
    if (y.significand == 0 || x.significand == 0) {
      return y.significand == 0;
    }
    return x.exponent != y.exponent ? x.exponent > y.exponent : x.significand >= y.significand;
  }

  // x - y for x >= y > 0, whose exponents differ by less than 64 - kBits:
  // exact on y's grid, then rounded.
  friend Tiny operator-(Tiny x, Tiny y) {
    const std::uint64_t exact = (x.significand << (x.exponent - y.exponent)) - y.significand;
    if (exact == 0) {
      return {};
    }
    const int bits = 64 - std::countl_zero(exact);
    if (bits <= kBits) {
      return {exact << (kBits - bits), y.exponent - (kBits - bits)};
    }
    int dropped = bits - kBits;
    std::uint64_t kept = exact >> dropped;
    const std::uint64_t rest = exact & ((std::uint64_t{1} << dropped) - 1);
    const std::uint64_t half = std::uint64_t{1} << (dropped - 1);
    if (rest > half || (rest == half && (kept & 1U) != 0)) {
      ++kept;
      if (kept == std::uint64_t{1} << kBits) {
        kept >>= 1;
        ++dropped;
      }
    }
    return {kept, y.exponent + dropped};
  }
};

template <int kBits>
struct TinyValues {
  [[nodiscard]] Scaled scaled(Tiny<kBits> x) const { return {x.significand, x.exponent}; }
  [[nodiscard]] Tiny<kBits> real(Scaled x) const { return {x.significand, x.exponent}; }
};

// The loop one rounded step at a time, and whether it ended.
template <int kBits>
[[nodiscard]] std::pair<Tiny<kBits>, bool> literalLoop(Tiny<kBits> left, Tiny<kBits> step) {
  while (left >= step) {
    const Tiny<kBits> next = left - step;
    if (next == left) {
      return {left, false};
    }
    left = next;
  }
  return {left, true};
}

// Compares the runs with the literal loop from left = m * 2^exponent and
// step = s * 2^(exponent + offset). Returns the mismatches found.
template <int kBits>
std::uint64_t compare(std::uint64_t m, std::uint64_t s, std::int32_t exponent,
                      std::int32_t offset) {
  const Tiny<kBits> left{m, exponent};
  const Tiny<kBits> step{s, exponent + offset};
  const auto [expected, ends] = literalLoop(left, step);
  Scaled scaled{m, exponent};
  const bool gotEnds = numeric::detail::atLeast(scaled, Scaled{s, exponent + offset})
                           ? subtractWhileAtLeast<kBits>(scaled, Scaled{s, exponent + offset}, step,
                                                         TinyValues<kBits>{})
                           : true;
  const Tiny<kBits> got = TinyValues<kBits>{}.real(scaled);
  if (got == expected && gotEnds == ends) {
    return 0;
  }
  ADD_FAILURE() << kBits << " bits: " << m << " * 2^" << exponent << " less " << s << " * 2^"
                << exponent + offset << " repeatedly: " << got.significand << " * 2^"
                << got.exponent << (gotEnds ? "" : " (stuck)") << " instead of "
                << expected.significand << " * 2^" << expected.exponent << (ends ? "" : " (stuck)");
  return 1;
}

// Every left of a binade against every step from a binade above it to
// kBits + 3 binades below it, the limit of progress (a step below a quarter
// of the grid never changes left) and one beyond: runs in every binade,
// ties against the grid of either parity, crossings into the binade below
// and roundings back up to its bottom, exact runs to the end, and steps
// that never change left.
template <int kBits>
void everyPair() {
  SCOPED_TRACE(::testing::Message() << kBits << "-bit significands");
  constexpr std::uint64_t kBottom = std::uint64_t{1} << (kBits - 1);
  std::uint64_t mismatches = 0;
  for (std::uint64_t m = kBottom; m < 2 * kBottom && mismatches < 10; ++m) {
    for (std::uint64_t s = kBottom; s < 2 * kBottom; ++s) {
      for (std::int32_t offset = -(kBits + 3); offset <= 1; ++offset) {
        mismatches += compare<kBits>(m, s, -3, offset);
      }
    }
  }
  EXPECT_EQ(mismatches, 0U);
}

// As everyPair, on a draw of the pairs, at exponents of either sign.
template <int kBits>
void drawnPairs(std::uint64_t count) {
  SCOPED_TRACE(::testing::Message() << kBits << "-bit significands");
  constexpr std::uint64_t kBottom = std::uint64_t{1} << (kBits - 1);
  testing_support::SplitMix64 random{kBits};
  std::uint64_t mismatches = 0;
  for (std::uint64_t i = 0; i < count && mismatches < 10; ++i) {
    const std::uint64_t m = kBottom + random() % kBottom;
    const std::uint64_t s = kBottom + random() % kBottom;
    const auto exponent = static_cast<std::int32_t>(random() % 200) - 100;
    const auto offset = -static_cast<std::int32_t>(random() % (kBits + 4));
    mismatches += compare<kBits>(m, s, exponent, offset);
  }
  EXPECT_EQ(mismatches, 0U);
}

TEST(SubtractionRunsTest, EveryPairOfSmallFormatsAsTheLoop) {
  everyPair<2>();
  everyPair<3>();
  everyPair<4>();
  everyPair<5>();
  everyPair<6>();
  everyPair<7>();
  everyPair<8>();
}

TEST(SubtractionRunsTest, DrawnPairsOfWiderFormatsAsTheLoop) {
  drawnPairs<9>(10000);
  drawnPairs<10>(5000);
  drawnPairs<11>(3000);
  drawnPairs<12>(2000);
}

// 2^63 mod amount from the estimate a descent gives it, the reciprocal of a
// significand S that amount rounds (S / 2^j within half a unit) scaled by
// 2^j, against the division; the estimate itself, before the check that
// would fall back to a division, must give it. Amounts from 2^21 (below
// which it divides) to 2^62: drawn S at every j, S = amount * 2^j + offset
// at either side of 2^21, of 2^32 (from which one estimate is enough) and
// of 2^62 with offsets that round up,
// down and nearly to a tie, the tie binade's even amounts, and the exact
// divisors S / 2^c. An estimate far off ends in the division.
TEST(SubtractionRunsTest, BottomRemainderAsTheDivision) {
  using numeric::detail::estimatedBottomRemainder;
  using numeric::detail::reciprocalOf;
  constexpr std::uint64_t kBottom = std::uint64_t{1} << 63;
  Random random{41};
  std::uint64_t mismatches = 0;
  const auto check = [&](std::uint64_t significand, std::int32_t j, std::uint64_t amount) {
    if (amount < numeric::detail::kEstimatedFrom) {
      return;
    }
    const std::uint64_t reciprocal = reciprocalOf<64>(significand);
    const std::uint64_t got = estimatedBottomRemainder<64>(amount, reciprocal, j);
    if (got != kBottom % amount && ++mismatches <= 10) {
      ADD_FAILURE() << "2^63 mod " << amount << " from " << significand << " / 2^" << j << ": "
                    << got << " instead of " << kBottom % amount;
    }
    // Far off: a reciprocal a thousandth too small.
    const std::uint64_t farOff = bottomRemainder<64>(amount, reciprocal - reciprocal / 1000, j);
    if (farOff != kBottom % amount && ++mismatches <= 10) {
      ADD_FAILURE() << "2^63 mod " << amount << " from a far estimate: " << farOff;
    }
  };
  // S rounded to a multiple of 2^j, as a descent's binade j rounds it.
  const auto rounded = [](std::uint64_t significand, std::int32_t j) {
    return ((significand >> (j - 1)) + 1) >> 1;
  };
  for (std::int32_t j = 2; j <= 62 && mismatches < 10; ++j) {
    for (int i = 0; i < 2000; ++i) {
      const std::uint64_t significand = random() | kBottom;
      check(significand, j, rounded(significand, j));
      // The tie binade at j and the exact divisor at j - 1 of a significand
      // whose lowest set bit is j - 1.
      const std::uint64_t tied = (significand >> (j - 1) | 1U) << (j - 1);
      const std::uint64_t half = tied >> j;
      check(tied, j, half + (half & 1U));
      check(tied, j - 1, tied >> (j - 1));
    }
  }
  for (const std::uint64_t threshold : {numeric::detail::kEstimatedFrom, std::uint64_t{1} << 62}) {
    for (std::uint64_t amount = threshold - 1000; amount < threshold + 1000; ++amount) {
      const std::int32_t j = 64 - static_cast<std::int32_t>(std::bit_width(amount));
      if (j < 2) {
        break;  // Beyond a quarter of a binade: no descent rounds to it.
      }
      const std::uint64_t unit = std::uint64_t{1} << (j - 1);
      for (const std::uint64_t offset : {unit - 1, unit / 3, std::uint64_t{0}}) {
        check((amount << j) + offset, j, amount);
        if ((amount << j) - offset >= kBottom) {
          check((amount << j) - offset, j, amount);
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0U);
}

// A double of [1, 2) with all 52 fraction bits drawn, or with only its top
// few (a step that lies on the grid of a binade above the exact ones).
double drawnSignificand(Random& random) {
  const std::uint64_t bits = random() >> 12;
  const auto kept = static_cast<int>(random() % 8 == 0 ? random() % 53 : 52);
  return 1.0 + static_cast<double>(bits >> (52 - kept) << (52 - kept)) * 0x1p-52;
}

// findMod on the x87 path and in software against the loop, bit for bit:
// a million pairs of both signs, b of any size, subnormal ones included,
// and quotients |a| / |b| from 1 to 2^64 spread evenly over their binades.
// Up to 2^10 the reference is the loop of one rounded subtraction per step;
// above, the loop in runs a binade at a time, one division each. The seed
// is fixed and printed.
TEST(FindModDifferentialTest, AMillionPairsAsTheLoop) {
  constexpr std::uint64_t kSeed = 43;
  constexpr std::uint64_t kPairs = 1000000;
  std::printf("comparing findMod on %llu pairs with the loop, seed %llu\n",
              static_cast<unsigned long long>(kPairs), static_cast<unsigned long long>(kSeed));
  Random random{kSeed};
  std::uint64_t mismatches = 0;
  for (std::uint64_t i = 0; i < kPairs && mismatches < 10; ++i) {
    const double magnitude =
        random() % 16 == 0
            ? std::bit_cast<double>((random() >> 12) | 1U)  // subnormal
            : std::ldexp(drawnSignificand(random), static_cast<int>(random() % 1960) - 1022);
    const int binade = static_cast<int>(random() % 65);
    const double quotient = binade == 64 ? 0x1p64 : std::ldexp(drawnSignificand(random), binade);
    const double a = random() % 2 == 0 ? magnitude * quotient : -magnitude * quotient;
    const double b = random() % 2 == 0 ? magnitude : -magnitude;
    const long double expected = binade < 10
                                     ? find_mod_loop::expected(a, b)
                                     : numeric::detail::toLongDouble(find_mod_loop::inRuns(a, b));
    const long double results[] = {numeric::detail::findModNative(a, b),
                                   numeric::detail::findModSoftware(a, b)};
    const char* const paths[] = {"findModNative", "findModSoftware"};
    for (std::size_t path = 0; path < 2; ++path) {
      if (!x87::identical(results[path], expected) && ++mismatches <= 10) {
        ADD_FAILURE() << paths[path] << "(" << std::hexfloat << a << ", " << b << ") gives "
                      << x87::bytesOf(results[path]) << " instead of " << x87::bytesOf(expected);
      }
    }
  }
  EXPECT_EQ(mismatches, 0U);
}

// The floating-point flags a call raises: x87's status word and, on
// x86-64, SSE's (MXCSR), apart; elsewhere the environment's, as SSE's.
struct Flags {
  std::uint32_t x87 = 0;
  std::uint32_t other = 0;
};

template <typename Call>
Flags flagsOf(Call call) {
  std::feclearexcept(FE_ALL_EXCEPT);
  const long double result = call();
  Flags flags{numeric::detail::x87ExceptionFlags(), 0};
#if defined(__x86_64__)
  flags.other = _mm_getcsr() & 0x3FU;
#else
  flags.other = numeric::detail::kHasX87ControlWord
                    ? 0U
                    : static_cast<std::uint32_t>(std::fetestexcept(FE_ALL_EXCEPT));
#endif
  std::feclearexcept(FE_ALL_EXCEPT);
  static_cast<void>(result);
  return flags;
}

// findMod computes in integers but for the rounded subtractions of the x87
// path: the software path raises no floating-point flag, and the x87 path
// none outside x87 and, where the loop is quick enough to run beside it,
// only flags that the loop's own subtractions raise (the inexact, denormal
// and underflow ones), on pairs drawn as the differential test draws them,
// quotients to 2^64 and subnormal divisors included.
TEST(FindModFlagsTest, NoFlagBeyondTheLoopsSubtractions) {
  Random random{47};
  std::uint64_t failures = 0;
  for (int i = 0; i < 20000 && failures < 10; ++i) {
    const double magnitude =
        random() % 16 == 0
            ? std::bit_cast<double>((random() >> 12) | 1U)
            : std::ldexp(drawnSignificand(random), static_cast<int>(random() % 1960) - 1022);
    const int binade = static_cast<int>(random() % 65);
    const double quotient = binade == 64 ? 0x1p64 : std::ldexp(drawnSignificand(random), binade);
    const double a = random() % 2 == 0 ? magnitude * quotient : -magnitude * quotient;
    const double b = magnitude;
    SCOPED_TRACE(::testing::Message() << std::hexfloat << "findMod(" << a << ", " << b << ")");
    const Flags software = flagsOf([&] { return numeric::detail::findModSoftware(a, b); });
    const Flags native = flagsOf([&] { return numeric::detail::findModNative(a, b); });
    // The denormal-operand flag, which no C++ exception names, is left out:
    // the arguments' own comparisons raise it.
    constexpr std::uint32_t kNamed = 0x3D;
    bool good = (software.x87 & kNamed) == 0 && (software.other & kNamed) == 0 &&
                (native.other & kNamed) == 0;
    if (numeric::detail::kLongDoubleIsExtended) {
      const std::uint32_t loop =
          binade < 10 ? flagsOf([&] { return find_mod_loop::expected(a, b); }).x87 : 0x32U;
      // Beyond the loop's reach: inexact, underflow and denormal only.
      good = good && (native.x87 & kNamed & ~loop) == 0;
    }
    if (!good && ++failures <= 10) {
      ADD_FAILURE() << "flags: software x87 " << software.x87 << " other " << software.other
                    << ", x87 path x87 " << native.x87 << " other " << native.other;
    }
  }
  EXPECT_EQ(failures, 0U);
}

}  // namespace
