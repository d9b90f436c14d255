// Every numeric helper on arguments chosen by the fuzzer, checked against
// exact 128-bit arithmetic and the helpers' stated ranges.

#include <fuzzer/FuzzedDataProvider.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>

#include "numeric/misc.hpp"
#include "numeric/modular.hpp"
#include "oracle.hpp"

namespace {

using oracle::Int128;
constexpr std::int64_t kMin = INT64_MIN;
constexpr std::int64_t kMax = INT64_MAX;
// findMod takes one step per whole multiple of |b| in |a|; more than this
// many cost too much time per input.
constexpr long double kMaxQuotient = 100000;

void checkReal(bool ok, const char* what, long double a, long double b) {
  if (!ok) {
    std::fprintf(stderr, "broken invariant: %s (arguments %.21Lg, %.21Lg)\n", what, a, b);
    std::abort();
  }
}

void check(bool ok, const char* what, std::int64_t a, std::int64_t b) {
  if (!ok) {
    std::fprintf(stderr, "broken invariant: %s (arguments %lld, %lld)\n", what,
                 static_cast<long long>(a), static_cast<long long>(b));
    std::abort();
  }
}

void checkModular(std::int64_t a, std::int64_t b) {
  using numeric::mod;
  const std::int64_t r = numeric::modd(a);
  check(r >= 0 && r < mod && r == oracle::residue(a), "modd", a, b);
  check(numeric::add(a, b) == oracle::residue(Int128{a} + b), "add", a, b);
  check(numeric::mul(a, b) == oracle::residue(Int128{a} * b), "mul", a, b);
  const std::int64_t exact = b <= 0 ? 1 : oracle::power(a, b);
  check(numeric::binpow(a, b) == exact, "binpow", a, b);
  const std::int64_t p = numeric::powmod(a, b);
  check(p > -mod && p < mod && oracle::residue(p) == exact, "powmod", a, b);
  if (a >= 0 && a < mod) {
    check(p == exact, "powmod of a normalised base", a, b);
  }
}

void checkGcdLcm(std::int64_t a, std::int64_t b) {
  const std::int64_t g = numeric::gcd(a, b);
  check(oracle::magnitude(g) == std::gcd(oracle::magnitude(a), oracle::magnitude(b)),
        "gcd magnitude", a, b);
  if (g == 0) {
    check(a == 0 && b == 0 && numeric::lcm(a, b) == 0, "lcm(0, 0)", a, b);
    return;
  }
  check(Int128{a} % g == 0 && Int128{b} % g == 0, "gcd divides", a, b);
  const Int128 multiple = Int128{a} * (Int128{b} / g);
  const std::int64_t l = numeric::lcm(a, b);
  check(static_cast<std::uint64_t>(l) == static_cast<std::uint64_t>(multiple), "lcm bits", a, b);
  if (multiple >= kMin && multiple <= kMax) {
    check(a == 0 || Int128{l} % a == 0, "lcm multiple of a", a, b);
    check(b == 0 || Int128{l} % b == 0, "lcm multiple of b", a, b);
  }
}

void checkMasks(std::int32_t x, std::int32_t bit) {
  const std::int32_t set = numeric::smask(x, bit);
  const std::int32_t cleared = numeric::clmask(x, bit);
  const std::int32_t read = numeric::chmask(x, bit);
  if (bit < 0 || bit > 31) {
    check(set == x && cleared == x && read == 0, "masks outside [0, 31]", x, bit);
    return;
  }
  const auto only = std::uint32_t{1} << bit;
  const auto ux = static_cast<std::uint32_t>(x);
  check(static_cast<std::uint32_t>(set) == (ux | only), "smask", x, bit);
  check(static_cast<std::uint32_t>(cleared) == (ux & ~only), "clmask", x, bit);
  check(numeric::chmask(set, bit) == 1 && numeric::chmask(cleared, bit) == 0, "read-back", x, bit);
  check(read == ((ux & only) != 0 ? 1 : 0), "chmask", x, bit);
}

void checkFindMod(double a, double b, bool exact) {
  const auto wideA = static_cast<long double>(a);
  const auto wideB = static_cast<long double>(b);
  if (!std::isfinite(a) || b == 0 || std::isnan(b)) {
    const long double r = numeric::findMod(a, b);
    // Nothing to subtract from, nothing to subtract, or an unordered test.
    checkReal(std::isnan(r) || std::isnan(b) || std::isinf(b), "findMod out of domain", wideA,
              wideB);
    return;
  }
  if (std::fabs(wideA) / std::fabs(wideB) > kMaxQuotient) {
    return;
  }
  const long double r = numeric::findMod(a, b);
  checkReal(!std::isnan(r), "findMod NaN", wideA, wideB);
  checkReal(std::signbit(r) == std::signbit(a), "findMod sign", wideA, wideB);
  checkReal(std::fabs(r) < std::fabs(wideB), "findMod size", wideA, wideB);
  if (exact) {
    checkReal(r == std::fmod(wideA, wideB), "findMod exact remainder", wideA, wideB);
  }
}

// Checks cordist on two arbitrary points against properties that do not
// restate its formula: symmetry, scaling by powers of two, a distance no
// shorter than either side, and agreement with the library's hypotl.
void checkCordist(FuzzedDataProvider& data) {
  const numeric::Point p1{data.ConsumeFloatingPoint<double>(), data.ConsumeFloatingPoint<double>()};
  const numeric::Point p2{data.ConsumeFloatingPoint<double>(), data.ConsumeFloatingPoint<double>()};
  const int scale = data.ConsumeIntegralInRange(-40, 40);
  const long double d = numeric::cordist(p1, p2);
  const long double dx = static_cast<long double>(p1.first) - static_cast<long double>(p2.first);
  const long double dy = static_cast<long double>(p1.second) - static_cast<long double>(p2.second);

  const long double back = numeric::cordist(p2, p1);
  checkReal(d == back || (std::isnan(d) && std::isnan(back)), "cordist symmetry", dx, dy);
  if (!std::isfinite(dx) || !std::isfinite(dy)) {
    return;
  }
  checkReal(std::isfinite(d), "cordist overflow", dx, dy);
  checkReal(d >= std::fmax(std::fabs(dx), std::fabs(dy)), "cordist below a side", dx, dy);
  // hypotl and cordist are each within about one unit in the last place of
  // the exact distance.
  const long double reference = std::hypot(dx, dy);
  checkReal(std::fabs(d - reference) <= 4 * LDBL_EPSILON * reference, "cordist against hypotl", dx,
            dy);

  // Scaled by 2^scale, every coordinate, difference, square and root scales
  // exactly, as long as each scaled coordinate is a finite normal double.
  const auto scaled = [scale](double x) { return std::ldexp(x, scale); };
  const auto exact = [scale](double x, double y) {
    return y == 0 ? x == 0 : std::isnormal(x) && std::isnormal(y) && std::ldexp(y, -scale) == x;
  };
  const numeric::Point q1{scaled(p1.first), scaled(p1.second)};
  const numeric::Point q2{scaled(p2.first), scaled(p2.second)};
  if (exact(p1.first, q1.first) && exact(p1.second, q1.second) && exact(p2.first, q2.first) &&
      exact(p2.second, q2.second)) {
    checkReal(numeric::cordist(q1, q2) == std::ldexp(d, scale), "cordist scaling", dx, dy);
  }
}

// Checks cordist where the distance is known exactly: the sides of a
// Pythagorean triple (u^2 - v^2, 2uv, u^2 + v^2) from an integer point, and
// two points on one axis line.
void checkCordistExact(FuzzedDataProvider& data) {
  const auto u = data.ConsumeIntegralInRange<std::int64_t>(1, 1 << 15);
  const auto v = data.ConsumeIntegralInRange<std::int64_t>(0, u);
  const int scale = data.ConsumeIntegralInRange(-21, 30);
  const auto x = static_cast<double>(data.ConsumeIntegral<std::int32_t>());
  const auto y = static_cast<double>(data.ConsumeIntegral<std::int32_t>());
  const double a = std::ldexp(static_cast<double>(u * u - v * v), scale);
  const double b = std::ldexp(static_cast<double>(2 * u * v), scale);
  const long double c = std::ldexp(static_cast<long double>(u * u + v * v), scale);
  // From an integer point below 2^31, every coordinate is a multiple of
  // 2^scale below 2^32, exact in a double's 53 bits for -21 <= scale <= 0;
  // for larger scales the triangle starts at 0.
  const double ox = scale <= 0 ? x : 0;
  const double oy = scale <= 0 ? y : 0;
  const auto wideU = static_cast<long double>(u);
  const auto wideV = static_cast<long double>(v);
  checkReal(numeric::cordist({ox, oy}, {ox + a, oy + b}) == c, "cordist on a Pythagorean triple",
            wideU, wideV);
  checkReal(numeric::cordist({ox + b, oy}, {ox, oy - a}) == c, "cordist on a turned triple", wideU,
            wideV);

  // On one axis line the distance is the difference of the other coordinate.
  const auto p = data.ConsumeFloatingPoint<double>();
  const auto q = data.ConsumeFloatingPoint<double>();
  const long double side = std::fabs(static_cast<long double>(p) - static_cast<long double>(q));
  if (std::isfinite(side)) {
    const auto wideP = static_cast<long double>(p);
    const auto wideQ = static_cast<long double>(q);
    checkReal(numeric::cordist({p, y}, {q, y}) == side, "cordist along the x axis", wideP, wideQ);
    checkReal(numeric::cordist({x, p}, {x, q}) == side, "cordist along the y axis", wideP, wideQ);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  switch (data.ConsumeIntegralInRange(0, 6)) {
    case 0:
      checkModular(data.ConsumeIntegral<std::int64_t>(), data.ConsumeIntegral<std::int64_t>());
      break;
    case 1:
      checkGcdLcm(data.ConsumeIntegral<std::int64_t>(), data.ConsumeIntegral<std::int64_t>());
      break;
    case 2:
      checkMasks(data.ConsumeIntegral<std::int32_t>(), data.ConsumeIntegral<std::int32_t>());
      break;
    case 3:
      checkFindMod(data.ConsumeFloatingPoint<double>(), data.ConsumeFloatingPoint<double>(), false);
      break;
    case 4: {
      // Dyadic fractions below 2^31: every subtraction is exact.
      const int scaleA = data.ConsumeIntegralInRange(0, 20);
      const int scaleB = data.ConsumeIntegralInRange(0, 20);
      const double a = std::ldexp(data.ConsumeIntegral<std::int32_t>(), -scaleA);
      const double b = std::ldexp(data.ConsumeIntegral<std::int16_t>(), -scaleB);
      checkFindMod(a, b, true);
      break;
    }
    case 5:
      checkCordist(data);
      break;
    default:
      checkCordistExact(data);
      break;
  }
  return 0;
}
