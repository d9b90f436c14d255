#include "solver.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/resource.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "admission/admit.hpp"
#include "memory/model.hpp"
#include "memory/rooms.hpp"
#include "platform/output_pipe.hpp"
#include "solve_runner.hpp"

namespace {

using testing_support::runSolve;

// The YES answer for `list` and `k` as the stream's default formatting
// writes it, one insertion at a time.
std::string yesAnswer(const std::vector<std::int64_t>& list, std::int32_t k) {
  std::ostringstream out;
  out << "YES\n";
  for (const std::int64_t element : list) {
    out << element << " ";
  }
  out << "\n" << k << "\n";
  return out.str();
}

// The list that the last solve() built, as a plain vector.
std::vector<std::int64_t> builtList() {
  return {solver::arr.begin(), solver::arr.end()};
}

struct Case {
  const char* input;
  const char* output;
};

TEST(SolveTest, AnswersMatchTable) {
  const Case cases[] = {
      {"3 8", "YES\n1 1 6 \n3\n"},
      {"3 6", "YES\n1 1 4 \n3\n"},
      {"3 5", "NO\n"},  // k == last == 3: a tie is NO
      {"3 4", "NO\n"},
      {"2 4", "YES\n1 3 \n2\n"},
      {"2 3", "NO\n"},
      {"4 100", "YES\n1 1 1 97 \n4\n"},
      {"10 20", "YES\n1 1 1 1 1 1 1 1 1 11 \n10\n"},
      {"10 19", "NO\n"},
      {"1 4", "YES\n4 \n1\n"},
      {"1 2", "YES\n2 \n1\n"},
      {"1 1", "NO\n"},
      {"1 0", "NO\n"},
      {"0 0", "NO\n"},
      {"-3 10", "YES\n10 \n1\n"},  // n <= 1 builds the one-element list
      {"3 -8", "NO\n"},
      // White space, signs and what follows m.
      {"  3\n\t8\n", "YES\n1 1 6 \n3\n"},
      {"+3 +8", "YES\n1 1 6 \n3\n"},
      {"3 8 9 10", "YES\n1 1 6 \n3\n"},
      {"3 8abc", "YES\n1 1 6 \n3\n"},
      {"3 8.9", "YES\n1 1 6 \n3\n"},
      // White space is ASCII only: a byte-order mark or a no-break space
      // (UTF-8) before a number fails its extraction, which gives 0.
      {"\xEF\xBB\xBF"
       "3 8",
       "NO\n"},  // n = 0, m stays 0
      {"\xC2\xA0"
       "3 8",
       "NO\n"},
      {"3 \xC2\xA0"
       "8",
       "NO\n"},  // m = 0: last = -2, k = 3
      {"3 \xEF\xBB\xBF"
       "8",
       "NO\n"},
      // Failed extractions: 0 for a value that is not a number, and every
      // later value keeps the 0 it started with.
      {"", "NO\n"},
      {"   \n", "NO\n"},
      {"abc 8", "NO\n"},
      {"- 8", "NO\n"},
      {"5", "NO\n"},      // last = -4, k = 5
      {"5 abc", "NO\n"},  // likewise
      {"1 x4", "NO\n"},
      // Out of the 64-bit range: the nearest limit, and m stays 0 after n.
      {"-99999999999999999999 10", "NO\n"},  // n = INT64_MIN, m = 0
      {"1 99999999999999999999", "NO\n"},    // m = INT64_MAX, last = -1
      {"3 -99999999999999999999", "NO\n"},   // m = INT64_MIN
      // The 64-bit extremes; m - last leaves the 64-bit range for INT64_MAX.
      {"-9223372036854775808 10", "YES\n10 \n1\n"},
      {"1 9223372036854775807", "NO\n"},
      {"3 9223372036854775807", "NO\n"},
      {"2 -9223372036854775808", "NO\n"},
      {"1 9223372034707292159", "YES\n2147483647 \n1\n"},
      // last takes the low 32 bits of m.
      {"1 4294967301", "YES\n5 \n1\n"},
      {"2 4294967301", "YES\n1 4 \n2\n"},
      {"1 4294967296", "NO\n"},
      {"1 -4294967296", "NO\n"},  // last = 0, d < 0 gives k = 0
      {"1 -2147483649", "YES\n2147483647 \n0\n"},
      // Around 2^31: last wraps on its way down.
      {"1 2147483647", "YES\n2147483647 \n1\n"},
      {"1 2147483648", "NO\n"},  // last = INT32_MIN
      {"2 2147483648", "YES\n1 2147483647 \n2\n"},
      {"5 2147483650", "YES\n1 1 1 1 2147483646 \n5\n"},
      {"3 -2147483646", "NO\n"},  // last = INT32_MIN
      {"3 -2147483647", "YES\n1 1 2147483647 \n0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "input \"" << c.input << "\"");
    EXPECT_EQ(runSolve(c.input), c.output);
  }
}

TEST(SolveTest, BuildsTheLastElementWhateverTheVerdict) {
  EXPECT_EQ(runSolve("3 5"), "NO\n");
  EXPECT_EQ(builtList(), (std::vector<std::int64_t>{1, 1, 3}));
  EXPECT_EQ(runSolve("-9223372036854775808 -7"), "NO\n");
  EXPECT_EQ(builtList(), (std::vector<std::int64_t>{-7}));
}

// The construction counts each block of 2^20 elements apart from i; i and
// the last element are exact after lists that end just before, at and after
// a block's end, as after a list of one block: with m = 5 the answer is NO,
// and i ends at n - 1; from m = -2147483647 last wraps past INT32_MIN.
TEST(SolveTest, TheCounterAndTheLastElementAreExactAtEveryBlockEnd) {
  constexpr std::int64_t kBlock = std::int64_t{1} << 20;
  for (const std::int64_t n :
       {std::int64_t{3}, kBlock, kBlock + 1, kBlock + 2, 2 * kBlock + 1, 2 * kBlock + 3}) {
    for (const std::int64_t m : {std::int64_t{5}, std::int64_t{-2147483647}}) {
      SCOPED_TRACE(::testing::Message() << "n = " << n << ", m = " << m);
      const std::string answer = runSolve(std::to_string(n) + " " + std::to_string(m));
      ASSERT_EQ(solver::arr.size(), static_cast<std::size_t>(n));
      EXPECT_EQ(std::count(solver::arr.begin(), solver::arr.end() - 1, 1), n - 1);
      // The low 32 bits of m less the n - 1 ones, modulo 2^32.
      const auto last = static_cast<std::int32_t>(static_cast<std::uint32_t>(m) -
                                                  static_cast<std::uint32_t>(n - 1));
      EXPECT_EQ(solver::arr.back(), last);
      if (m == 5) {
        EXPECT_EQ(answer, "NO\n");
        EXPECT_EQ(solver::i, n - 1);
      }
    }
  }
}

// A second solve() in one process starts its list from empty, whatever the
// first left behind, with nothing reset in between.
TEST(SolveTest, ASecondSolveRebuildsTheListFromEmpty) {
  ASSERT_EQ(runSolve("5 100"), "YES\n1 1 1 1 96 \n5\n");
  std::istringstream in("3 8 2 -5");
  std::ostringstream out;
  {
    const testing_support::StreamRedirect redirect(in.rdbuf(), out.rdbuf());
    solver::solve();
    EXPECT_EQ(builtList(), (std::vector<std::int64_t>{1, 1, 6}));
    solver::solve();
    EXPECT_EQ(builtList(), (std::vector<std::int64_t>{1, -6}));
  }
  EXPECT_EQ(out.str(), "YES\n1 1 6 \n3\nNO\n");
}

// A stream buffer that records, at each write, the elements written so far
// (each is followed by one space) and what solver::i says then.
class CounterWatch : public std::streambuf {
 public:
  std::vector<std::pair<std::int64_t, std::int64_t>> seen;  // (spaces so far, i)

 protected:
  int_type overflow(int_type ch) override {
    if (ch != traits_type::eof()) {
      const char c = traits_type::to_char_type(ch);
      xsputn(&c, 1);
    }
    return ch;
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    seen.emplace_back(spaces_, solver::i);
    spaces_ += std::count(text, text + count, ' ');
    return count;
  }

 private:
  std::int64_t spaces_ = 0;
};

// The answer's loop counter holds the elements whose text was handed on,
// whenever a write can see it.
TEST(SolveTest, TheCounterIsUpToDateAtEveryWriteOfTheAnswer) {
  std::istringstream in("100000 1000000");
  CounterWatch watch;
  {
    const testing_support::StreamRedirect redirect(in.rdbuf(), &watch);
    solver::solve();
    std::cout.flush();
  }
  // "YES\n" first, then chunks of the list, then the last chunk with k.
  ASSERT_GT(watch.seen.size(), 3U);
  for (std::size_t write = 1; write + 1 < watch.seen.size(); ++write) {
    SCOPED_TRACE(write);
    EXPECT_EQ(watch.seen[write].second, watch.seen[write + 1].first);
  }
  EXPECT_EQ(solver::i, 100000);
}

// What the admission reads, as a process with `limits` (none by default),
// `processors` processors and no ledger would.
class FixedSurroundings final : public solver::Surroundings {
 public:
  explicit FixedSurroundings(platform::MemoryLimits limits = {}, std::uint64_t processors = 1)
      : limits_(std::move(limits)), processors_(processors) {}
  [[nodiscard]] platform::MemoryLimits limits() override { return limits_; }
  [[nodiscard]] std::uint64_t processors() override { return processors_; }
  [[nodiscard]] platform::ProcessIdentity self() override { return {1, 1, 1, 0}; }
  [[nodiscard]] std::optional<platform::ProcessState> processState(std::int64_t /*pid*/) override {
    return std::nullopt;
  }
  [[nodiscard]] std::optional<std::uint64_t> residentBytesOf(std::int64_t /*pid*/,
                                                             std::uint64_t /*start*/) override {
    return std::nullopt;
  }
  [[nodiscard]] std::unique_ptr<solver::Ledger> openLedger() override { return nullptr; }
  [[nodiscard]] std::chrono::steady_clock::time_point now() override { return {}; }
  void waitForChange(std::chrono::milliseconds /*timeout*/) override {}

 private:
  platform::MemoryLimits limits_;
  std::uint64_t processors_;
};

// A display that shows nothing.
class Quiet final : public solver::Display {
 public:
  void waiting(const solver::Waited& /*waited*/) override {}
  void lockHeld(const solver::LockHeld& /*held*/) override {}
  void startBuild(std::int64_t /*total*/) override {}
  void building(std::int64_t /*built*/) override {}
  void endBuild() noexcept override {}
};

// Where push_back throws in the first block, i holds the elements appended:
// an address-space limit just above what the process maps lets the list grow
// to 2^17 elements (1 MiB) and no further, unseen by the admission.
TEST(SolveTest, TheCounterHoldsTheElementsAppendedWhenAGrowthFails) {
#if !defined(__linux__) || SOLVER_TESTS_EMULATED || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "needs Linux's RLIMIT_AS on the process's own mappings (no emulator, no ASan)";
#else
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  ASSERT_TRUE(statm >> pages);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) +
                                       (std::uint64_t{5} << 19));
  solver::arr = {};
  std::istringstream in("1000000 5");
  std::ostringstream out;
  // cppcheck-suppress unassignedVariable
  FixedSurroundings surroundings;
  Quiet quiet;
  const solver::Outcome outcome = [&] {
    const testing_support::StreamRedirect redirect(in.rdbuf(), out.rdbuf());
    if (setrlimit(RLIMIT_AS, &tight) != 0) {
      return solver::Outcome{solver::Answered{}};
    }
    solver::Outcome ended = solver::solve(solver::Settings{surroundings, true}, quiet);
    setrlimit(RLIMIT_AS, &saved);
    return ended;
  }();
  ASSERT_TRUE(std::holds_alternative<solver::NotBuilt>(outcome));
  EXPECT_EQ(solver::i, std::int64_t{1} << 17);
  EXPECT_EQ(solver::arr.size(), std::size_t{1} << 17);
  EXPECT_EQ(out.str(), "");
  solver::arr = {};
#endif
}

// A stream buffer that takes nothing, as a full disk: every write fails with
// ENOSPC.
class FullBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type /*ch*/) override {
    errno = ENOSPC;
    return traits_type::eof();
  }
  std::streamsize xsputn(const char* /*text*/, std::streamsize /*count*/) override {
    errno = ENOSPC;
    return 0;
  }
};

// writeError() is the last solve()'s: after one whose write failed, a solve()
// whose writes succeed reports none.
TEST(SolveTest, AWriteErrorIsForgottenByTheNextSolve) {
  std::istringstream in("3 8");
  FullBuffer full;
  {
    const testing_support::StreamRedirect redirect(in.rdbuf(), &full);
    solver::solve();
    EXPECT_FALSE(std::cout.good());
  }
  ASSERT_EQ(solver::writeError(), ENOSPC);
  EXPECT_EQ(runSolve("3 8"), "YES\n1 1 6 \n3\n");
  EXPECT_EQ(solver::writeError(), 0);
}

// Keeps file descriptor 0, under std::cin and stdin, for its lifetime; then
// puts it back, with both streams' states cleared.
class StandardInput {
 public:
  StandardInput() : saved_(dup(0)) {}
  StandardInput(const StandardInput&) = delete;
  StandardInput& operator=(const StandardInput&) = delete;
  ~StandardInput() {
    dup2(saved_, 0);
    close(saved_);
    std::clearerr(stdin);
    std::cin.clear();
  }
  // Puts `fd` on file descriptor 0 and closes `fd`; the streams' states stay
  // as they are.
  static void readFrom(int fd) {
    dup2(fd, 0);
    close(fd);
  }

 private:
  int saved_;
};

// readError() is the last solve()'s too: after a read of the real standard
// input that failed, a solve() whose input reads well answers it, with
// neither stdin's error indicator nor std::cin's state left from the first.
TEST(SolveTest, AReadErrorIsForgottenByTheNextSolve) {
#if !defined(__unix__) && !defined(__APPLE__)
  GTEST_SKIP() << "the failed read is one of a directory, which only POSIX systems open";
#else
  std::ostringstream out;
  const testing_support::StreamRedirect redirect(std::cin.rdbuf(), out.rdbuf());
  const StandardInput input;
  const int directory = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  // The list of an earlier solve() is not kept past a read that fails.
  {
    std::istringstream earlier("5 100");
    std::ostringstream ignored;
    const testing_support::StreamRedirect first(earlier.rdbuf(), ignored.rdbuf());
    solver::solve();
    ASSERT_EQ(solver::arr.size(), 5U);
  }
  StandardInput::readFrom(directory);
  solver::solve();
  EXPECT_EQ(solver::readError(), EISDIR);
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(solver::arr.empty());
  EXPECT_EQ(solver::arr.capacity(), 0U);

  std::array<int, 2> pipeEnds{};
  ASSERT_EQ(pipe(pipeEnds.data()), 0);
  ASSERT_EQ(write(pipeEnds[1], "3 8\n", 4), 4);
  close(pipeEnds[1]);
  StandardInput::readFrom(pipeEnds[0]);
  solver::solve();
  EXPECT_EQ(solver::readError(), 0);
  EXPECT_EQ(out.str(), "YES\n1 1 6 \n3\n");
#endif
}

// For 1 <= n < 2^31 with m - n + 1 in the 32-bit range: n - 1 ones and
// m - n + 1, adding up to m, k = n, and YES exactly when m >= 2n.
TEST(SolveTest, OrdinaryInputsAddUpToM) {
  constexpr std::int64_t kMin32 = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();
  std::mt19937_64 rng(20261222);
  std::uniform_int_distribution<std::int64_t> lengths(1, 3000);
  for (int round = 0; round < 2000; ++round) {
    const std::int64_t n = lengths(rng);
    // Half of the rounds near the verdict's edge m = 2n, half anywhere.
    std::int64_t m = 0;
    if (round % 2 == 0) {
      m = std::uniform_int_distribution<std::int64_t>(2 * n - 3, 2 * n + 2)(rng);
    } else {
      m = std::uniform_int_distribution<std::int64_t>(n - 1 + kMin32, n - 1 + kMax32)(rng);
    }
    SCOPED_TRACE(::testing::Message() << "n = " << n << ", m = " << m);

    const std::string output = runSolve(std::to_string(n) + " " + std::to_string(m));

    std::vector<std::int64_t> expected(static_cast<std::size_t>(n - 1), 1);
    expected.push_back(m - n + 1);
    ASSERT_EQ(builtList(), expected);
    EXPECT_EQ(std::accumulate(solver::arr.begin(), solver::arr.end(), std::int64_t{0}), m);
    if (m >= 2 * n) {
      EXPECT_EQ(output, yesAnswer(expected, static_cast<std::int32_t>(n)));
    } else {
      EXPECT_EQ(output, "NO\n");
    }
  }
}

// Long answers leave the program a buffer at a time; nothing is lost or
// repeated where one buffer ends, whichever element, short or long, falls
// there (the first buffer ends after about 32760 two-byte elements).
TEST(SolveTest, LongAnswersAreWrittenWhole) {
  constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();
  for (const std::int64_t n : {std::int64_t{32750}, std::int64_t{100003}}) {
    for (std::int64_t length = n; length < n + 25; ++length) {
      const std::int64_t m = length - 1 + kMax32;
      SCOPED_TRACE(::testing::Message() << "n = " << length);
      std::vector<std::int64_t> expected(static_cast<std::size_t>(length - 1), 1);
      expected.push_back(kMax32);
      ASSERT_EQ(runSolve(std::to_string(length) + " " + std::to_string(m)),
                yesAnswer(expected, static_cast<std::int32_t>(length)));
    }
  }
}

// Keeps what is written, and the size of the largest single write.
class RecordingBuffer : public std::stringbuf {
 public:
  [[nodiscard]] std::streamsize largest() const { return largest_; }

 protected:
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    largest_ = std::max(largest_, count);
    return std::stringbuf::xsputn(text, count);
  }

 private:
  std::streamsize largest_ = 0;
};

// The answer's buffer is handed on before a piece that might not fit: an
// element of up to 20 characters and its space, or the closing "\n", k of up
// to 11 characters and "\n". Only a list of n >= 10^9 has a ten-digit k, so
// the writer is given the elements. Elements of 20 characters fill the
// buffer to 37 bytes from its end, then one of each length from 1 to 20
// characters leaves each room from 35 down to 16 for a last element of 20
// characters, and so each room from 14 down to 0 for the closing line.
TEST(WriteAnswerTest, EveryPieceFitsWhereverTheBufferEnds) {
  constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();  // 20 characters
  constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();  // 19
  constexpr std::size_t kLongestPiece = 21;
  const std::size_t fill = solver::detail::kAnswerChunkBytes / kLongestPiece - 1;
  for (int length = 1; length <= 20; ++length) {
    // The largest value of `length` characters: 9, 99, ..., INT64_MAX, INT64_MIN.
    std::int64_t middle = kMin64;
    if (length <= 18) {
      middle = 9;
      for (int digit = 1; digit < length; ++digit) {
        middle = middle * 10 + 9;
      }
    } else if (length == 19) {
      middle = kMax64;
    }
    std::vector<std::int64_t> elements(fill, kMin64);
    elements.push_back(middle);
    elements.push_back(kMin64);
    for (const std::int32_t k :
         {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min()}) {
      SCOPED_TRACE(::testing::Message() << "middle element " << middle << ", k = " << k);
      std::istringstream in;
      RecordingBuffer out;
      {
        const testing_support::StreamRedirect redirect(in.rdbuf(), &out);
        solver::detail::writeAnswer(elements, k);
        EXPECT_TRUE(std::cout.good());
      }
      // Past the buffer's end a piece is lost or garbled, or reaches the
      // stream in a write longer than the buffer.
      const std::string written = out.str();
      const std::string expected = yesAnswer(elements, k).substr(4);
      const auto at = static_cast<std::size_t>(
          std::mismatch(written.begin(), written.end(), expected.begin(), expected.end()).first -
          written.begin());
      EXPECT_TRUE(written == expected)
          << "first difference at byte " << at << ": written "
          << ::testing::PrintToString(written.substr(at, 40)) << ", expected "
          << ::testing::PrintToString(expected.substr(at, 40));
      EXPECT_LE(out.largest(), static_cast<std::streamsize>(solver::detail::kAnswerChunkBytes));
    }
  }
}

// Keeps what is written and checks, at each write, that i holds the
// elements whose text has been handed on, this write's included: one space
// ends each element's text, and k's line has none.
class CountingBuffer : public std::stringbuf {
 public:
  [[nodiscard]] std::streamsize largest() const { return largest_; }
  [[nodiscard]] bool counterWasExact() const { return exact_; }

 protected:
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    largest_ = std::max(largest_, count);
    spaces_ += std::count(text, text + count, ' ');
    exact_ = exact_ && solver::i == spaces_;
    return std::stringbuf::xsputn(text, count);
  }

 private:
  std::streamsize largest_ = 0;
  std::int64_t spaces_ = 0;
  bool exact_ = true;
};

// `count` elements equal to 1.
std::vector<std::int64_t> ones(std::size_t count) {
  std::vector<std::int64_t> list(count, 1);
  return list;
}

// `first` followed by each of `rest`.
std::vector<std::int64_t> joined(std::vector<std::int64_t> first,
                                 std::initializer_list<std::vector<std::int64_t>> rest) {
  for (const std::vector<std::int64_t>& part : rest) {
    first.insert(first.end(), part.begin(), part.end());
  }
  return first;
}

// The number of elements equal to 1 at the start of `list`.
std::size_t leadingOnes(const std::vector<std::int64_t>& list) {
  return static_cast<std::size_t>(
      std::find_if(list.begin(), list.end(), [](std::int64_t x) { return x != 1; }) - list.begin());
}

// The largest value of `digits` characters (1 to 20): 9, 99, ...,
// INT64_MAX (19), INT64_MIN (20).
std::int64_t widest(int digits) {
  if (digits == 20) {
    return std::numeric_limits<std::int64_t>::min();
  }
  if (digits == 19) {
    return std::numeric_limits<std::int64_t>::max();
  }
  std::int64_t value = 9;
  for (int digit = 1; digit < digits; ++digit) {
    value = value * 10 + 9;
  }
  return value;
}

// Lists that mix runs of ones with other values so that the runs start,
// and end, at every alignment to the answer's 64 KiB buffer: elements of 21
// bytes fill it to 37 bytes from its end, then one of each width from 2 to
// 21 bytes, and another of 21 where it fits, leave each room from 35 down
// to 0 bytes but 15 before a run of each length around the 32 copied as
// one piece; and a value of 2 or 21 bytes at each place around the 32768th
// element, where a run of ones fills the buffer exactly and runs become
// long.
std::vector<std::vector<std::int64_t>> listsAtEveryAlignment() {
  constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
  const std::size_t fill = solver::detail::kAnswerChunkBytes / 21 - 1;
  std::vector<std::vector<std::int64_t>> lists{joined({7}, {ones(40000), {5}})};
  for (int digits = 1; digits <= 20; ++digits) {
    for (const bool another : {false, true}) {
      std::vector<std::int64_t> before(fill, kMin64);
      before.push_back(widest(digits));
      if (another && digits <= 15) {
        before.push_back(kMin64);
      }
      for (const std::size_t run : {1U, 2U, 31U, 32U, 33U, 63U, 64U, 65U, 100U}) {
        // cppcheck-suppress useStlAlgorithm
        lists.push_back(joined(before, {ones(run), {5}, ones(run)}));
      }
    }
  }
  // A value one bit away from 1 inside a block of ones that is compared
  // whole.
  for (const std::int64_t near :
       {std::int64_t{0}, std::int64_t{3}, (std::int64_t{1} << 32) + 1, kMin64 + 1}) {
    for (const std::size_t at : {1U, 17U, 31U}) {
      std::vector<std::int64_t> list = ones(64);
      list[at] = near;
      lists.push_back(list);
    }
  }
  for (std::size_t at = 32768 - 24; at <= 32768 + 24; ++at) {
    for (const std::int64_t other : {std::int64_t{7}, kMin64}) {
      lists.push_back(joined(ones(at), {{other}, ones(40000), {other}}));
      lists.push_back(joined({other}, {ones(at), {other}}));
    }
  }
  return lists;
}

// Every list is written exactly, byte for byte as the stream's own
// insertions write it, in writes no larger than the buffer and with i up
// to date at each: whether its leading ones are read or told (the rest of
// the list holding runs of its own), whatever the alignment of its runs.
TEST(WriteAnswerTest, RunsOfOnesAmongOtherValuesAtEveryAlignment) {
  constexpr std::int32_t kK = -2147483647 - 1;
  for (const std::vector<std::int64_t>& list : listsAtEveryAlignment()) {
    const std::string expected = yesAnswer(list, kK).substr(4);
    const std::size_t told = leadingOnes(list);
    for (const std::size_t tell : std::set<std::size_t>{0, told / 2, told}) {
      SCOPED_TRACE(::testing::Message() << "a list of " << list.size() << " elements, " << told
                                        << " ones first, " << tell << " of them told");
      std::istringstream in;
      CountingBuffer out;
      {
        const testing_support::StreamRedirect redirect(in.rdbuf(), &out);
        solver::detail::writeAnswer(static_cast<std::int64_t>(tell),
                                    std::span<const std::int64_t>(list).subspan(tell), kK, true);
        EXPECT_TRUE(std::cout.good());
      }
      const std::string written = out.str();
      const auto at = static_cast<std::size_t>(
          std::mismatch(written.begin(), written.end(), expected.begin(), expected.end()).first -
          written.begin());
      ASSERT_TRUE(written == expected)
          << "first difference at byte " << at << " of " << expected.size() << ": written "
          << ::testing::PrintToString(written.substr(at, 40)) << ", expected "
          << ::testing::PrintToString(expected.substr(at, 40));
      EXPECT_LE(out.largest(), static_cast<std::streamsize>(solver::detail::kAnswerChunkBytes));
      EXPECT_TRUE(out.counterWasExact()) << "i was behind or ahead at a write";
      EXPECT_EQ(solver::i, static_cast<std::int64_t>(list.size()));
    }
  }
}

#if defined(__unix__) || defined(__APPLE__)
// Puts a pipe on file descriptor 1, under std::cout's own buffer, for its
// lifetime, with a thread that reads all of it; then puts descriptor 1
// back. What the test's own output had buffered goes first.
class StandardOutputPipe {
 public:
  StandardOutputPipe() : saved_(dup(1)) {
    std::cout.flush();
    std::fflush(stdout);
    std::array<int, 2> ends{};
    if (pipe(ends.data()) != 0) {
      throw std::runtime_error("no pipe");
    }
    dup2(ends[1], 1);
    close(ends[1]);
    reader_ = std::thread([this, from = ends[0]] {
      std::array<char, 65536> chunk{};
      for (ssize_t got = 0; (got = read(from, chunk.data(), chunk.size())) != 0;) {
        if (got > 0) {
          read_.append(chunk.data(), static_cast<std::size_t>(got));
        } else if (errno != EINTR) {
          break;
        }
      }
      close(from);
    });
  }
  StandardOutputPipe(const StandardOutputPipe&) = delete;
  StandardOutputPipe& operator=(const StandardOutputPipe&) = delete;
  ~StandardOutputPipe() { finish(); }

  // Flushes std::cout, closes the pipe and returns all that was read.
  const std::string& finish() {
    if (saved_ >= 0) {
      std::cout.flush();
      dup2(saved_, 1);
      close(saved_);
      saved_ = -1;
      reader_.join();
    }
    return read_;
  }

 private:
  int saved_;
  std::thread reader_;
  std::string read_;
};

// The bytes that this process has handed to write() and its kin so far
// (/proc/self/io's wchar): a splice does not count; 0 where it is unknown.
std::uint64_t bytesWritten() {
  std::ifstream io("/proc/self/io");
  std::string name;
  std::uint64_t value = 0;
  while (io >> name >> value) {
    if (name == "wchar:") {
      return value;
    }
  }
  return 0;
}

// Through a pipe on standard output, long runs of ones (32768 or more) are
// spliced, whether told or found in the rest of the list (a run apart from
// the ones told), the other text going through std::cout around them, in
// order: the reader reads the exact answer, and the process wrote only
// what was not spliced.
TEST(WriteAnswerTest, LongRunsAreSplicedIntoAPipeOnStandardOutput) {
  constexpr std::int32_t kK = 300000;
  constexpr std::size_t kLong = 32768;
  struct Told {
    std::size_t tell;
    std::vector<std::int64_t> list;
  };
  const Told cases[] = {
      {299999, joined(ones(299999), {{700001}})},
      {0, joined({7}, {ones(40000), {5}})},
      {kLong - 1, joined(ones(kLong - 1), {ones(3), {9}, ones(kLong - 1), {-3}})},
      {40001, joined(ones(40001), {ones(40000), {-3}, ones(70001), {2}, ones(kLong), {1}})},
      {0, {}},
  };
  for (const Told& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "a list of " << c.list.size() << " elements, " << c.tell << " ones told");
    const std::string expected = yesAnswer(c.list, kK).substr(4);
    // The bytes of the runs of kLong ones or more: the ones told, and the
    // runs of the rest of the list.
    std::uint64_t spliced = c.tell >= kLong ? 2 * c.tell : 0;
    for (std::size_t at = c.tell; at < c.list.size();) {
      const std::size_t run =
          static_cast<std::size_t>(std::find_if(c.list.begin() + static_cast<std::ptrdiff_t>(at),
                                                c.list.end(),
                                                [](std::int64_t x) { return x != 1; }) -
                                   c.list.begin()) -
          at;
      spliced += run >= kLong ? 2 * run : 0;
      at += std::max<std::size_t>(run, 1);
    }
    std::uint64_t wrote = bytesWritten();
    std::string read;
    {
      StandardOutputPipe output;
      solver::detail::writeAnswer(static_cast<std::int64_t>(c.tell),
                                  std::span<const std::int64_t>(c.list).subspan(c.tell), kK, true);
      EXPECT_TRUE(std::cout.good());
      read = output.finish();
    }
    wrote = bytesWritten() - wrote;
    EXPECT_EQ(solver::writeError(), 0);
    ASSERT_EQ(read.size(), expected.size());
    EXPECT_TRUE(read == expected) << "the answer read is not the list's";
#if defined(__linux__) && !SOLVER_TESTS_EMULATED
    // Within a page: the sanitizers' runtime writes a few bytes of its own.
    if (platform::onesTextBytes() != 0 && spliced != 0) {
      EXPECT_LT(wrote, expected.size() - spliced + 4096);
    }
#endif
  }
}

#ifdef __linux__
// The need that solve() states for a list of n elements, refused before
// its first element by an admission that has no room.
solver::Bytes refusedNeed(const std::string& n) {
  solver::arr = {};
  std::istringstream in(n + " 4000000000");
  std::ostringstream out;
  // The machine states no memory free, on 4 processors: every checked
  // list is refused.
  platform::MemoryLimits none;
  none.physical = 0;
  FixedSurroundings surroundings(none, 4);
  Quiet quiet;
  const solver::Outcome outcome = [&] {
    const testing_support::StreamRedirect redirect(in.rdbuf(), out.rdbuf());
    return solver::solve(solver::Settings{surroundings, false}, quiet);
  }();
  solver::arr = {};
  const auto* notBuilt = std::get_if<solver::NotBuilt>(&outcome);
  const auto* refusal =
      notBuilt != nullptr ? std::get_if<solver::Refusal>(&notBuilt->why) : nullptr;
  if (refusal == nullptr) {
    ADD_FAILURE() << "a list of " << n << " elements was not refused for its memory";
    return 0;
  }
  return refusal->need;
}

// Where standard output is a pipe, a checked list's need counts the pipe's
// buffer and the text of ones beside the finished list, as the memory model
// has them (detail::pipedAnswerBytes()); elsewhere it does not. 2^18
// elements fill their last block, so the two differ with huge pages too; on
// base pages, 2^24 elements need 134 MiB to a pipe against 133 MiB to a
// file on a 15-processor machine.
TEST(SolveTest, ThePipedAnswerCountsBesideTheFinishedList) {
  using List = decltype(solver::arr);
  const solver::Growth growth = solver::measureGrowth<List>();
  const solver::PageLayout layout = solver::listPageLayout();
  const auto model = [&](std::uint64_t count, std::uint64_t answerBuffer) {
    const solver::ConstructionPlan plan =
        solver::planConstruction(count, 0, sizeof(std::int64_t), growth, layout, answerBuffer);
    return plan.touched + solver::boundMargin(plan.touched, layout, 4).touched;
  };
  for (const std::uint64_t count : {std::uint64_t{1} << 18, std::uint64_t{1} << 24}) {
    SCOPED_TRACE(::testing::Message() << "n = " << count);
    const std::string n = std::to_string(count);
    solver::Bytes toPipe = 0;
    {
      const StandardOutputPipe output;
      toPipe = refusedNeed(n);
    }
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(null, 0);
    const int saved = dup(1);
    dup2(null, 1);
    const solver::Bytes toFile = refusedNeed(n);
    dup2(saved, 1);
    close(saved);
    close(null);
    EXPECT_TRUE(toPipe == model(count, solver::detail::pipedAnswerBytes()));
    EXPECT_TRUE(toFile == model(count, 0));
  }
  EXPECT_TRUE(model(std::uint64_t{1} << 18, solver::detail::pipedAnswerBytes()) >
              model(std::uint64_t{1} << 18, 0));
}
#endif
#endif

}  // namespace
