/*
 * Checks three text-to-number parsers, each against its own table of inputs and expected results,
 * where refused text must come back as an empty optional.
 */
#include "platform/decimal.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace {

using platform::parseDecimal;
using platform::parseFileValue;
using platform::parseHexadecimal;

// An empty `value` means that the parser must refuse `text`; this differs from 0, so a refusal
// reported as zero fails the comparison.
struct Case {
  std::string_view text;
  std::optional<std::uint64_t> value;
};

// Leading zeros don't count towards the 64-bit limit: 42 digits that amount to UINT64_MAX are
// read, while the 20 digits of UINT64_MAX + 1 are refused.
TEST(DecimalTest, ReadsDecimalDigitsAlone) {
  const Case cases[] = {
      {"0", 0},
      {"512", 512},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},  // past 64 bits
      {"000000000000000000000018446744073709551615", UINT64_MAX},
      {"", std::nullopt},
      {"+5", std::nullopt},
      {"-5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5\n", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const Case& c : cases) {
    // The quotes make an empty text or a trailing space visible in a failure message.
    SCOPED_TRACE(::testing::Message() << "text \"" << c.text << "\"");
    EXPECT_EQ(parseDecimal(c.text), c.value);
  }
}

TEST(DecimalTest, ReadsAtMostSixteenLowercaseHexadecimalDigits) {
  const Case cases[] = {
      {"0", 0},
      {"7f00", 0x7f00},
      {"abcdef", 0xabcdef},
      {"ffffffffffffffff", UINT64_MAX},
      {"0000000000001000", 0x1000},  // 16 digits, zeros in front
      // 17 digits, whatever their value: the kernel writes at most 16.
      {"00000000000001000", std::nullopt},
      {"10000000000000000", std::nullopt},
      // Uppercase, and what from_chars would take beside the digits.
      {"7F00", std::nullopt},
      {"ABCDEF", std::nullopt},
      {"0x7f00", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"", std::nullopt},
      {"g", std::nullopt},
      {"7f00 ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "text \"" << c.text << "\"");
    EXPECT_EQ(parseHexadecimal(c.text), c.value);
  }
}

// Exactly one newline must end the digits: "2097152\n" gives 2097152, but the same digits without
// it are refused, the reverse of what parseDecimal does with "5\n" and "512".
TEST(DecimalTest, ReadsAFileOfOneNumber) {
  const Case cases[] = {
      {"2097152\n", 2097152}, {"2097152", std::nullopt}, {"\n", std::nullopt},
      {"", std::nullopt},     {"5\n\n", std::nullopt},   {"5 \n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "text \"" << c.text << "\"");
    EXPECT_EQ(parseFileValue(c.text), c.value);
  }
}

}  // namespace
