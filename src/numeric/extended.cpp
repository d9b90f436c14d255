#include "numeric/extended.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#include "support/int128.hpp"

// The conversion of a result to long double knows these formats only: x87's
// own, one that holds it (IEEE binary128), IBM's double-double, and long
// double as double.
static_assert(numeric::detail::kLongDoubleHoldsExtended || numeric::detail::kLongDoubleIsDouble ||
                  numeric::detail::kLongDoubleIsDoubleDouble,
              "long double is a format that findMod and cordist cannot return their results in: "
              "neither x87's extended format, IEEE binary128, IBM double-double nor IEEE double");

namespace numeric::detail {

namespace {

using support::countLeadingZeros;
using support::UInt128;

constexpr std::uint16_t kSign = 0x8000;
constexpr std::int32_t kMaxField = 0x7FFF;
constexpr std::uint64_t kIntegerBit = std::uint64_t{1} << 63;
// A finite value is significand * 2^(field - kFieldToExponent) for a field
// of 1 or more, and significand * 2^(1 - kFieldToExponent) for field 0: the
// bias, 16383, plus the 63 fraction bits.
constexpr std::int32_t kFieldToExponent = 16383 + 63;

enum class Kind : std::uint8_t { zero, finite, infinity, nan };

// A finite non-zero value as significand * 2^exponent, the significand
// normalised to bit 63 (subnormals too).
struct Unpacked {
  bool negative;
  std::int32_t exponent;
  std::uint64_t significand;
};

[[nodiscard]] std::int32_t fieldOf(Extended x) noexcept {
  return x.signExponent & kMaxField;
}

[[nodiscard]] bool isNegative(Extended x) noexcept {
  return (x.signExponent & kSign) != 0;
}

[[nodiscard]] Kind kindOf(Extended x) noexcept {
  const std::int32_t field = fieldOf(x);
  const bool integerBit = (x.significand & kIntegerBit) != 0;
  if (field == 0) {
    return x.significand == 0 ? Kind::zero : Kind::finite;
  }
  if (!integerBit) {  // An unnormal, a pseudo-infinity or a pseudo-NaN.
    return Kind::nan;
  }
  if (field == kMaxField) {
    return x.significand == kIntegerBit ? Kind::infinity : Kind::nan;
  }
  return Kind::finite;
}

[[nodiscard]] Unpacked unpack(Extended x) noexcept {
  const std::int32_t field = fieldOf(x);
  // A subnormal has field 0 and the exponent of field 1; shifting its
  // significand up to bit 63 lowers the exponent by as much.
  const int shift = std::countl_zero(x.significand);
  return {isNegative(x), (field == 0 ? 1 : field) - kFieldToExponent - shift,
          x.significand << shift};
}

[[nodiscard]] Extended make(bool negative, std::int32_t field, std::uint64_t significand) noexcept {
  return {significand,
          static_cast<std::uint16_t>((negative ? kSign : 0U) | static_cast<std::uint32_t>(field))};
}

[[nodiscard]] Extended zero(bool negative) noexcept {
  return make(negative, 0, 0);
}

[[nodiscard]] Extended infinity(bool negative) noexcept {
  return make(negative, kMaxField, kIntegerBit);
}

// x87's default NaN, the "indefinite": negative, quiet, no payload.
[[nodiscard]] Extended quietNaN() noexcept {
  return make(true, kMaxField, kIntegerBit | (kIntegerBit >> 1));
}

// The double nearest to a finite non-zero value, ties to even: subnormal
// below double's normal range, 0 (of the value's sign) below half its
// smallest subnormal, infinite from 2^1024 (1 - 2^-54) up. Integer
// arithmetic only, so the caller's rounding mode plays no part.
[[nodiscard]] double narrowFinite(Unpacked x) noexcept {
  constexpr std::uint64_t kDoubleSign = std::uint64_t{1} << 63;
  constexpr std::uint64_t kDoubleInfinity = std::uint64_t{0x7FF} << 52;
  const std::uint64_t sign = x.negative ? kDoubleSign : 0;
  // The value lies in [2^binary, 2^(binary + 1)).
  const std::int32_t binary = x.exponent + 63;
  if (binary > 1023) {
    return std::bit_cast<double>(sign | kDoubleInfinity);
  }
  // 11 of the 64 bits go for double's 53, and one more for each step below
  // its normal range. Below 2^-1075 nothing is kept and the value is less
  // than half the smallest subnormal.
  const std::int32_t dropped = binary >= -1022 ? 11 : 11 + (-1022 - binary);
  if (dropped > 64) {
    return std::bit_cast<double>(sign);
  }
  // dropped is in [11, 64]: the shifts below are all less than the width.
  std::uint64_t kept = dropped == 64 ? 0 : x.significand >> dropped;
  const bool half = ((x.significand >> (dropped - 1)) & 1U) != 0;
  const bool below = (x.significand & ((std::uint64_t{1} << (dropped - 1)) - 1)) != 0;
  if (half && (below || (kept & 1U) != 0)) {
    ++kept;
  }
  if (binary < -1022) {
    // A subnormal's bits are its significand; rounding up to 2^52 sets the
    // lowest exponent bit, which makes it the smallest normal value.
    return std::bit_cast<double>(sign | kept);
  }
  // kept is in [2^52, 2^53]: adding it to the exponent field less one puts
  // its integer bit into the field, and a carry to 2^53 raises the exponent
  // (to the infinity's field from the largest binade).
  return std::bit_cast<double>(sign + (static_cast<std::uint64_t>(binary + 1022) << 52) + kept);
}

// x as a double, near enough for an estimate: each half is rounded once and
// so is their sum.
[[nodiscard]] double approximate(UInt128 x) noexcept {
  return static_cast<double>(static_cast<std::uint64_t>(x >> 64)) * 0x1p64 +
         static_cast<double>(static_cast<std::uint64_t>(x));
}

// Rounds (wide + f) * 2^exponent to the format, to nearest with ties to
// even, where f is 0 for an exact value and lies strictly between 0 and 1
// when inexact says the bits below wide are not all zero. wide is not 0;
// when inexact it is at least 2^64, so normalising shifts it by fewer bits
// than are rounded off and f stays below every bit that decides.
[[nodiscard]] Extended round(bool negative, std::int32_t exponent, UInt128 wide,
                             bool inexact) noexcept {
  const int leading = countLeadingZeros(wide);
  wide <<= leading;
  exponent -= leading;
  // Now wide's top bit is bit 127 and the 64-bit significand wide >> 64 has
  // this exponent field, if it is in range.
  std::int32_t field = exponent + 64 + kFieldToExponent;
  // Below the normal range the value is denormalised: field 0, and one more
  // bit rounded off for each step below field 1.
  const std::int32_t dropped = field < 1 ? 65 - field : 64;
  const bool subnormal = dropped > 64;

  std::uint64_t kept = 0;
  bool half = false;
  bool below = inexact;
  if (dropped > 128) {
    below = true;  // wide is not zero, and all of it lies below the half.
  } else if (dropped == 128) {
    half = (wide >> 127) != 0;
    below = below || (wide << 1) != 0;
  } else {
    // 64 <= dropped < 128: every shift below is less than the width.
    const auto shift = static_cast<int>(dropped);
    kept = static_cast<std::uint64_t>(wide >> shift);
    half = ((wide >> (shift - 1)) & 1U) != 0;
    below = below || (wide & ((UInt128{1} << (shift - 1)) - 1)) != 0;
  }
  if (half && (below || (kept & 1U) != 0)) {
    ++kept;
    if (kept == 0) {  // 2^64: a carry out of a normal significand.
      kept = kIntegerBit;
      ++field;
    }
  }
  if (subnormal) {
    // Rounding up to 2^63 reaches the smallest normal value.
    return make(negative, (kept & kIntegerBit) != 0 ? 1 : 0, kept);
  }
  if (field >= kMaxField) {
    return infinity(negative);
  }
  return make(negative, field, kept);
}

// The sum of two finite non-zero values; b is the smaller in magnitude.
[[nodiscard]] Extended addMagnitudes(Unpacked a, Unpacked b) noexcept {
  if (a.negative != b.negative && a.exponent == b.exponent && a.significand == b.significand) {
    return zero(false);  // Exact cancellation is +0 when rounding to nearest.
  }
  // 63 spare bits below each significand: b's bits shifted out below them
  // only decide a sticky bit, and a carry still fits above.
  const UInt128 wideA = UInt128{a.significand} << 63;
  const UInt128 wideB = UInt128{b.significand} << 63;
  const auto distance = static_cast<std::uint32_t>(a.exponent - b.exponent);
  UInt128 aligned = 0;
  bool inexact = true;
  // A shift by 128 or more is undefined behaviour: b is then all sticky.
  if (distance < 128) {
    aligned = wideB >> static_cast<int>(distance);
    inexact = (wideB & ((UInt128{1} << static_cast<int>(distance)) - 1)) != 0;
  }
  UInt128 wide = 0;
  if (a.negative == b.negative) {
    wide = wideA + aligned;
  } else {
    // The true value lies strictly between wideA - aligned - 1 and
    // wideA - aligned when bits of b were shifted out.
    wide = wideA - aligned - (inexact ? 1U : 0U);
  }
  return round(a.negative, a.exponent - 63, wide, inexact);
}

[[nodiscard]] bool magnitudeBelow(Unpacked a, Unpacked b) noexcept {
  return a.exponent != b.exponent ? a.exponent < b.exponent : a.significand < b.significand;
}

// The exponent field and significand as one number that orders canonical
// values by magnitude: subnormals below the normal values, infinity above.
[[nodiscard]] UInt128 magnitudeKey(Extended x) noexcept {
  return (UInt128{static_cast<std::uint32_t>(fieldOf(x))} << 64) | x.significand;
}

enum class Order : std::uint8_t { less, equal, greater, unordered };

// How a compares with b: unordered when either is a NaN, and the two zeros
// equal.
[[nodiscard]] Order compare(Extended a, Extended b) noexcept {
  const Kind kindA = kindOf(a);
  const Kind kindB = kindOf(b);
  if (kindA == Kind::nan || kindB == Kind::nan) {
    return Order::unordered;
  }
  if (kindA == Kind::zero && kindB == Kind::zero) {
    return Order::equal;
  }
  if (isNegative(a) != isNegative(b)) {
    return isNegative(a) ? Order::less : Order::greater;
  }
  const UInt128 keyA = magnitudeKey(a);
  const UInt128 keyB = magnitudeKey(b);
  if (keyA == keyB) {
    return Order::equal;
  }
  // Between negative values the larger magnitude is the smaller value.
  return (keyA > keyB) != isNegative(a) ? Order::greater : Order::less;
}

// The integer square root of x, for x in [2^126, 2^128): floor(sqrt(x)).
[[nodiscard]] std::uint64_t integerSquareRoot(UInt128 x) noexcept {
  // The double estimate is within a few thousand units; one step of Newton's
  // method in floating point brings it within a few, and the loops make it
  // exact whatever the error was.
  constexpr std::uint64_t kLargest = ~std::uint64_t{0};
  const double estimate = std::sqrt(approximate(x));
  std::uint64_t root = estimate >= 0x1p64 ? kLargest : static_cast<std::uint64_t>(estimate);
  const UInt128 square = UInt128{root} * root;
  const double difference = square > x ? -approximate(square - x) : approximate(x - square);
  const double step = difference / (2.0 * static_cast<double>(root));
  // |step| is far below 2^63 here, so the conversion is defined.
  if (step >= 0) {
    const auto up = static_cast<std::uint64_t>(step);
    root = up > kLargest - root ? kLargest : root + up;
  } else {
    const auto down = static_cast<std::uint64_t>(-step);
    root = down >= root ? 1 : root - down;
  }
  while (UInt128{root} * root > x) {
    --root;
  }
  while (root != kLargest && UInt128{root + 1} * (root + 1) <= x) {
    ++root;
  }
  return root;
}

}  // namespace

Extended widen(double x) noexcept {
  const auto bits = std::bit_cast<std::uint64_t>(x);
  const bool negative = (bits >> 63) != 0;
  const auto field = static_cast<std::int32_t>((bits >> 52) & 0x7FFU);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  if (field == 0x7FF) {
    return fraction == 0 ? infinity(negative) : quietNaN();
  }
  if (field == 0) {
    if (fraction == 0) {
      return zero(negative);
    }
    // fraction * 2^-1074, normalised: its top bit moves to bit 63.
    const int shift = std::countl_zero(fraction);
    return make(negative, kFieldToExponent - 1074 - shift, fraction << shift);
  }
  return make(negative, field - 1023 + 16383, kIntegerBit | (fraction << 11));
}

double narrow(Extended x) noexcept {
  switch (kindOf(x)) {
    case Kind::nan:
      return std::numeric_limits<double>::quiet_NaN();
    case Kind::infinity:
      return isNegative(x) ? -std::numeric_limits<double>::infinity()
                           : std::numeric_limits<double>::infinity();
    case Kind::zero:
      return isNegative(x) ? -0.0 : 0.0;
    case Kind::finite:
      break;
  }
  return narrowFinite(unpack(x));
}

long double toLongDouble(Extended x) noexcept {
  if constexpr (kLongDoubleIsExtended) {
    // The same ten bytes, little-endian as on every x87; the padding of the
    // long double stays zero.
    unsigned char bytes[sizeof(long double)] = {};
    std::memcpy(bytes, &x.significand, sizeof x.significand);
    std::memcpy(bytes + sizeof x.significand, &x.signExponent, sizeof x.signExponent);
    long double result = 0;
    std::memcpy(&result, bytes, sizeof result);
    return result;
  } else if constexpr (kLongDoubleHoldsExtended) {
    const bool negative = isNegative(x);
    long double magnitude = 0;
    switch (kindOf(x)) {
      case Kind::nan:
        return std::numeric_limits<long double>::quiet_NaN();
      case Kind::infinity:
        magnitude = std::numeric_limits<long double>::infinity();
        break;
      default: {
        // significand * 2^exponent with a 64-bit significand and an exponent
        // in long double's range: exact, and so is ldexp's scaling.
        const std::int32_t field = fieldOf(x);
        magnitude = std::ldexp(static_cast<long double>(x.significand),
                               (field == 0 ? 1 : field) - kFieldToExponent);
        break;
      }
    }
    return negative ? -magnitude : magnitude;
  } else if constexpr (kLongDoubleIsDoubleDouble) {
    // The high part, then what it leaves: x - high is exact in the extended
    // format (high is x rounded, so the difference has at most the bits
    // that rounding dropped). An infinite or NaN high part has a zero low
    // part. The pair is stored as it is, high part first, rather than
    // added, which would lose the sign of a zero.
    const double high = narrow(x);
    const double parts[2] = {high, std::isfinite(high) ? narrow(x - widen(high)) : 0.0};
    long double result = 0;
    std::memcpy(&result, parts, sizeof result);
    return result;
  } else {
    return static_cast<long double>(narrow(x));
  }
}

Extended operator-(Extended x) noexcept {
  x.signExponent = static_cast<std::uint16_t>(x.signExponent ^ kSign);
  return x;
}

Extended operator+(Extended a, Extended b) noexcept {
  const Kind kindA = kindOf(a);
  const Kind kindB = kindOf(b);
  if (kindA == Kind::nan || kindB == Kind::nan) {
    return quietNaN();
  }
  if (kindA == Kind::infinity || kindB == Kind::infinity) {
    if (kindA == Kind::infinity && kindB == Kind::infinity && isNegative(a) != isNegative(b)) {
      return quietNaN();
    }
    return kindA == Kind::infinity ? a : b;
  }
  if (kindA == Kind::zero && kindB == Kind::zero) {
    return zero(isNegative(a) && isNegative(b));
  }
  if (kindA == Kind::zero) {
    return b;
  }
  if (kindB == Kind::zero) {
    return a;
  }
  const Unpacked unpackedA = unpack(a);
  const Unpacked unpackedB = unpack(b);
  return magnitudeBelow(unpackedA, unpackedB) ? addMagnitudes(unpackedB, unpackedA)
                                              : addMagnitudes(unpackedA, unpackedB);
}

Extended operator-(Extended a, Extended b) noexcept {
  return a + -b;
}

Extended operator*(Extended a, Extended b) noexcept {
  const Kind kindA = kindOf(a);
  const Kind kindB = kindOf(b);
  const bool negative = isNegative(a) != isNegative(b);
  if (kindA == Kind::nan || kindB == Kind::nan) {
    return quietNaN();
  }
  if (kindA == Kind::infinity || kindB == Kind::infinity) {
    return kindA == Kind::zero || kindB == Kind::zero ? quietNaN() : infinity(negative);
  }
  if (kindA == Kind::zero || kindB == Kind::zero) {
    return zero(negative);
  }
  const Unpacked unpackedA = unpack(a);
  const Unpacked unpackedB = unpack(b);
  // The product of two 64-bit significands is exact in 128 bits.
  return round(negative, unpackedA.exponent + unpackedB.exponent,
               UInt128{unpackedA.significand} * unpackedB.significand, false);
}

Extended sqrt(Extended x) noexcept {
  switch (kindOf(x)) {
    case Kind::nan:
      return quietNaN();
    case Kind::zero:
      return x;
    case Kind::infinity:
      return isNegative(x) ? quietNaN() : x;
    case Kind::finite:
      break;
  }
  if (isNegative(x)) {
    return quietNaN();
  }
  const Unpacked unpacked = unpack(x);
  // x = wide * 2^(2 * half) with wide in [2^126, 2^128), so that the root
  // of wide has exactly 64 bits.
  const int shift = (unpacked.exponent - 63) % 2 == 0 ? 63 : 64;
  const UInt128 wide = UInt128{unpacked.significand} << shift;
  const std::int32_t half = (unpacked.exponent - shift) / 2;
  std::uint64_t root = integerSquareRoot(wide);
  // The root lies above root + 1/2 exactly when wide > root^2 + root, and
  // never on it (wide is an integer): the remainder decides the rounding.
  std::int32_t field = half + kFieldToExponent;
  if (wide - UInt128{root} * root > root) {
    ++root;
    if (root == 0) {  // Rounded up to 2^64.
      root = kIntegerBit;
      ++field;
    }
  }
  // The root of any finite value lies well inside the normal range.
  return make(false, field, root);
}

bool operator>=(Extended a, Extended b) noexcept {
  const Order order = compare(a, b);
  return order == Order::greater || order == Order::equal;
}

bool operator==(Extended a, Extended b) noexcept {
  return compare(a, b) == Order::equal;
}

bool isUnordered(Extended a, Extended b) noexcept {
  return compare(a, b) == Order::unordered;
}

}  // namespace numeric::detail
