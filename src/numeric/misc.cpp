#include "numeric/misc.hpp"

#include <cmath>
#include <limits>

// findMod and cordist promise the values of the 80-bit extended format;
// anything narrower, or a mode that may reassociate or flush, computes other
// values.
static_assert(std::numeric_limits<long double>::digits == 64,
              "long double must be the 80-bit extended format");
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

long double findMod(double a, double b) noexcept {
  const auto wideA = static_cast<long double>(a);
  const auto wideB = static_cast<long double>(b);
  long double left = a < 0 ? -wideA : wideA;
  const long double step = b < 0 ? -wideB : wideB;
  while (left >= step) {
    const long double next = left - step;
    if (next == left) {
      // No subtraction from here on can change left: the loop would never
      // end.
      return std::numeric_limits<long double>::quiet_NaN();
    }
    left = next;
  }
  return a < 0 ? -left : left;
}

long double cordist(Point p1, Point p2) noexcept {
  const long double dx = static_cast<long double>(p1.first) - static_cast<long double>(p2.first);
  const long double dy = static_cast<long double>(p1.second) - static_cast<long double>(p2.second);
  return std::sqrt(dx * dx + dy * dy);
}

}  // namespace numeric
