#ifndef SOLVER_NUMERIC_EXTENDED_HPP
#define SOLVER_NUMERIC_EXTENDED_HPP

#include <cstdint>
#include <limits>

#include "numeric/misc.hpp"

/// The 80-bit extended format of x87 in software, for the targets whose long
/// double is another format. Internal to the numeric helpers: not installed.
///
/// Every operation rounds to nearest, ties to even, to the 64-bit
/// significand; results below the normal range are denormalised and rounded
/// once (gradual underflow down to 2^-16445, no flush to zero); results
/// beyond the largest finite value become infinities. The values, and the
/// signs of zero, are x87's with its default control word; a NaN result is a
/// NaN, with no promise about its sign or payload.
namespace numeric::detail {

/// True where long double is the 80-bit extended format itself (x87).
inline constexpr bool kLongDoubleIsExtended =
    std::numeric_limits<long double>::radix == 2 &&
    std::numeric_limits<long double>::digits == 64 &&
    std::numeric_limits<long double>::max_exponent == 16384 &&
    std::numeric_limits<long double>::min_exponent == -16381;

/// True where long double holds every extended value exactly: at least 64
/// significand bits, the exponent range up to 2^16384, and steps of 2^-16445
/// or finer at the bottom (x87's own format, IEEE binary128).
inline constexpr bool kLongDoubleHoldsExtended = kExtendedResultsExact;

/// True where long double is IEEE double itself (32-bit ARM, MSVC).
inline constexpr bool kLongDoubleIsDouble =
    std::numeric_limits<long double>::radix == 2 &&
    std::numeric_limits<long double>::digits == std::numeric_limits<double>::digits &&
    std::numeric_limits<long double>::max_exponent == std::numeric_limits<double>::max_exponent &&
    std::numeric_limits<long double>::min_exponent == std::numeric_limits<double>::min_exponent;

/// True where long double is IBM's double-double: a pair of doubles, the
/// high part first, whose sum is the value (POWER's default).
inline constexpr bool kLongDoubleIsDoubleDouble =
    std::numeric_limits<long double>::radix == 2 &&
    std::numeric_limits<long double>::digits == 2 * std::numeric_limits<double>::digits &&
    std::numeric_limits<long double>::max_exponent == std::numeric_limits<double>::max_exponent &&
    sizeof(long double) == 2 * sizeof(double);

/// An extended value in x87's encoding: bit 15 of signExponent is the sign,
/// bits 0-14 the biased exponent (bias 16383; 0 for zeros and subnormals,
/// 0x7FFF for infinities and NaNs), and significand holds the 64-bit
/// significand with its integer bit (bit 63) explicit: set exactly when the
/// exponent field is not 0. The operations take and give these canonical
/// encodings; any other (an unnormal, a pseudo-infinity) counts as a NaN.
/// Ex. 1.0 is {0x8000000000000000, 0x3FFF}.
struct Extended {
  std::uint64_t significand = 0;
  std::uint16_t signExponent = 0;
};

/// Returns x exactly: every double, subnormals included, is a normal extended
/// value; infinities stay infinities and a NaN becomes a quiet NaN.
[[nodiscard]] Extended widen(double x) noexcept;

/// Returns x rounded to the nearest double, ties to even: subnormal below
/// double's normal range, infinite from 2^1024 (1 - 2^-54) up; zeros and
/// infinities keep their signs and a NaN gives a quiet NaN.
[[nodiscard]] double narrow(Extended x) noexcept;

/// Returns x as the compiler's long double: exactly where it holds every
/// extended value (kLongDoubleHoldsExtended); on double-double, the high
/// part narrow(x) and the low part narrow(x - high) (0 where the high part
/// is infinite or a NaN); where long double is double, narrow(x).
[[nodiscard]] long double toLongDouble(Extended x) noexcept;

/// Returns -x: the sign flipped, zeros and NaNs included; exact.
[[nodiscard]] Extended operator-(Extended x) noexcept;

/// Returns a + b rounded. An exact zero sum is +0 unless both operands are
/// -0; inf + -inf is a NaN. Ex. (-0) + (-0) == -0.
[[nodiscard]] Extended operator+(Extended a, Extended b) noexcept;

/// Returns a - b rounded, as a + (-b): x - x is +0 for every finite x.
[[nodiscard]] Extended operator-(Extended a, Extended b) noexcept;

/// Returns a * b rounded, its sign the exclusive or of theirs, zeros
/// included; 0 * inf is a NaN.
[[nodiscard]] Extended operator*(Extended a, Extended b) noexcept;

/// Returns the square root of x correctly rounded: sqrt(-0) is -0,
/// sqrt(+inf) is +inf, and any other negative x gives a NaN.
[[nodiscard]] Extended sqrt(Extended x) noexcept;

/// Returns whether a >= b; false when either is a NaN (unordered), and
/// -0 >= +0 holds.
[[nodiscard]] bool operator>=(Extended a, Extended b) noexcept;

/// Returns whether a and b are the same number: false when either is a NaN,
/// and -0 == +0.
[[nodiscard]] bool operator==(Extended a, Extended b) noexcept;

/// Returns whether a and b are unordered: at least one of them is a NaN.
[[nodiscard]] bool isUnordered(Extended a, Extended b) noexcept;

}  // namespace numeric::detail

#endif  // SOLVER_NUMERIC_EXTENDED_HPP
