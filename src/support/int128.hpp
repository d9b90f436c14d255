#ifndef SOLVER_SUPPORT_INT128_HPP
#define SOLVER_SUPPORT_INT128_HPP

#include <bit>
#include <cstdint>

/// 128-bit integers: the compiler's own where it has them (__int128 of GCC
/// and Clang on 64-bit targets), and otherwise two small classes with the
/// same operations, built from two 64-bit halves. The classes are compiled
/// everywhere, so that they can be tested against the compiler's type where
/// both exist. Shared by the program (the memory model's exact byte counts)
/// and the numeric helpers' sources; no installed header of the library
/// holds one, so it is not installed.
///
/// Both classes wrap modulo 2^128 as unsigned arithmetic does. As with the
/// built-in types, a shift count must lie in [0, 127] and a divisor must not
/// be 0; unlike them, PortableInt128's quotient of its minimum by -1 wraps to
/// the minimum (remainder 0) instead of being undefined.
namespace support {

/// An unsigned 128-bit integer, modulo 2^128.
class PortableUInt128 {
 public:
  constexpr PortableUInt128() noexcept = default;

  /// The value x; implicit, as the built-in type converts from 64 bits.
  // cppcheck-suppress noExplicitConstructor
  constexpr PortableUInt128(std::uint64_t x) noexcept
      : low_(x) {}  // NOLINT(google-explicit-constructor)

  /// Returns high * 2^64 + low.
  [[nodiscard]] static constexpr PortableUInt128 fromHalves(std::uint64_t high,
                                                            std::uint64_t low) noexcept {
    PortableUInt128 result;
    result.high_ = high;
    result.low_ = low;
    return result;
  }

  [[nodiscard]] constexpr std::uint64_t high() const noexcept { return high_; }
  [[nodiscard]] constexpr std::uint64_t low() const noexcept { return low_; }

  /// The low 64 bits, as the built-in conversion gives them.
  constexpr explicit operator std::uint64_t() const noexcept { return low_; }
  /// The low 64 bits read as a signed value (modular since C++20).
  constexpr explicit operator std::int64_t() const noexcept {
    return static_cast<std::int64_t>(low_);
  }
  constexpr explicit operator bool() const noexcept { return (high_ | low_) != 0; }

  friend constexpr PortableUInt128 operator+(PortableUInt128 a, PortableUInt128 b) noexcept {
    const std::uint64_t sum = a.low_ + b.low_;
    // The low halves carried exactly when their sum wrapped below either.
    return fromHalves(a.high_ + b.high_ + (sum < a.low_ ? 1U : 0U), sum);
  }

  friend constexpr PortableUInt128 operator-(PortableUInt128 a, PortableUInt128 b) noexcept {
    return fromHalves(a.high_ - b.high_ - (a.low_ < b.low_ ? 1U : 0U), a.low_ - b.low_);
  }

  friend constexpr PortableUInt128 operator-(PortableUInt128 a) noexcept {
    return PortableUInt128{} - a;
  }

  friend constexpr PortableUInt128 operator*(PortableUInt128 a, PortableUInt128 b) noexcept {
    // The full product of the low halves, plus the low halves of the cross
    // products in the high half; everything above 2^128 is dropped.
    PortableUInt128 result = multiplyHalves(a.low_, b.low_);
    result.high_ += a.high_ * b.low_ + a.low_ * b.high_;
    return result;
  }

  /// Returns a * b exactly: the product of two 64-bit values fits in 128
  /// bits.
  [[nodiscard]] static constexpr PortableUInt128 multiplyHalves(std::uint64_t a,
                                                                std::uint64_t b) noexcept {
    // Schoolbook multiplication in 32-bit digits: each partial product of
    // two digits fits in 64 bits, and so does each column sum below, since
    // (2^32 - 1)^2 + 2 (2^32 - 1) < 2^64.
    constexpr std::uint64_t kDigit = 0xFFFFFFFFU;
    const std::uint64_t a0 = a & kDigit;
    const std::uint64_t a1 = a >> 32;
    const std::uint64_t b0 = b & kDigit;
    const std::uint64_t b1 = b >> 32;
    const std::uint64_t p00 = a0 * b0;
    const std::uint64_t p01 = a0 * b1;
    const std::uint64_t p10 = a1 * b0;
    const std::uint64_t p11 = a1 * b1;
    const std::uint64_t middle = (p00 >> 32) + (p01 & kDigit) + (p10 & kDigit);
    return fromHalves(p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32),
                      (middle << 32) | (p00 & kDigit));
  }

  friend constexpr PortableUInt128 operator/(PortableUInt128 a, PortableUInt128 b) noexcept {
    PortableUInt128 quotient;
    PortableUInt128 remainder;
    divide(a, b, quotient, remainder);
    return quotient;
  }

  friend constexpr PortableUInt128 operator%(PortableUInt128 a, PortableUInt128 b) noexcept {
    PortableUInt128 quotient;
    PortableUInt128 remainder;
    divide(a, b, quotient, remainder);
    return remainder;
  }

  /// Sets quotient to a / b and remainder to a % b, for b != 0.
  static constexpr void divide(PortableUInt128 a, PortableUInt128 b, PortableUInt128& quotient,
                               PortableUInt128& remainder) noexcept;

  friend constexpr PortableUInt128 operator<<(PortableUInt128 a, int count) noexcept {
    // Shifting a 64-bit half by 64 is undefined: 0 and 64 and beyond are
    // taken apart.
    if (count == 0) {
      return a;
    }
    if (count >= 64) {
      return fromHalves(a.low_ << (count - 64), 0);
    }
    return fromHalves((a.high_ << count) | (a.low_ >> (64 - count)), a.low_ << count);
  }

  friend constexpr PortableUInt128 operator>>(PortableUInt128 a, int count) noexcept {
    if (count == 0) {
      return a;
    }
    if (count >= 64) {
      return fromHalves(0, a.high_ >> (count - 64));
    }
    return fromHalves(a.high_ >> count, (a.low_ >> count) | (a.high_ << (64 - count)));
  }

  friend constexpr PortableUInt128 operator&(PortableUInt128 a, PortableUInt128 b) noexcept {
    return fromHalves(a.high_ & b.high_, a.low_ & b.low_);
  }

  friend constexpr PortableUInt128 operator|(PortableUInt128 a, PortableUInt128 b) noexcept {
    return fromHalves(a.high_ | b.high_, a.low_ | b.low_);
  }

  friend constexpr PortableUInt128 operator^(PortableUInt128 a, PortableUInt128 b) noexcept {
    return fromHalves(a.high_ ^ b.high_, a.low_ ^ b.low_);
  }

  friend constexpr PortableUInt128 operator~(PortableUInt128 a) noexcept {
    return fromHalves(~a.high_, ~a.low_);
  }

  friend constexpr bool operator==(PortableUInt128 a, PortableUInt128 b) noexcept = default;

  friend constexpr bool operator<(PortableUInt128 a, PortableUInt128 b) noexcept {
    return a.high_ != b.high_ ? a.high_ < b.high_ : a.low_ < b.low_;
  }
  friend constexpr bool operator>(PortableUInt128 a, PortableUInt128 b) noexcept { return b < a; }
  friend constexpr bool operator<=(PortableUInt128 a, PortableUInt128 b) noexcept {
    return !(b < a);
  }
  friend constexpr bool operator>=(PortableUInt128 a, PortableUInt128 b) noexcept {
    return !(a < b);
  }

  constexpr PortableUInt128& operator+=(PortableUInt128 b) noexcept { return *this = *this + b; }
  constexpr PortableUInt128& operator-=(PortableUInt128 b) noexcept { return *this = *this - b; }
  constexpr PortableUInt128& operator*=(PortableUInt128 b) noexcept { return *this = *this * b; }
  constexpr PortableUInt128& operator/=(PortableUInt128 b) noexcept { return *this = *this / b; }
  constexpr PortableUInt128& operator%=(PortableUInt128 b) noexcept { return *this = *this % b; }
  constexpr PortableUInt128& operator<<=(int count) noexcept { return *this = *this << count; }
  constexpr PortableUInt128& operator>>=(int count) noexcept { return *this = *this >> count; }

 private:
  // Declared in this order so that the defaulted == compares both halves.
  std::uint64_t high_ = 0;
  std::uint64_t low_ = 0;
};

/// Returns the number of zero bits above the highest set bit of x: 128 for 0.
[[nodiscard]] constexpr int countLeadingZeros(PortableUInt128 x) noexcept {
  return x.high() != 0 ? std::countl_zero(x.high()) : 64 + std::countl_zero(x.low());
}

constexpr void PortableUInt128::divide(PortableUInt128 a, PortableUInt128 b,
                                       PortableUInt128& quotient,
                                       PortableUInt128& remainder) noexcept {
  if (a.high_ == 0 && b.high_ == 0) {
    quotient = a.low_ / b.low_;
    remainder = a.low_ % b.low_;
    return;
  }
  quotient = 0;
  remainder = a;
  if (a < b) {
    return;
  }
  // Long division, one bit of the quotient per step, from the highest bit
  // at which b fits under a: at most 128 steps, none shifting past the top.
  const int steps = countLeadingZeros(b) - countLeadingZeros(a);
  PortableUInt128 divisor = b << steps;
  for (int bit = steps; bit >= 0; --bit) {
    quotient <<= 1;
    if (remainder >= divisor) {
      remainder -= divisor;
      quotient.low_ |= 1U;
    }
    divisor >>= 1;
  }
}

/// A signed 128-bit integer in two's complement: the arithmetic wraps
/// modulo 2^128, quotients truncate toward zero and remainders take the sign
/// of the dividend, as the built-in types' do.
class PortableInt128 {
 public:
  constexpr PortableInt128() noexcept = default;

  /// The value x; implicit, as the built-in type converts from 64 bits.
  // cppcheck-suppress noExplicitConstructor
  constexpr PortableInt128(std::int64_t x) noexcept  // NOLINT(google-explicit-constructor)
      : bits_(PortableUInt128::fromHalves(x < 0 ? ~std::uint64_t{0} : 0,
                                          static_cast<std::uint64_t>(x))) {}

  /// The value whose two's-complement bits are `bits`.
  [[nodiscard]] static constexpr PortableInt128 fromBits(PortableUInt128 bits) noexcept {
    PortableInt128 result;
    result.bits_ = bits;
    return result;
  }

  [[nodiscard]] constexpr PortableUInt128 bits() const noexcept { return bits_; }
  [[nodiscard]] constexpr bool isNegative() const noexcept { return (bits_.high() >> 63) != 0; }

  /// The low 64 bits, read as signed (modular since C++20) or unsigned.
  constexpr explicit operator std::int64_t() const noexcept {
    return static_cast<std::int64_t>(bits_.low());
  }
  constexpr explicit operator std::uint64_t() const noexcept { return bits_.low(); }

  friend constexpr PortableInt128 operator+(PortableInt128 a, PortableInt128 b) noexcept {
    return fromBits(a.bits_ + b.bits_);
  }
  friend constexpr PortableInt128 operator-(PortableInt128 a, PortableInt128 b) noexcept {
    return fromBits(a.bits_ - b.bits_);
  }
  friend constexpr PortableInt128 operator-(PortableInt128 a) noexcept {
    return fromBits(-a.bits_);
  }
  // The low 128 bits of a product are the same for signed and unsigned
  // operands.
  friend constexpr PortableInt128 operator*(PortableInt128 a, PortableInt128 b) noexcept {
    return fromBits(a.bits_ * b.bits_);
  }

  friend constexpr PortableInt128 operator/(PortableInt128 a, PortableInt128 b) noexcept {
    // On the magnitudes, then signed: the minimum's magnitude, 2^127, is
    // exact unsigned, and its quotient by -1 wraps back to the minimum.
    const PortableUInt128 quotient = a.magnitude() / b.magnitude();
    return fromBits(a.isNegative() != b.isNegative() ? -quotient : quotient);
  }

  friend constexpr PortableInt128 operator%(PortableInt128 a, PortableInt128 b) noexcept {
    const PortableUInt128 remainder = a.magnitude() % b.magnitude();
    return fromBits(a.isNegative() ? -remainder : remainder);
  }

  friend constexpr bool operator==(PortableInt128 a, PortableInt128 b) noexcept = default;

  friend constexpr bool operator<(PortableInt128 a, PortableInt128 b) noexcept {
    // Flipping the sign bits orders two's-complement values as unsigned.
    const PortableUInt128 flip = PortableUInt128::fromHalves(std::uint64_t{1} << 63, 0);
    return (a.bits_ ^ flip) < (b.bits_ ^ flip);
  }
  friend constexpr bool operator>(PortableInt128 a, PortableInt128 b) noexcept { return b < a; }
  friend constexpr bool operator<=(PortableInt128 a, PortableInt128 b) noexcept { return !(b < a); }
  friend constexpr bool operator>=(PortableInt128 a, PortableInt128 b) noexcept { return !(a < b); }

  constexpr PortableInt128& operator+=(PortableInt128 b) noexcept { return *this = *this + b; }
  constexpr PortableInt128& operator-=(PortableInt128 b) noexcept { return *this = *this - b; }
  constexpr PortableInt128& operator*=(PortableInt128 b) noexcept { return *this = *this * b; }
  constexpr PortableInt128& operator/=(PortableInt128 b) noexcept { return *this = *this / b; }
  constexpr PortableInt128& operator%=(PortableInt128 b) noexcept { return *this = *this % b; }

 private:
  [[nodiscard]] constexpr PortableUInt128 magnitude() const noexcept {
    return isNegative() ? -bits_ : bits_;
  }

  PortableUInt128 bits_;
};

// SOLVER_PORTABLE_INT128 forces the classes where the compiler's types
// exist, so that everything built on them is tested on the main platform.
#if defined(__SIZEOF_INT128__) && !(defined(SOLVER_PORTABLE_INT128) && SOLVER_PORTABLE_INT128)
// __extension__ keeps -Wpedantic quiet about the compiler's 128-bit types.
__extension__ typedef unsigned __int128 UInt128;  // NOLINT(modernize-use-using)
__extension__ typedef __int128 Int128;            // NOLINT(modernize-use-using)

/// Returns the number of zero bits above the highest set bit of x: 128 for 0.
[[nodiscard]] constexpr int countLeadingZeros(UInt128 x) noexcept {
  const auto high = static_cast<std::uint64_t>(x >> 64);
  return high != 0 ? std::countl_zero(high) : 64 + std::countl_zero(static_cast<std::uint64_t>(x));
}
#else
using UInt128 = PortableUInt128;
using Int128 = PortableInt128;
#endif

}  // namespace support

#endif  // SOLVER_SUPPORT_INT128_HPP
