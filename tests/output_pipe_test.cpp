#include "platform/output_pipe.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#ifdef __linux__
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/output_pipe_detail.hpp"
#endif

namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = kKiB * 1024;

#ifdef __linux__
// Puts `descriptor` on standard output for its lifetime, and the original
// back at its end; what the test's own output had buffered goes first.
class StandardOutputOn {
 public:
  explicit StandardOutputOn(int descriptor) : saved_(dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    dup2(descriptor, STDOUT_FILENO);
  }
  StandardOutputOn(const StandardOutputOn&) = delete;
  StandardOutputOn& operator=(const StandardOutputOn&) = delete;
  ~StandardOutputOn() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

// A pipe's two ends, closed at its end.
class Pipe {
 public:
  Pipe() { ok_ = pipe2(ends_.data(), O_CLOEXEC) == 0; }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    closeWriteEnd();
    if (ok_) {
      close(ends_[0]);
    }
  }
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] int readEnd() const { return ends_[0]; }
  [[nodiscard]] int writeEnd() const { return ends_[1]; }
  void closeWriteEnd() {
    if (ok_ && ends_[1] >= 0) {
      close(ends_[1]);
      ends_[1] = -1;
    }
  }

 private:
  std::array<int, 2> ends_{-1, -1};
  bool ok_ = false;
};

// Everything that can be read from `descriptor` until its writers close it.
std::string readAll(int descriptor) {
  std::string text;
  std::array<char, 65536> chunk{};
  for (;;) {
    const ssize_t got = read(descriptor, chunk.data(), chunk.size());
    if (got > 0) {
      text.append(chunk.data(), static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      return text;
    }
  }
}

// The first `bytes` bytes of "1 1 1 ...".
std::string onesText(std::uint64_t bytes) {
  std::string text(static_cast<std::size_t>(bytes), ' ');
  for (std::size_t at = 0; at < text.size(); at += 2) {
    text[at] = '1';
  }
  return text;
}

// The size that an unprivileged process may give a pipe, from
// /proc/sys/fs/pipe-max-size.
std::uint64_t pipeMaxSize() {
  std::ifstream file("/proc/sys/fs/pipe-max-size");
  std::uint64_t bytes = 0;
  file >> bytes;
  return bytes;
}
#endif

// A pipe on standard output grows to what is asked, or to the most that the
// system gives below it, and never shrinks; a file or device is no pipe,
// and is left alone.
TEST(OutputPipeTest, GrowsAPipeOnStandardOutputAndNothingElse) {
#ifndef __linux__
  EXPECT_FALSE(platform::standardOutputPipeCanGrow());
  EXPECT_EQ(platform::growStandardOutputPipe(kMiB), 0U);
#else
  std::array<int, 2> ends{};
  ASSERT_EQ(pipe2(ends.data(), O_CLOEXEC), 0);
  const int had = fcntl(ends[1], F_GETPIPE_SZ);
  if (had <= 0) {
    close(ends[0]);
    close(ends[1]);
    GTEST_SKIP() << "this system states no pipe's size (F_GETPIPE_SZ)";
  }
  bool canGrow = false;
  std::uint64_t grown = 0;
  std::uint64_t afterSmaller = 0;
  {
    const StandardOutputOn output(ends[1]);
    canGrow = platform::standardOutputPipeCanGrow();
    grown = platform::growStandardOutputPipe(kMiB);
    afterSmaller = platform::growStandardOutputPipe(4096);
  }
  const int now = fcntl(ends[1], F_GETPIPE_SZ);
  close(ends[0]);
  close(ends[1]);
  EXPECT_TRUE(canGrow);
  EXPECT_EQ(grown, static_cast<std::uint64_t>(now));
  EXPECT_EQ(grown, std::max(static_cast<std::uint64_t>(had), std::min(kMiB, pipeMaxSize())));
  EXPECT_EQ(afterSmaller, grown);

  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  {
    const StandardOutputOn output(null);
    canGrow = platform::standardOutputPipeCanGrow();
    grown = platform::growStandardOutputPipe(kMiB);
  }
  close(null);
  EXPECT_FALSE(canGrow);
  EXPECT_EQ(grown, 0U);
#endif
}

#ifndef __linux__
// Nothing is spliced where the platform has no vmsplice(): the answer goes
// by writes alone.
TEST(OutputPipeTest, NothingIsSplicedWithoutVmsplice) {
  const platform::OnesText text;
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(platform::onesTextBytes(), 0U);
  EXPECT_EQ(platform::spliceOnes(text, 4096), 0U);
}
#else
// Where pipe-max-size (or the user's pipe-user-pages-soft) grants less than
// asked, the request halves until the kernel grants it, and never goes down
// to the size the pipe has: a pipe is never shrunk, nor asked for what it
// holds already.
TEST(OutputPipeTest, ARefusedSizeIsHalvedDownToWhatThePipeHas) {
  struct Case {
    const char* what;
    std::uint64_t had;
    std::uint64_t bytes;
    std::uint64_t mostGranted;  // the largest size the kernel grants
    std::vector<std::uint64_t> asks;
    std::uint64_t result;
  };
  const Case cases[] = {
      {"granted at once", 64 * kKiB, kMiB, kMiB, {kMiB}, kMiB},
      {"a pipe-max-size of 256 KiB",
       64 * kKiB,
       kMiB,
       256 * kKiB,
       {kMiB, 512 * kKiB, 256 * kKiB},
       256 * kKiB},
      {"nothing above the pipe's own size",
       64 * kKiB,
       kMiB,
       64 * kKiB,
       {kMiB, 512 * kKiB, 256 * kKiB, 128 * kKiB},
       64 * kKiB},
      {"nothing granted at all",
       64 * kKiB,
       kMiB,
       0,
       {kMiB, 512 * kKiB, 256 * kKiB, 128 * kKiB},
       64 * kKiB},
      {"a pipe already as large", kMiB, kMiB, 4 * kMiB, {}, kMiB},
      {"a pipe larger still", 4 * kMiB, kMiB, 4 * kMiB, {}, 4 * kMiB},
      {"past an int's range, 2^30 first",
       64 * kKiB,
       std::uint64_t{1} << 40,
       kMiB,
       {kMiB << 10, kMiB << 9, kMiB << 8, kMiB << 7, kMiB << 6, kMiB << 5, kMiB << 4, kMiB << 3,
        kMiB << 2, kMiB << 1, kMiB},
       kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint64_t> asks;
    const platform::detail::SetPipeSize set = [&](int bytes) {
      asks.push_back(static_cast<std::uint64_t>(bytes));
      return static_cast<std::uint64_t>(bytes) <= c.mostGranted ? bytes : -1;
    };
    EXPECT_EQ(platform::detail::growPipe(set, c.had, c.bytes), c.result);
    EXPECT_EQ(asks, c.asks);
  }
}

// A splice that the kernel cuts short is continued where it stopped, an
// interrupted one is tried again, and the bytes handed on are the text's
// own in order whatever the cut: at an odd byte too, where the next piece
// starts with a space. A failure, or a call that moves nothing, ends it
// with the bytes moved so far, the rest left to the caller.
TEST(OutputPipeTest, ASpliceIsContinuedAfterAShortOrInterruptedCall) {
  constexpr std::size_t kTextBytes = 64 * 1024;
  const std::string text = onesText(kTextBytes);
  constexpr std::uint64_t kBytes = 3 * kMiB + 5;
  struct Case {
    const char* what;
    std::uint64_t mostPerCall;  // the most one call moves
    int interruptedCall;        // the call that fails with EINTR, 0 for none
    int failingCall;            // the call that fails for good (or moves 0)
    int failure;                // its errno, 0 for a return of 0
    std::uint64_t moved;
  };
  const Case cases[] = {
      {"whole calls", kMiB, 0, 0, 0, kBytes},
      {"a page a call", 4096, 0, 0, 0, kBytes},
      {"an odd count a call", 65537, 0, 0, 0, kBytes},
      {"three bytes a call", 3, 0, 0, 0, 3 * 2000},
      {"one interrupted call", 4096, 2, 0, 0, kBytes},
      {"a broken pipe at the third call", 4096, 0, 3, EPIPE, 2 * 4096},
      {"a refusal at the first", 4096, 0, 1, EPERM, 0},
      {"a call that moves nothing", 65537, 0, 2, 0, 65537},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string moved;
    int calls = 0;
    const platform::detail::SpliceCall call = [&](std::span<const iovec> pieces) -> std::int64_t {
      ++calls;
      EXPECT_LE(pieces.size(), platform::detail::kSplicePieces);
      if (calls == c.interruptedCall) {
        errno = EINTR;
        return -1;
      }
      if (calls == c.failingCall) {
        errno = c.failure;
        return c.failure == 0 ? 0 : -1;
      }
      // In "three bytes a call", the caller stops after 2000 calls.
      if (c.mostPerCall == 3 && calls > 2000) {
        errno = EIO;
        return -1;
      }
      std::uint64_t left = c.mostPerCall;
      for (const iovec& piece : pieces) {
        const auto* const base = static_cast<const char*>(piece.iov_base);
        EXPECT_TRUE(base == text.data() || base == text.data() + 1);
        EXPECT_LE(base + piece.iov_len, text.data() + text.size());
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.iov_len));
        moved.append(base, take);
        left -= take;
      }
      return static_cast<std::int64_t>(c.mostPerCall - left);
    };
    const std::uint64_t result =
        platform::detail::spliceRepeated(call, text.data(), text.size(), kBytes);
    EXPECT_EQ(result, c.moved);
    EXPECT_EQ(moved.size(), c.moved);
    EXPECT_TRUE(moved == onesText(c.moved)) << "the bytes moved are not the text's";
  }
}

// A call interrupted again and again is given up after kMostInterruptions
// in a row: the caller writes the rest.
TEST(OutputPipeTest, ASpliceInterruptedForEverEnds) {
  const std::string text = onesText(4096);
  int calls = 0;
  const platform::detail::SpliceCall call = [&](std::span<const iovec>) -> std::int64_t {
    ++calls;
    errno = EINTR;
    return -1;
  };
  EXPECT_EQ(platform::detail::spliceRepeated(call, text.data(), text.size(), kMiB), 0U);
  EXPECT_EQ(calls, platform::detail::kMostInterruptions);
}

// Interruptions count only in a row: a splice interrupted at every other
// call, far more often than kMostInterruptions in all, ends whole.
TEST(OutputPipeTest, ASpliceInterruptedNowAndThenEndsWhole) {
  const std::string text = onesText(4096);
  int calls = 0;
  const platform::detail::SpliceCall call = [&](std::span<const iovec>) -> std::int64_t {
    if (++calls % 2 == 0) {
      errno = EINTR;
      return -1;
    }
    return 4096;
  };
  EXPECT_EQ(platform::detail::spliceRepeated(call, text.data(), text.size(), kMiB), kMiB);
  EXPECT_GT(calls / 2, platform::detail::kMostInterruptions);
}

// The text lies in pages of its own, page-aligned, holds "1 1 1 ..." and
// is read-only, so that nothing writes it again.
TEST(OutputPipeTest, TheTextOfOnesIsReadOnlyPagesOfItsOwn) {
  const platform::OnesText text;
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.size(), platform::onesTextBytes());
  // At least 64 KiB, so that 16 pieces fill a pipe of 1 MiB.
  EXPECT_GE(text.size(), std::size_t{64} * 1024);
  EXPECT_EQ(text.size() % static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), 0U);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(text.data()) %
                static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE)),
            0U);
  EXPECT_TRUE(std::string(text.data(), text.size()) == onesText(text.size()));
#if !SOLVER_TESTS_EMULATED
  // The mapping that holds it, in /proc/self/maps: "start-end perms ...".
  std::ifstream maps("/proc/self/maps");
  std::string line;
  bool found = false;
  const auto at = reinterpret_cast<std::uintptr_t>(text.data());
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    std::string permissions;
    fields >> std::hex >> start >> dash >> end >> permissions;
    if (start <= at && at < end) {
      found = true;
      EXPECT_EQ(permissions.substr(0, 2), "r-") << line;
      EXPECT_GE(end, at + text.size()) << line;
    }
  }
  EXPECT_TRUE(found) << "no mapping holds the text";
#endif
}

// Spliced into a pipe on standard output, a run longer than the pipe holds
// reaches its reader whole, each call continued as the reader frees room.
TEST(OutputPipeTest, ARunLongerThanThePipeIsSplicedWhole) {
  Pipe pipe;
  ASSERT_TRUE(pipe.ok());
  constexpr std::uint64_t kBytes = 5 * kMiB + 2;
  std::string read;
  std::thread reader([&] { read = readAll(pipe.readEnd()); });
  std::uint64_t spliced = 0;
  {
    const StandardOutputOn output(pipe.writeEnd());
    const platform::OnesText text;
    spliced = platform::spliceOnes(text, kBytes);
  }
  pipe.closeWriteEnd();
  reader.join();
  EXPECT_EQ(spliced, kBytes);
  EXPECT_EQ(read.size(), kBytes);
  EXPECT_TRUE(read == onesText(kBytes)) << "the text read is not the one spliced";
}

// The pipe keeps the pages it refers to after the text is unmapped, as it
// does after the program ends: its reader reads them as they were.
TEST(OutputPipeTest, ThePipeKeepsTheTextAfterItsUnmapping) {
  Pipe pipe;
  ASSERT_TRUE(pipe.ok());
  constexpr std::uint64_t kBytes = 512 * kKiB;
  if (fcntl(pipe.writeEnd(), F_SETPIPE_SZ, static_cast<int>(kMiB)) < static_cast<int>(kMiB)) {
    GTEST_SKIP() << "this pipe cannot hold 1 MiB (pipe-max-size)";
  }
  std::uint64_t spliced = 0;
  {
    const StandardOutputOn output(pipe.writeEnd());
    const platform::OnesText text;
    spliced = platform::spliceOnes(text, kBytes);
  }
  // Unmapped now; fresh memory written meanwhile takes other pages.
  std::vector<char> scribble(static_cast<std::size_t>(4 * kMiB), 'x');
  EXPECT_EQ(scribble.back(), 'x');
  pipe.closeWriteEnd();
  const std::string read = readAll(pipe.readEnd());
  EXPECT_EQ(spliced, kBytes);
  EXPECT_TRUE(read == onesText(kBytes)) << "the text read is not the one spliced";
}

// A standard output that is no pipe takes no splice: nothing is moved, and
// the caller writes the run.
TEST(OutputPipeTest, NoSpliceIntoAnythingButAPipe) {
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  std::uint64_t spliced = 1;
  {
    const StandardOutputOn output(null);
    const platform::OnesText text;
    spliced = platform::spliceOnes(text, 4096);
  }
  close(null);
  EXPECT_EQ(spliced, 0U);
}
#endif

}  // namespace
