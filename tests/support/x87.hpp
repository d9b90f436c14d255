#ifndef SOLVER_TESTS_X87_HPP
#define SOLVER_TESTS_X87_HPP

// x87's long double as the reference of the software extended format, for
// the tests and fuzzers: the one's bits as the other, and whether two
// results agree. toNative and fromNative mean something only where long
// double is x87's format (numeric::detail::kLongDoubleIsExtended).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "numeric/extended.hpp"

namespace x87 {

using numeric::detail::Extended;

// A NaN: the largest exponent field with anything but the integer bit alone.
inline bool isNaN(Extended x) {
  return (x.signExponent & 0x7FFFU) == 0x7FFFU && x.significand != std::uint64_t{1} << 63;
}

// The results agree: the same bits (the sign of zero included), or both NaN.
inline bool agree(Extended got, Extended expected) {
  if (isNaN(expected)) {
    return isNaN(got);
  }
  return got.signExponent == expected.signExponent && got.significand == expected.significand;
}

inline std::string describe(Extended x) {
  char text[80];
  std::snprintf(text, sizeof text, "{sign %d, field 0x%04x, significand 0x%016llx}",
                x.signExponent >> 15, x.signExponent & 0x7FFF,
                static_cast<unsigned long long>(x.significand));
  return text;
}

// Room for x87's ten bytes and for any long double, so that these compile
// (and mean nothing) on every target.
inline constexpr std::size_t kNativeBytes = sizeof(long double) < 10 ? 10 : sizeof(long double);

// The ten bytes of x87's format, little-endian; long double's padding stays
// zero and is never read back.
inline long double toNative(Extended x) {
  unsigned char bytes[kNativeBytes] = {};
  std::memcpy(bytes, &x.significand, 8);
  std::memcpy(bytes + 8, &x.signExponent, 2);
  long double result = 0;
  std::memcpy(&result, bytes, sizeof result);
  return result;
}

inline Extended fromNative(long double x) {
  unsigned char bytes[kNativeBytes] = {};
  std::memcpy(bytes, &x, sizeof x);
  Extended result;
  std::memcpy(&result.significand, bytes, 8);
  std::memcpy(&result.signExponent, bytes + 8, 2);
  return result;
}

// The long doubles agree as results: the same ten bytes, or both NaN.
inline bool agree(long double got, long double expected) {
  return agree(fromNative(got), fromNative(expected));
}

// The long doubles are the same on any target: both NaN, or the same bits
// (x87's ten, without the padding; all of them in any other format, so that
// a double-double's low part and the signs of zero count too).
inline bool identical(long double got, long double expected) {
  if (std::isnan(got) || std::isnan(expected)) {  // No promise about a NaN's bits.
    return std::isnan(got) && std::isnan(expected);
  }
  constexpr std::size_t kBytes = numeric::detail::kLongDoubleIsExtended ? 10 : sizeof(long double);
  return std::memcmp(&got, &expected, kBytes) == 0;
}

// The bytes of x in hexadecimal, from the lowest address, for messages.
inline std::string bytesOf(long double x) {
  unsigned char bytes[sizeof(long double)];
  std::memcpy(bytes, &x, sizeof x);
  std::string text;
  for (const unsigned char byte : bytes) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

}  // namespace x87

#endif  // SOLVER_TESTS_X87_HPP
