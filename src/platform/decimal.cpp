#include "platform/decimal.hpp"

#include <algorithm>
#include <charconv>

namespace platform {

std::optional<std::uint64_t> parseDecimal(std::string_view text) noexcept {
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::uint64_t> parseFileValue(std::string_view text) noexcept {
  if (!text.empty() && text.back() == '\n') {
    text.remove_suffix(1);
  }
  return parseDecimal(text);
}

}  // namespace platform
