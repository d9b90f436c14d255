#ifndef SOLVER_NUMERIC_MISC_HPP
#define SOLVER_NUMERIC_MISC_HPP

#include <cstdint>
#include <utility>

/// Integer, bit-mask and geometry helpers. Integer remainders and quotients
/// truncate toward zero, as C++'s % and / do. findMod and cordist compute in
/// the 80-bit extended format (64-bit significand), rounding to nearest, and
/// return its value exactly as long double: x87's own long double, or the
/// format in software where long double is wider (IEEE binary128, as on
/// arm64 and riscv64). The build refuses a target whose long double cannot
/// hold every extended value (double-double, a 64-bit long double), and
/// -ffast-math.
namespace numeric {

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
/// included) by repeated subtraction, each rounded to the extended format,
/// so one step per whole multiple of |b| in |a|: exact where every
/// subtraction is, otherwise off by what the roundings add up to. Returns a
/// quiet NaN when a subtraction leaves the remainder unchanged (b == 0, an
/// infinite a, or a b too small against a), and a itself when a comparison
/// is unordered (a NaN argument). Ex. findMod(-7.5, 2.0) == -1.5.
[[nodiscard]] long double findMod(double a, double b) noexcept;

/// Returns the Euclidean distance between p1 and p2, the square root of the
/// sum of the squared differences, all in the extended format, whose range
/// holds the squares of any two finite doubles' difference.
/// Ex. cordist({0, 0}, {3, 4}) == 5.
[[nodiscard]] long double cordist(Point p1, Point p2) noexcept;

}  // namespace numeric

#endif  // SOLVER_NUMERIC_MISC_HPP
