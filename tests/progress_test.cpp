#include "progress.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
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

// The width of the terminal that the lines below are drawn on: one wide
// enough for the longest line unless a test says otherwise.
constexpr std::size_t kWide = 200;
std::size_t terminalColumns = kWide;
std::size_t columns() noexcept {
  return terminalColumns;
}

// Sets the terminal's width for one test, and puts it back afterwards.
class Width {
 public:
  explicit Width(std::size_t columns) noexcept { terminalColumns = columns; }
  Width(const Width&) = delete;
  Width& operator=(const Width&) = delete;
  ~Width() { terminalColumns = kWide; }
};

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
    ProgressLine line(total, out, kStart, columns);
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

// A late drawing (the construction was busy past the due time, as in the
// copy of a large block) sets the next one an interval after itself: no
// drawing follows it sooner to make up for the one missed.
TEST(ProgressLineTest, AfterALateDrawingTheNextIsAnIntervalLater) {
  const milliseconds late = kProgressDelay + kProgressInterval + kProgressInterval / 2;
  const Drawn drawn = draw(1000, {{1, kProgressDelay},
                                  {2, late},
                                  {3, kProgressDelay + 2 * kProgressInterval},
                                  {4, late + kProgressInterval - milliseconds(1)},
                                  {5, late + kProgressInterval}});
  const auto line = [](int built) {
    return drawnLine("solver: building the list: " + std::to_string(built) +
                     " of 1000 elements (0%), 0 MiB");
  };
  EXPECT_EQ(drawn.updates, (std::vector<std::string>{line(1), line(2), "", "", line(5)}));
}

// The line takes all but the last column of the terminal, in the longest
// form that fits whole, and nothing where none does; a width that cannot be
// read (0) counts as 80 columns.
TEST(ProgressLineTest, FitsTheTerminalsWidth) {
  const std::string full =
      "solver: building the list: 123456789 of 1000000000 elements (12%), 942 MiB";
  const std::string shorter = "solver: 123456789 of 1000000000 elements (12%), 942 MiB";
  const std::string counts = "solver: 123456789 of 1000000000 (12%)";
  struct Case {
    std::size_t columns;
    std::string line;
  };
  const Case cases[] = {
      {0, full},
      {80, full},
      {full.size() + 1, full},
      {full.size(), shorter},
      {shorter.size() + 1, shorter},
      {shorter.size(), counts},
      {40, counts},
      {counts.size() + 1, counts},
      {counts.size(), "solver: 12%"},
      {20, "solver: 12%"},
      {12, "solver: 12%"},
      {11, "12%"},
      {4, "12%"},
      {3, ""},
      {2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.columns << " columns");
    const Width width(c.columns);
    const Drawn drawn = draw(1000000000, {{123456789, kProgressDelay}});
    EXPECT_EQ(drawn.updates[0], c.line.empty() ? "" : drawnLine(c.line));
    EXPECT_EQ(drawn.end, c.line.empty() ? "" : erasure(c.line.size()));
  }
  // The longest figures at 80 columns, and so where the width cannot be
  // read: the counts alone fit (the whole line takes 104).
  for (const std::size_t stated : {std::size_t{80}, std::size_t{0}}) {
    SCOPED_TRACE(::testing::Message() << stated << " columns");
    const Width width(stated);
    EXPECT_EQ(draw(kMax64, {{kMax64 - 1, kProgressDelay}}).updates[0],
              drawnLine("solver: 9223372036854775806 of 9223372036854775807 (99%)"));
  }
}

// A percentage is never cut: on a terminal of 3 columns "5%" is drawn but
// "50%" is not, and the line that no longer fits is covered, within the
// width, rather than cut to "5"; a wait's line likewise.
TEST(ProgressLineTest, DrawsOnlyAWholeForm) {
  std::ostringstream out;
  const auto at = [&](const std::function<void()>& draw) {
    out.str("");
    draw();
    return out.str();
  };
  const Width width(3);
  {
    ProgressLine line(100, out, kStart, columns);
    EXPECT_EQ(at([&] { line.update(5, kStart + kProgressDelay); }), drawnLine("5%"));
    EXPECT_EQ(at([&] { line.update(50, kStart + 2 * kProgressDelay); }), drawnLine("  "));
    EXPECT_EQ(at([&] { line.update(100, kStart + 3 * kProgressDelay); }), drawnLine("  "));
    out.str("");
  }
  EXPECT_EQ(out.str(), erasure(2));
  terminalColumns = 8;
  ProgressLine line(100, out, kStart, columns);
  EXPECT_EQ(at([&] { line.wait(3, 1U << 30U, kStart + kProgressDelay); }), drawnLine("waiting"));
  terminalColumns = 7;
  EXPECT_EQ(at([&] { line.wait(3, 1U << 30U, kStart + 2 * kProgressDelay); }),
            drawnLine(std::string(6, ' ')));
}

// On a terminal of one column nothing is drawn, so nothing is erased.
TEST(ProgressLineTest, DrawsNothingInOneColumn) {
  const Width width(1);
  const Drawn drawn = draw(1000, {{5, kProgressDelay}, {6, 2 * kProgressDelay}});
  EXPECT_EQ(drawn.updates, (std::vector<std::string>{"", ""}));
  EXPECT_EQ(drawn.end, "");
}

// The width is read at each drawing and at the erasure: after the terminal
// narrows, the shorter form, what covers the longer line and the erasure
// all stay within its width.
TEST(ProgressLineTest, FollowsTheTerminalWhenItsWidthChanges) {
  std::ostringstream out;
  const auto drawAt = [&](ProgressLine& line, std::int64_t built, milliseconds at) {
    out.str("");
    line.update(built, kStart + at);
    return out.str();
  };
  std::string end;
  {
    const Width width(80);  // outlives the line, read at its erasure
    ProgressLine line(1000000, out, kStart, columns);
    EXPECT_EQ(drawAt(line, 500000, kProgressDelay),
              drawnLine("solver: building the list: 500000 of 1000000 elements (50%), 4 MiB"));
    terminalColumns = 40;
    const std::string counts = "solver: 500000 of 1000000 (50%)";
    EXPECT_EQ(drawAt(line, 500000, 2 * kProgressDelay),
              drawnLine(counts + std::string(39 - counts.size(), ' ')));
    terminalColumns = 20;
    out.str("");
  }
  EXPECT_EQ(out.str(), erasure(19));
}

}  // namespace
