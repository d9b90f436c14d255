// The ledger's directories and claims on Linux, in a directory of the
// test's own: every ledger here is opened at an explicit place, never at
// the machine's own.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/claim_ledger.hpp"
#include "platform/files.hpp"

namespace {

using platform::ClaimLedger;
using platform::LedgerPlace;
using platform::LedgerState;
namespace fs = std::filesystem;

// Another user's, for a squatter's files; the test needs root to make them.
constexpr uid_t kNobody = 65534;

class ClaimLedgerLinuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        ::testing::TempDir() + "solver-test-" + std::to_string(getpid()) + "-ledger-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  [[nodiscard]] LedgerPlace place() const { return LedgerPlace{dir_, "solver-1"}; }
  [[nodiscard]] std::string usual() const { return dir_ + "/solver-1"; }
  static mode_t modeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
  }
  static void write(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path) << text;
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }

  std::string dir_;
};

TEST_F(ClaimLedgerLinuxTest, MakesItsDirectoryPrivateAndTightensItsOwn) {
  {
    const ClaimLedger ledger(place());
    EXPECT_EQ(ledger.state(), LedgerState::open);
    EXPECT_EQ(ledger.path(), usual());
    EXPECT_EQ(modeOf(usual()), 0700U);
  }
  ASSERT_EQ(chmod(usual().c_str(), 0755), 0);
  const ClaimLedger ledger(place());
  EXPECT_EQ(ledger.state(), LedgerState::open);
  EXPECT_EQ(modeOf(usual()), 0700U);
}

TEST_F(ClaimLedgerLinuxTest, ASquattedPlaceGivesWayToADirectoryFoundByItsOwner) {
  const bool root = geteuid() == 0;
  struct Squat {
    const char* what;
    std::function<void(const std::string&)> make;
    bool needsRoot;
  };
  const Squat squats[] = {
      {"a symlink", [&](const std::string& path) { fs::create_directory_symlink(dir_, path); },
       false},
      {"a file", [](const std::string& path) { write(path, "", 0600); }, false},
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, false},
      {"another user's 0700 directory",
       [](const std::string& path) {
         ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
         ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
       },
       true},
      {"another user's 0777 directory",
       [](const std::string& path) {
         ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
         ASSERT_EQ(chmod(path.c_str(), 0777), 0);
         ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
       },
       true},
  };
  for (const Squat& squat : squats) {
    SCOPED_TRACE(squat.what);
    if (squat.needsRoot && !root) {
      continue;
    }
    squat.make(usual());
    // A squatter's directories named like the fallback are passed over.
    const std::string decoy = usual() + ".aaaaaaaa";
    fs::create_directory_symlink(dir_, decoy);
    std::string fallback;
    {
      ClaimLedger first(place());
      ASSERT_EQ(first.state(), LedgerState::open) << first.problem();
      fallback = first.path();
      EXPECT_TRUE(fallback.starts_with(usual() + ".")) << fallback;
      EXPECT_NE(fallback, decoy);
      EXPECT_EQ(modeOf(fallback), 0700U);
      ASSERT_TRUE(first.publish(1, 2, "first\n"));
      // A second run finds the first's directory, and its claim.
      ClaimLedger second(place());
      EXPECT_EQ(second.path(), fallback);
      EXPECT_EQ(second.claims(), std::vector<std::string>{"first\n"});
    }
    // Once the squat has gone, a run that makes the usual directory still
    // reads the suffixed one, where others may have published.
    fs::remove(usual());
    {
      ClaimLedger fallen(place());
      ASSERT_TRUE(fallen.publish(3, 4, "fallen\n"));
      ClaimLedger usualRun(place());
      EXPECT_EQ(usualRun.path(), usual());
      EXPECT_EQ(usualRun.paths(), (std::vector<std::string>{usual(), fallback}));
      EXPECT_EQ(usualRun.claims(), std::vector<std::string>{"fallen\n"});
    }
    fs::remove_all(usual());
    fs::remove_all(fallback);
    fs::remove(decoy);
  }
}

TEST_F(ClaimLedgerLinuxTest, NoPrivatePlaceIsUnplacedWithOneLine) {
  fs::create_directory_symlink(dir_, usual());
  const ClaimLedger chosen(LedgerPlace{dir_, "solver-1", true});
  EXPECT_EQ(chosen.state(), LedgerState::unplaced);
  EXPECT_FALSE(chosen.usable());
  EXPECT_EQ(chosen.problem(), usual() +
                                  " is a symlink, which is not followed; set SOLVER_RUNTIME_DIR "
                                  "to a directory that only this user can open");
  // A parent that others can write without the sticky bit: they could
  // rename the ledger away.
  const std::string open = dir_ + "/open";
  ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  const ClaimLedger unsafe(LedgerPlace{open, "solver-1"});
  EXPECT_EQ(unsafe.state(), LedgerState::unplaced);
  EXPECT_NE(unsafe.problem().find(open + " can be written by other users and has no sticky bit"),
            std::string::npos)
      << unsafe.problem();
  ASSERT_EQ(chmod(open.c_str(), 01777), 0);
  EXPECT_EQ(ClaimLedger(LedgerPlace{open, "solver-1"}).state(), LedgerState::open);
}

TEST_F(ClaimLedgerLinuxTest, PassesOverWhatIsNotAClaimAndRemovesOnlyStaleClaims) {
  ClaimLedger ledger(place());
  ASSERT_TRUE(ledger.usable());
  const std::string at = usual() + "/";
  ASSERT_EQ(mkfifo((at + "claim.1.1").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((at + "claim.2.2").c_str(), 0700), 0);
  write(at + "claim.3.3", "others may write\n", 0666);
  write(at + "claim.4.4", "mode 0000\n", 0);
  write(at + "target", "through a link\n", 0600);
  fs::create_symlink(at + "target", at + "claim.5.5");
  write(at + "claim.6.6", "stale\n", 0600);
  ClaimLedger other(place());
  ASSERT_TRUE(other.publish(7, 7, "live\n"));
  ASSERT_EQ(ledger.lock(std::chrono::milliseconds(1000)), platform::LedgerLock::locked);
  EXPECT_EQ(ledger.claims(), std::vector<std::string>{"live\n"});
  EXPECT_EQ(ledger.failure(), "");
  EXPECT_EQ(ledger.ended(), std::vector<std::string>{"stale\n"});
  ledger.unlock();
  for (const char* kept : {"claim.1.1", "claim.2.2", "claim.3.3", "claim.4.4", "claim.5.5"}) {
    SCOPED_TRACE(kept);
    EXPECT_TRUE(fs::exists(fs::symlink_status(at + kept)));
  }
  EXPECT_FALSE(fs::exists(at + "claim.6.6"));
  // A published claim is the user's alone, and locked from its first name.
  EXPECT_EQ(modeOf(at + "claim.7.7"), 0600U);
  const int file = open((at + "claim.7.7").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  EXPECT_NE(::flock(file, LOCK_SH | LOCK_NB), 0);
  close(file);
}

TEST_F(ClaimLedgerLinuxTest, AClaimThatHasGoneIsPublishedAgain) {
  // Deleted as a cleaner does: the claim's file alone, or the whole
  // directory. The claim is seen gone, and published again as it was, in
  // a directory made again, private as the first.
  struct Case {
    const char* what;
    std::function<void(const std::string&)> remove;
  };
  const Case cases[] = {
      {"the claim's file",
       [](const std::string& directory) {
         for (const auto& entry : fs::directory_iterator(directory)) {
           fs::remove(entry.path());
         }
       }},
      {"the whole directory", [](const std::string& directory) { fs::remove_all(directory); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClaimLedger ledger(place());
    ASSERT_EQ(ledger.state(), LedgerState::open);
    EXPECT_FALSE(ledger.claimGone()) << "nothing is published yet";
    ASSERT_TRUE(ledger.publish(42, 7, "a claim")) << ledger.problem();
    const std::string claim = usual() + "/claim.42.7";
    EXPECT_FALSE(ledger.claimGone());
    c.remove(usual());
    ASSERT_FALSE(fs::exists(claim));
    EXPECT_TRUE(ledger.claimGone());
    ASSERT_TRUE(ledger.republish()) << ledger.problem();
    EXPECT_FALSE(ledger.claimGone());
    EXPECT_EQ(modeOf(usual()), 0700U);
    EXPECT_EQ(platform::readFile(claim).text, "a claim");
    // Still its own: a reader finds it locked, and the withdrawal removes it.
    ClaimLedger reader(place());
    EXPECT_EQ(reader.claims(), std::vector<std::string>{"a claim"});
    ledger.withdraw();
    EXPECT_FALSE(fs::exists(claim));
  }
}

TEST_F(ClaimLedgerLinuxTest, NamesTheProcessThatHoldsTheLock) {
  ClaimLedger holder(place());
  ClaimLedger waiter(place());
  ASSERT_EQ(holder.lock(std::chrono::milliseconds(1000)), platform::LedgerLock::locked);
  EXPECT_EQ(waiter.lock(std::chrono::milliseconds(0)), platform::LedgerLock::timedOut);
  EXPECT_EQ(waiter.lockWaitedFor(), usual());
  const std::optional<platform::LockHolder> named = waiter.lockHolder();
  ASSERT_TRUE(named);
  EXPECT_EQ(named->pid, getpid());
  EXPECT_NE(named->state, '?');
  holder.unlock();
  EXPECT_EQ(waiter.lock(std::chrono::milliseconds(1000)), platform::LedgerLock::locked);
}

TEST_F(ClaimLedgerLinuxTest, AWatchWakesAtAChangeOfTheLedger) {
  ClaimLedger ledger(place());
  platform::LedgerWatch watch(ledger);
  EXPECT_EQ(watch.wait(std::chrono::milliseconds(0)), platform::LedgerChange::timedOut);
  ClaimLedger other(place());
  ASSERT_TRUE(other.publish(1, 1, "a claim\n"));
  EXPECT_EQ(watch.wait(std::chrono::milliseconds(10000)), platform::LedgerChange::changed);
  other.withdraw();
  EXPECT_EQ(watch.wait(std::chrono::milliseconds(10000)), platform::LedgerChange::changed);
  EXPECT_EQ(watch.wait(std::chrono::milliseconds(0)), platform::LedgerChange::timedOut);
}

TEST_F(ClaimLedgerLinuxTest, ThisProcessIsNeitherStoppedNorFrozen) {
  const std::optional<platform::ProcessState> state = platform::processState(getpid());
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->stopped);
  EXPECT_FALSE(state->frozen);
  EXPECT_EQ(state->startTime, platform::thisProcess().startTime);
}

// A freezer cgroup of the test's own: v1's freezer hierarchy or a v2 cgroup
// (cgroup.freeze), made below the root with `solver` in its name; empty
// where there is none this process can make.
struct FreezerCgroup {
  std::string path;
  bool v1 = false;

  static FreezerCgroup make() {
    FreezerCgroup made;
    const std::string name = "/solver-test-" + std::to_string(getpid()) + "-freezer";
    if (access("/sys/fs/cgroup/freezer/cgroup.procs", W_OK) == 0) {
      made = FreezerCgroup{"/sys/fs/cgroup/freezer" + name, true};
    } else if (access("/sys/fs/cgroup/cgroup.controllers", F_OK) == 0 &&
               access("/sys/fs/cgroup/cgroup.procs", W_OK) == 0) {
      made = FreezerCgroup{"/sys/fs/cgroup" + name, false};
    }
    if (!made.path.empty() && mkdir(made.path.c_str(), 0755) != 0) {
      made.path.clear();
    }
    return made;
  }
  void write(const std::string& file, const std::string& text) const {
    std::ofstream(path + "/" + file) << text;
  }
  [[nodiscard]] bool frozen() const {
    const std::string text =
        platform::readFile(path + (v1 ? "/freezer.state" : "/cgroup.events")).text;
    return platform::saysFrozen(v1 ? text : "", v1 ? "" : text);
  }
};

TEST(ClaimLedgerFreezerTest, AFrozenClaimerIsFoundThroughItsOwnCgroup) {
  if (SOLVER_TESTS_EMULATED != 0) {
    GTEST_SKIP() << "a process under an emulator is not frozen as the test expects";
  }
  const FreezerCgroup cgroup = FreezerCgroup::make();
  if (cgroup.path.empty()) {
    GTEST_SKIP() << "no freezer cgroup can be made here (needs root and a v1 freezer or v2)";
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (;;) {
      pause();
    }
  }
  cgroup.write("cgroup.procs", std::to_string(child));
  EXPECT_FALSE(platform::processState(child).value_or(platform::ProcessState{}).frozen);
  cgroup.write(cgroup.v1 ? "freezer.state" : "cgroup.freeze", cgroup.v1 ? "FROZEN" : "1");
  // The kernel freezes the cgroup's tasks in its own time: waited for.
  for (int tries = 0; tries < 1000 && !cgroup.frozen(); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(cgroup.frozen());
  // Found by the claimer's /proc/PID/cgroup, not by a path that a claim
  // names. (No ASSERT before the clean-up below.)
  const std::optional<platform::ProcessState> state = platform::processState(child);
  EXPECT_TRUE(state && state->frozen);
  cgroup.write(cgroup.v1 ? "freezer.state" : "cgroup.freeze", cgroup.v1 ? "THAWED" : "0");
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  for (int tries = 0; tries < 1000 && rmdir(cgroup.path.c_str()) != 0; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(fs::exists(cgroup.path));
}

}  // namespace
