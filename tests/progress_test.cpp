#include "progress.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using solver::kProgressDelay;
using solver::kProgressInterval;
using solver::ProgressLine;
using std::chrono::milliseconds;

const ProgressLine::Clock::time_point kStart{};
constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();

// What a line of `total` elements writes for each of `updates` (elements
// built, milliseconds since the start), one string per update, and last the
// text written at its end.
struct Drawn {
  std::vector<std::string> updates;
  std::string end;
};

Drawn draw(std::int64_t total, const std::vector<std::pair<std::int64_t, milliseconds>>& updates) {
  std::ostringstream out;
  Drawn drawn;
  {
    ProgressLine line(total, out, kStart);
    for (const auto& [built, at] : updates) {
      const auto before = out.str().size();
      line.update(built, kStart + at);
      drawn.updates.push_back(out.str().substr(before));
    }
    out.str("");
  }
  drawn.end = out.str();
  return drawn;
}

// A line as drawn: from the start of the line.
std::string drawnLine(const std::string& text) {
  std::string line = "\r";
  line += text;
  return line;
}

// The erasure of a line of `width` characters.
std::string erasure(std::size_t width) {
  std::string text = "\r";
  text.append(width, ' ');
  text += '\r';
  return text;
}

TEST(ProgressLineTest, ShowsNothingForARunShorterThanTheDelay) {
  const milliseconds justBefore = kProgressDelay - milliseconds(1);
  const Drawn drawn = draw(1000, {{0, milliseconds(0)}, {500, justBefore}});
  EXPECT_EQ(drawn.updates, (std::vector<std::string>{"", ""}));
  EXPECT_EQ(drawn.end, "");  // nothing to erase
}

// Drawn at the delay, then no more often than the interval, each time from
// the start of the line; erased at the end with as many spaces as the
// widest line, the cursor back at the start.
TEST(ProgressLineTest, DrawsAfterTheDelayRedrawsEachIntervalAndErases) {
  const Drawn drawn = draw(1000000000, {{100, kProgressDelay - milliseconds(1)},
                                        {123456789, kProgressDelay},
                                        {200000000, kProgressDelay + kProgressInterval / 2},
                                        {300000000, kProgressDelay + kProgressInterval},
                                        {999999999, kProgressDelay + 3 * kProgressInterval}});
  const std::string first =
      "solver: building the list: 123456789 of 1000000000 elements (12%), 942 MiB";
  const std::string last =
      "solver: building the list: 999999999 of 1000000000 elements (99%), 7629 MiB";
  EXPECT_EQ(
      drawn.updates,
      (std::vector<std::string>{
          "", drawnLine(first), "",
          drawnLine("solver: building the list: 300000000 of 1000000000 elements (30%), 2289 MiB"),
          drawnLine(last)}));
  EXPECT_EQ(drawn.end, erasure(last.size()));
}

// The figures: percent rounded down, MiB of 8-byte elements to the nearest,
// exact at the 64-bit extremes.
TEST(ProgressLineTest, StatesCountsPercentAndMebibytes) {
  struct Case {
    std::int64_t built;
    std::int64_t total;
    const char* figures;
  };
  const Case cases[] = {
      {0, 1000, "0 of 1000 elements (0%), 0 MiB"},
      {999, 1000, "999 of 1000 elements (99%), 0 MiB"},
      {1000, 1000, "1000 of 1000 elements (100%), 0 MiB"},
      {65535, 1 << 20, "65535 of 1048576 elements (6%), 0 MiB"},  // 0.49998 MiB
      {65536, 1 << 20, "65536 of 1048576 elements (6%), 1 MiB"},  // half a MiB rounds up
      {131072, 1 << 20, "131072 of 1048576 elements (12%), 1 MiB"},
      {kMax64 - 1, kMax64,
       "9223372036854775806 of 9223372036854775807 elements (99%), 70368744177664 MiB"},
      {kMax64, kMax64,
       "9223372036854775807 of 9223372036854775807 elements (100%), 70368744177664 MiB"},
      {kMax64 / 2, kMax64,  // just under half
       "4611686018427387903 of 9223372036854775807 elements (49%), 35184372088832 MiB"},
      // Counts out of range are held to it; a list of n <= 1 has 1 element.
      {-5, 10, "0 of 10 elements (0%), 0 MiB"},
      {0, -7, "0 of 1 elements (0%), 0 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.built << " of " << c.total);
    const Drawn drawn = draw(c.total, {{c.built, kProgressDelay}});
    ASSERT_EQ(drawn.updates.size(), 1U);
    EXPECT_EQ(drawn.updates[0], drawnLine(std::string("solver: building the list: ") + c.figures));
  }
}

// A line shorter than the one on the screen covers what is left of it.
TEST(ProgressLineTest, AShorterLineCoversTheLongerOne) {
  const Drawn drawn = draw(1000000, {{1000000, kProgressDelay}, {5, 2 * kProgressDelay}});
  const std::string longer = "solver: building the list: 1000000 of 1000000 elements (100%), 8 MiB";
  const std::string shorter = "solver: building the list: 5 of 1000000 elements (0%), 0 MiB";
  ASSERT_EQ(drawn.updates.size(), 2U);
  EXPECT_EQ(drawn.updates[1],
            drawnLine(shorter + std::string(longer.size() - shorter.size(), ' ')));
  EXPECT_EQ(drawn.end, erasure(longer.size()));
}

}  // namespace
