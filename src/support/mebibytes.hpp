#ifndef SOLVER_SUPPORT_MEBIBYTES_HPP
#define SOLVER_SUPPORT_MEBIBYTES_HPP

#include <cstdint>

#include "support/int128.hpp"

/// Amounts of memory in MiB, the unit of every figure the program states:
/// the one rounding of each kind, exact for every amount below 2^128 bytes.
namespace support {

/// Bytes in a MiB.
inline constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

/// Returns `bytes` in MiB, rounded up: what a need is stated as, so that a
/// need is never understated. Exact for every amount up to 2^64 - 1 MiB
/// (the result fits in 64 bits), the low 64 bits of the result past that.
/// Ex. mebibytesAbove(1) == 1, mebibytesAbove(kMiB) == 1, mebibytesAbove(0) == 0.
[[nodiscard]] constexpr std::uint64_t mebibytesAbove(UInt128 bytes) noexcept {
  // The quotient and a remainder's carry: bytes + (kMiB - 1) would wrap for
  // the largest amounts.
  return static_cast<std::uint64_t>(bytes / kMiB + (bytes % kMiB != 0 ? 1U : 0U));
}

/// Returns `bytes` in MiB, rounded down: what a room is stated as, so that
/// a room is never overstated. Ex. mebibytesBelow(kMiB - 1) == 0.
[[nodiscard]] constexpr std::uint64_t mebibytesBelow(std::uint64_t bytes) noexcept {
  return bytes / kMiB;
}

/// Returns `bytes` in MiB to the nearest, halves rounded up: what an amount
/// that grows as it is shown (the progress line's) is stated as. Exact for
/// every amount up to 2^64 - 1 MiB. Ex. mebibytesNearest(kMiB / 2) == 1,
/// mebibytesNearest(kMiB / 2 - 1) == 0.
[[nodiscard]] constexpr std::uint64_t mebibytesNearest(UInt128 bytes) noexcept {
  return static_cast<std::uint64_t>(bytes / kMiB + (bytes % kMiB >= kMiB / 2 ? 1U : 0U));
}

}  // namespace support

#endif  // SOLVER_SUPPORT_MEBIBYTES_HPP
