#ifndef SOLVER_SUPPORT_CHECKED_MATH_HPP
#define SOLVER_SUPPORT_CHECKED_MATH_HPP

#include <cstdint>
#include <limits>

/// Arithmetic on unsigned 64-bit amounts that never wraps: each helper says
/// what it gives where the exact result passes 64 bits. Amounts of memory
/// saturate at UINT64_MAX, so that an amount too large to hold still passes
/// every bound it should pass.
namespace support {

inline constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();

/// Returns whether `x` is a power of two: 1, 2, 4, ..., 2^63; false for 0.
[[nodiscard]] constexpr bool isPowerOfTwo(std::uint64_t x) noexcept {
  return x != 0 && (x & (x - 1)) == 0;
}

/// Returns a + b, or UINT64_MAX where the sum passes 64 bits.
[[nodiscard]] constexpr std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) noexcept {
  return a > kSaturated - b ? kSaturated : a + b;
}

}  // namespace support

#endif  // SOLVER_SUPPORT_CHECKED_MATH_HPP
