#ifndef SOLVER_PLATFORM_DECIMAL_HPP
#define SOLVER_PLATFORM_DECIMAL_HPP

#include <cstdint>
#include <optional>
#include <string_view>

/// The strict reading of the numbers that the system's files state: what is
/// not exactly a number is no value, never 0.
namespace platform {

/// Returns the value of `text` read as decimal digits alone: no sign, no
/// space, at most 64 bits; std::nullopt for anything else, the empty text
/// included. Ex. parseDecimal("512") == 512, parseDecimal("+5") is nullopt.
[[nodiscard]] std::optional<std::uint64_t> parseDecimal(std::string_view text) noexcept;

/// Returns the value of `text` read as lowercase hexadecimal digits alone,
/// as /proc/self/maps writes addresses: at most 16 digits; std::nullopt for
/// anything else, the empty text included. Ex. parseHexadecimal("7f00") ==
/// 0x7f00, parseHexadecimal("7F00") is nullopt.
[[nodiscard]] std::optional<std::uint64_t> parseHexadecimal(std::string_view text) noexcept;

/// Returns the value of a file that states one number as the kernel writes
/// it: decimal digits, read as parseDecimal() reads them, and a line feed; a
/// text without it was cut short, and is no value. The one reading of such
/// a file (memory.current, hpage_pmd_size, ...).
/// Ex. parseFileValue("2097152\n") == 2097152, parseFileValue("2097152") is nullopt.
[[nodiscard]] std::optional<std::uint64_t> parseFileValue(std::string_view text) noexcept;

}  // namespace platform

#endif  // SOLVER_PLATFORM_DECIMAL_HPP
