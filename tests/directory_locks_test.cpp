#include "platform/directory_locks.hpp"

#include <gtest/gtest.h>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using platform::DirectoryLocks;
using std::chrono::milliseconds;

// A directory of the test's own, removed at the end.
class DirectoryLocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "solver-locks-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { rmdir(dir_.c_str()); }

  // Whether another open file description can lock the directory now.
  [[nodiscard]] bool lockableElsewhere() const {
    const int descriptor = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool free = descriptor >= 0 && flock(descriptor, LOCK_EX | LOCK_NB) == 0;
    if (descriptor >= 0) {
      close(descriptor);
    }
    return free;
  }

  std::string dir_;
};

TEST_F(DirectoryLocksTest, HoldsEachLockUntilDestroyed) {
  {
    // A path that cannot be opened takes no lock and does not stop the rest.
    const DirectoryLocks locks =
        DirectoryLocks::take({dir_ + "/missing", dir_}, milliseconds(1000));
    EXPECT_FALSE(locks.timedOut());
    EXPECT_EQ(locks.held(), 1U);
    EXPECT_FALSE(lockableElsewhere());
  }
  EXPECT_TRUE(lockableElsewhere());
}

TEST_F(DirectoryLocksTest, GivesUpAfterItsPatience) {
  const DirectoryLocks first = DirectoryLocks::take({dir_}, milliseconds(1000));
  ASSERT_EQ(first.held(), 1U);
  const auto began = std::chrono::steady_clock::now();
  const DirectoryLocks second = DirectoryLocks::take({dir_}, milliseconds(50));
  const auto waited = std::chrono::steady_clock::now() - began;
  EXPECT_TRUE(second.timedOut());
  EXPECT_EQ(second.held(), 0U);
  EXPECT_GE(waited, milliseconds(50));
}

TEST_F(DirectoryLocksTest, ReleasesWhatItHeldWhenItGivesUp) {
  // The second directory is held elsewhere: the first is let go again.
  std::string other = ::testing::TempDir() + "solver-locks-XXXXXX";
  ASSERT_NE(mkdtemp(other.data()), nullptr);
  {
    const DirectoryLocks holder = DirectoryLocks::take({other}, milliseconds(1000));
    const DirectoryLocks locks = DirectoryLocks::take({dir_, other}, milliseconds(20));
    EXPECT_TRUE(locks.timedOut());
    EXPECT_TRUE(lockableElsewhere());
  }
  rmdir(other.c_str());
}

}  // namespace

#else

TEST(DirectoryLocksTest, LocksDirectoriesWhereFlockDoes) {
  GTEST_SKIP() << "flock(2) locks directories on POSIX systems alone; elsewhere runs take no "
                  "memory lock";
}

#endif
