#include "platform/directory_locks.hpp"

#include <gtest/gtest.h>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace {

using platform::DirectoryLocks;
using platform::LockFailure;
using platform::LockOutcome;
using std::chrono::milliseconds;

// A directory of the test's own, removed at the end.
class DirectoryLocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "solver-locks-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    rmdir(dir_.c_str());
    if (!other_.empty()) {
      rmdir(other_.c_str());
    }
  }

  // Whether another open file description can lock `dir` now.
  [[nodiscard]] static bool lockableElsewhere(const std::string& dir) {
    const int descriptor = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool free = descriptor >= 0 && flock(descriptor, LOCK_EX | LOCK_NB) == 0;
    if (descriptor >= 0) {
      close(descriptor);
    }
    return free;
  }
  [[nodiscard]] bool lockableElsewhere() const { return lockableElsewhere(dir_); }

  // A second directory of the test's own, removed at the end.
  [[nodiscard]] const std::string& other() {
    if (other_.empty()) {
      std::string pattern = ::testing::TempDir() + "solver-locks-XXXXXX";
      EXPECT_NE(mkdtemp(pattern.data()), nullptr);
      other_ = pattern;
    }
    return other_;
  }

  std::string dir_;
  std::string other_;
};

TEST_F(DirectoryLocksTest, HoldsEachLockUntilDestroyed) {
  {
    const DirectoryLocks locks = DirectoryLocks::take({other(), dir_}, milliseconds(1000));
    EXPECT_EQ(locks.outcome(), LockOutcome::locked);
    EXPECT_EQ(locks.failure(), std::nullopt);
    EXPECT_EQ(locks.held(), 2U);
    EXPECT_FALSE(lockableElsewhere());
    EXPECT_FALSE(lockableElsewhere(other()));
  }
  EXPECT_TRUE(lockableElsewhere());
  EXPECT_TRUE(lockableElsewhere(other()));
}

TEST_F(DirectoryLocksTest, FailsAtADirectoryThatCannotBeOpenedHoldingNothing) {
  // At once, whatever the patience: no run can hold what cannot be opened.
  const auto began = std::chrono::steady_clock::now();
  const DirectoryLocks locks =
      DirectoryLocks::take({dir_, dir_ + "/missing", other()}, milliseconds(60000));
  EXPECT_LT(std::chrono::steady_clock::now() - began, milliseconds(30000));
  EXPECT_EQ(locks.outcome(), LockOutcome::failed);
  EXPECT_FALSE(locks.timedOut());
  EXPECT_EQ(locks.failure(), (LockFailure{dir_ + "/missing", ENOENT}));
  EXPECT_EQ(locks.held(), 0U);
  EXPECT_TRUE(lockableElsewhere());
}

TEST_F(DirectoryLocksTest, GivesUpAfterItsPatience) {
  const DirectoryLocks first = DirectoryLocks::take({dir_}, milliseconds(1000));
  ASSERT_EQ(first.held(), 1U);
  const auto began = std::chrono::steady_clock::now();
  const DirectoryLocks second = DirectoryLocks::take({dir_}, milliseconds(50));
  const auto waited = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(second.outcome(), LockOutcome::timedOut);
  EXPECT_EQ(second.failure(), (LockFailure{dir_, EWOULDBLOCK}));
  EXPECT_EQ(second.held(), 0U);
  EXPECT_GE(waited, milliseconds(50));
}

TEST_F(DirectoryLocksTest, ReleasesWhatItHeldWhenItGivesUp) {
  // The second directory is held elsewhere: the first is let go again.
  const DirectoryLocks holder = DirectoryLocks::take({other()}, milliseconds(1000));
  const DirectoryLocks locks = DirectoryLocks::take({dir_, other()}, milliseconds(20));
  EXPECT_TRUE(locks.timedOut());
  EXPECT_EQ(locks.failure(), (LockFailure{other(), EWOULDBLOCK}));
  EXPECT_TRUE(lockableElsewhere());
}

TEST_F(DirectoryLocksTest, HoldsNoOuterLockWhileItWaitsForAnInnerOne) {
  // A run waits for the inner directory, which another holds; meanwhile a
  // third takes the outer one, which the waiting run does not keep, and once
  // both are free the waiting run takes them.
  std::optional<DirectoryLocks> inner = DirectoryLocks::take({other()}, milliseconds(1000));
  ASSERT_EQ(inner->held(), 1U);
  const std::string outerPath = dir_;
  const std::string innerPath = other();
  auto waiting = std::async(std::launch::async, [&] {
    return DirectoryLocks::take({outerPath, innerPath}, milliseconds(120000));
  });
  // The waiting run is seen trying the outer lock, between its waits.
  while (lockableElsewhere()) {
    ASSERT_EQ(waiting.wait_for(milliseconds(0)), std::future_status::timeout);
  }
  std::optional<DirectoryLocks> outer = DirectoryLocks::take({outerPath}, milliseconds(60000));
  EXPECT_EQ(outer->outcome(), LockOutcome::locked);
  inner.reset();
  EXPECT_EQ(waiting.wait_for(milliseconds(0)), std::future_status::timeout);
  outer.reset();
  const DirectoryLocks both = waiting.get();
  EXPECT_EQ(both.outcome(), LockOutcome::locked);
  EXPECT_EQ(both.held(), 2U);
}

}  // namespace

#else

TEST(DirectoryLocksTest, LocksDirectoriesWhereFlockDoes) {
  GTEST_SKIP() << "flock(2) locks directories on POSIX systems alone; elsewhere runs take no "
                  "memory lock";
}

#endif
