#ifndef SOLVER_NUMERIC_MISC_HPP
#define SOLVER_NUMERIC_MISC_HPP

#include <cstdint>
#include <limits>
#include <utility>

/// Integer, bit-mask and geometry helpers. Integer remainders and quotients
/// truncate toward zero, as C++'s % and / do. findMod and cordist compute in
/// the 80-bit extended format (64-bit significand), rounding to nearest, on
/// every target: x87's own long double, or the format in software where long
/// double is another. They return its value as long double:
///
/// - exactly where long double holds every extended value: x87's format
///   (x86-64, i386) and IEEE binary128 (arm64, riscv64, s390x);
/// - on IBM's double-double (POWER), as the pair whose high part is the
///   value rounded to the nearest double (ties to even) and whose low part
///   is the rest, value - high, rounded the same way: exact within double's
///   exponent range, rounded beyond it;
/// - where long double is double (32-bit ARM, MSVC), rounded once to the
///   nearest double.
///
/// A value past double's range is then an infinity, and one below half its
/// smallest subnormal a zero, each of the value's sign; a NaN stays a NaN.
/// kExtendedResultsExact says which case holds. The build refuses
/// -ffast-math.
namespace numeric {

/// True where findMod and cordist return the extended format's values
/// exactly, long double holding every one of them (at least 64 significand
/// bits, exponents up to 2^16383, subnormals down to 2^-16445); false where
/// they are rounded as above.
inline constexpr bool kExtendedResultsExact =
    std::numeric_limits<long double>::radix == 2 &&
    std::numeric_limits<long double>::digits >= 64 &&
    std::numeric_limits<long double>::max_exponent >= 16384 &&
    std::numeric_limits<long double>::min_exponent - std::numeric_limits<long double>::digits <=
        -16445 &&
    std::numeric_limits<long double>::denorm_min() < std::numeric_limits<long double>::min();

/// A point in the plane: its two coordinates.
using Point = std::pair<double, double>;

/// Returns the greatest common divisor of a and b by Euclid's algorithm with
/// the truncating remainder. The sign follows the remainders and is not made
/// positive; a zero b returns a as it is, and a remainder by -1 is 0, so
/// every pair is defined. Ex. gcd(12, -18) == -6, gcd(-12, 18) == 6.
[[nodiscard]] std::int64_t gcd(std::int64_t a, std::int64_t b) noexcept;

/// Returns a * (b / gcd(a, b)), a common multiple whose sign follows that
/// formula; lcm(0, 0) is 0. Where the quotient or the product leaves the
/// 64-bit range the result wraps modulo 2^64. Ex. lcm(-4, 6) == -12,
/// lcm(4, -6) == 12.
[[nodiscard]] std::int64_t lcm(std::int64_t a, std::int64_t b) noexcept;

/// Returns x with bit `bit` set (bit 0 least significant, 31 the sign bit);
/// a position outside [0, 31] returns x unchanged. Ex. smask(0, 31) ==
/// INT32_MIN.
[[nodiscard]] std::int32_t smask(std::int32_t x, std::int32_t bit) noexcept;

/// Returns x with bit `bit` cleared; a position outside [0, 31] returns x
/// unchanged. Ex. clmask(-1, 31) == INT32_MAX.
[[nodiscard]] std::int32_t clmask(std::int32_t x, std::int32_t bit) noexcept;

/// Returns bit `bit` of x, 0 or 1; a position outside [0, 31] gives 0.
/// Ex. chmask(INT32_MIN, 31) == 1.
[[nodiscard]] std::int32_t chmask(std::int32_t x, std::int32_t bit) noexcept;

/// Returns the remainder of a by |b| with the sign of a (a zero result
/// included) that repeated subtraction gives, `left = |a|; while (left >=
/// |b|) left = left - |b|;`, each subtraction rounded to the extended
/// format: exact where every subtraction is, otherwise off by what the
/// roundings add up to. Returns a quiet NaN when a subtraction leaves the
/// remainder unchanged (b == 0, an infinite a, or a b too small against a,
/// as in findMod(2^65, 1), where 2^65 - 1 rounds back to 2^65), and a itself
/// when a comparison is unordered (a NaN argument). Ex. findMod(-7.5, 2.0)
/// == -1.5, findMod(2^64, 1) == 0 after 2^64 exact steps.
///
/// The cost grows with the number of binades [2^e, 2^(e+1)) that the
/// remainder crosses, not with the quotient |a| / |b|: within a binade every
/// rounded step takes away the same amount, so a run of them is one exact
/// integer computation; the step into the next binade is rounded on its own,
/// and once |b| lies on the binade's grid every step is exact and the rest
/// is one integer remainder. The same bits as one subtraction per step, in
/// well under a fifth of a microsecond on x86-64 at any quotient up to the
/// limit of progress near 2^65 (extended_bench), where one subtraction per
/// step takes seconds at 10^9 and years at 10^18. Integer arithmetic but
/// for the rounded subtractions between runs: no floating-point flag of
/// its own.
[[nodiscard]] long double findMod(double a, double b) noexcept;

/// Returns the Euclidean distance between p1 and p2, the square root of the
/// sum of the squared differences, all in the extended format, whose range
/// holds the squares of any two finite doubles' difference.
/// Ex. cordist({0, 0}, {3, 4}) == 5.
[[nodiscard]] long double cordist(Point p1, Point p2) noexcept;

}  // namespace numeric

#endif  // SOLVER_NUMERIC_MISC_HPP
