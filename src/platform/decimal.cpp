#include "platform/decimal.hpp"

#include <algorithm>
#include <charconv>

namespace platform {

namespace {

// The value of `text`, non-empty and all digits of `base` (whose check
// std::from_chars does not make: it takes uppercase letters too), at most
// 64 bits.
[[nodiscard]] std::optional<std::uint64_t> parseDigits(std::string_view text, int base,
                                                       bool (*isDigit)(char)) noexcept {
  if (text.empty() || !std::all_of(text.begin(), text.end(), isDigit)) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<std::uint64_t> parseDecimal(std::string_view text) noexcept {
  return parseDigits(text, 10, [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> parseHexadecimal(std::string_view text) noexcept {
  if (text.size() > 16) {
    return std::nullopt;
  }
  return parseDigits(text, 16,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<std::uint64_t> parseFileValue(std::string_view text) noexcept {
  if (text.empty() || text.back() != '\n') {
    return std::nullopt;
  }
  text.remove_suffix(1);
  return parseDecimal(text);
}

}  // namespace platform
