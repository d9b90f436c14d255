#include "platform/claim_ledger.hpp"

#include "platform/decimal.hpp"

#include <algorithm>

namespace platform {

namespace {

// Splits off the field that `text` starts with, up to a space or its end.
std::string_view takeField(std::string_view& text) noexcept {
  const std::size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    text = {};
    return {};
  }
  text.remove_prefix(start);
  const std::size_t end = std::min(text.find_first_of(" \n"), text.size());
  const std::string_view field = text.substr(0, end);
  text.remove_prefix(end);
  return field;
}

}  // namespace

std::optional<ProcessStat> parseProcessStat(std::string_view text) noexcept {
  const std::size_t name = text.rfind(')');
  if (name == std::string_view::npos) {
    return std::nullopt;
  }
  text.remove_prefix(name + 1);
  // Field 3, the state, is the first after the name; the start time is
  // field 22.
  const std::string_view state = takeField(text);
  if (state.size() != 1) {
    return std::nullopt;
  }
  std::string_view field;
  for (int number = 4; number <= 22; ++number) {
    field = takeField(text);
  }
  const std::optional<std::uint64_t> start = parseDecimal(field);
  if (!start) {
    return std::nullopt;
  }
  return ProcessStat{state == "T" || state == "t", *start};
}

std::optional<std::uint64_t> parseResidentBytes(std::string_view text,
                                                std::uint64_t pageBytes) noexcept {
  static_cast<void>(takeField(text));
  const std::optional<std::uint64_t> pages = parseDecimal(takeField(text));
  if (!pages || (pageBytes != 0 && *pages > UINT64_MAX / pageBytes)) {
    return std::nullopt;
  }
  return *pages * pageBytes;
}

}  // namespace platform
