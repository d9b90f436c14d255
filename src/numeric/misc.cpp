#include "numeric/misc.hpp"

#include <cmath>
#include <limits>

#include "numeric/extended.hpp"
#include "numeric/misc_detail.hpp"

// findMod and cordist promise the values of the 80-bit extended format. They
// compute in long double where it is that format (x87), and in the software
// format elsewhere or when SOLVER_SOFT_EXTENDED asks for it; the software
// path's toLongDouble rounds the results where long double cannot hold
// them. A mode that may reassociate or flush computes other values on
// either path.
#ifdef __FAST_MATH__
#error "the floating-point helpers need IEEE semantics; build without -ffast-math"
#endif

namespace numeric {

namespace {

// The truncating remainder a % b for b != 0. A remainder by -1 is always 0,
// and taking it with % would trap for INT64_MIN (the quotient overflows).
[[nodiscard]] std::int64_t truncatingRemainder(std::int64_t a, std::int64_t b) noexcept {
  return b == -1 ? 0 : a % b;
}

// Two's-complement wrapping arithmetic: unsigned operations wrap, and the
// conversion back to signed is modular since C++20.
[[nodiscard]] std::int64_t wrappingNegate(std::int64_t a) noexcept {
  return static_cast<std::int64_t>(0U - static_cast<std::uint64_t>(a));
}

[[nodiscard]] std::int64_t wrappingMultiply(std::int64_t a, std::int64_t b) noexcept {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

[[nodiscard]] bool isBitPosition(std::int32_t bit) noexcept {
  return bit >= 0 && bit < 32;
}

// The mask with only bit `bit` set, for a position in [0, 31]. Unsigned, so
// that bit 31 is not a signed overflow.
[[nodiscard]] std::uint32_t bitOf(std::int32_t bit) noexcept {
  return std::uint32_t{1} << static_cast<std::uint32_t>(bit);
}

// Whether findMod and cordist compute in the software format: where long
// double is not the 80-bit format, and wherever the build option
// SOLVER_SOFT_EXTENDED forces it.
#if defined(SOLVER_SOFT_EXTENDED) && SOLVER_SOFT_EXTENDED
constexpr bool kSoftwareForced = true;
#else
constexpr bool kSoftwareForced = false;
#endif
constexpr bool kSoftware = kSoftwareForced || !detail::kLongDoubleIsExtended;

[[nodiscard]] long double asLongDouble(long double x) noexcept {
  return x;
}

[[nodiscard]] long double asLongDouble(detail::Extended x) noexcept {
  return detail::toLongDouble(x);
}

// findMod's repeated subtraction in the working format Real (long double or
// detail::Extended), from a and b and their values in it.
template <typename Real>
[[nodiscard]] long double remainderBySubtraction(double a, double b, Real wideA,
                                                 Real wideB) noexcept {
  Real left = a < 0 ? -wideA : wideA;
  const Real step = b < 0 ? -wideB : wideB;
  while (left >= step) {
    const Real next = left - step;
    if (next == left) {
      // No subtraction from here on can change left: the loop would never
      // end.
      return std::numeric_limits<long double>::quiet_NaN();
    }
    left = next;
  }
  return asLongDouble(a < 0 ? -left : left);
}

// cordist's square root of the squared differences in the working format
// Real.
template <typename Real>
[[nodiscard]] long double distance(Real x1, Real y1, Real x2, Real y2) noexcept {
  using std::sqrt;  // Or detail::sqrt, found by its argument's type.
  const Real dx = x1 - x2;
  const Real dy = y1 - y2;
  return asLongDouble(sqrt(dx * dx + dy * dy));
}

}  // namespace

std::int64_t gcd(std::int64_t a, std::int64_t b) noexcept {
  while (b != 0) {
    const std::int64_t r = truncatingRemainder(a, b);
    a = b;
    b = r;
  }
  return a;
}

std::int64_t lcm(std::int64_t a, std::int64_t b) noexcept {
  const std::int64_t divisor = gcd(a, b);
  if (divisor == 0) {  // Only for a == b == 0.
    return 0;
  }
  // b / -1 overflows for INT64_MIN; its wrapped value is the wrapped negation.
  const std::int64_t quotient = divisor == -1 ? wrappingNegate(b) : b / divisor;
  return wrappingMultiply(a, quotient);
}

std::int32_t smask(std::int32_t x, std::int32_t bit) noexcept {
  if (!isBitPosition(bit)) {
    return x;
  }
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(x) | bitOf(bit));
}

std::int32_t clmask(std::int32_t x, std::int32_t bit) noexcept {
  if (!isBitPosition(bit)) {
    return x;
  }
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(x) & ~bitOf(bit));
}

std::int32_t chmask(std::int32_t x, std::int32_t bit) noexcept {
  if (!isBitPosition(bit)) {
    return 0;
  }
  return (static_cast<std::uint32_t>(x) & bitOf(bit)) != 0 ? 1 : 0;
}

namespace detail {

long double findModSoftware(double a, double b) noexcept {
  return remainderBySubtraction(a, b, widen(a), widen(b));
}

long double cordistSoftware(Point p1, Point p2) noexcept {
  return distance(widen(p1.first), widen(p1.second), widen(p2.first), widen(p2.second));
}

long double findModNative(double a, double b) noexcept {
  return remainderBySubtraction(a, b, static_cast<long double>(a), static_cast<long double>(b));
}

long double cordistNative(Point p1, Point p2) noexcept {
  return distance(static_cast<long double>(p1.first), static_cast<long double>(p1.second),
                  static_cast<long double>(p2.first), static_cast<long double>(p2.second));
}

}  // namespace detail

long double findMod(double a, double b) noexcept {
  return kSoftware ? detail::findModSoftware(a, b) : detail::findModNative(a, b);
}

long double cordist(Point p1, Point p2) noexcept {
  return kSoftware ? detail::cordistSoftware(p1, p2) : detail::cordistNative(p1, p2);
}

}  // namespace numeric
