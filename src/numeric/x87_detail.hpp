#ifndef SOLVER_NUMERIC_X87_DETAIL_HPP
#define SOLVER_NUMERIC_X87_DETAIL_HPP

#include <cstdint>

/// x87's control word (precision, rounding, exception masks) and its
/// exception flags, where the target has x87 and the compiler GCC's asm;
/// elsewhere a word of 0 that setting leaves alone. The one place that reads
/// them, for findMod's and cordist's native path and for the tests and the
/// benchmark that set a caller's word around them. Internal to the numeric
/// helpers: not installed.
namespace numeric::detail {

/// x87's initial control word: every exception masked, 64-bit precision,
/// round to nearest.
inline constexpr std::uint16_t kX87InitialControlWord = 0x037F;

/// The control word's exception masks (bits 0-5), all set in the initial
/// word.
inline constexpr std::uint16_t kX87ExceptionMasks = 0x003F;

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
inline constexpr bool kHasX87ControlWord = true;

/// Returns x87's control word as it is now.
[[nodiscard]] inline std::uint16_t x87ControlWord() noexcept {
  std::uint16_t word = 0;
  asm volatile("fnstcw %0" : "=m"(word));
  return word;
}

/// Returns the exception flags of x87's status word (bits 0-5: invalid,
/// denormal, division by zero, overflow, underflow, inexact).
[[nodiscard]] inline std::uint16_t x87ExceptionFlags() noexcept {
  std::uint16_t status = 0;
  asm volatile("fnstsw %0" : "=m"(status));
  return static_cast<std::uint16_t>(status & 0x3FU);
}

/// Sets x87's control word to `word`, clearing the exception flags first, so
/// that a word that unmasks an exception does not trap on a flag raised
/// earlier.
inline void setX87ControlWord(std::uint16_t word) noexcept {
  asm volatile("fnclex\n\tfldcw %0" : : "m"(word) : "memory");
}
#else
inline constexpr bool kHasX87ControlWord = false;

[[nodiscard]] inline std::uint16_t x87ControlWord() noexcept {
  return 0;
}

[[nodiscard]] inline std::uint16_t x87ExceptionFlags() noexcept {
  return 0;
}

inline void setX87ControlWord(std::uint16_t /*word*/) noexcept {}
#endif

}  // namespace numeric::detail

#endif  // SOLVER_NUMERIC_X87_DETAIL_HPP
