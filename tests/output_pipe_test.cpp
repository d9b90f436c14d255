#include "platform/output_pipe.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#endif

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1024} * 1024;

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

}  // namespace
