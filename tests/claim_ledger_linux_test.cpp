// The ledger's directories and claims on Linux, in a directory of the
// test's own: every ledger here is opened at an explicit place, never at
// the machine's own.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include <chrono>
#include <cstddef>
#include <cstdint>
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
  // A chosen place is used alone: no directory of its name with a suffix
  // is read or locked beside it.
  ASSERT_EQ(mkdir((usual() + ".abcdefgh").c_str(), 0700), 0);
  ClaimLedger chosen(LedgerPlace{dir_, "solver-1", true});
  EXPECT_EQ(chosen.paths(), std::vector<std::string>{usual()});
  ASSERT_EQ(chosen.lock(std::chrono::milliseconds(1000)), platform::LedgerLock::locked);
  EXPECT_EQ(chosen.paths(), std::vector<std::string>{usual()});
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

// A run that publishes in a suffixed directory, because the usual one was
// squatted, finds the usual one once another run makes it, and still
// withdraws its claim from its own. A directory named with the dot alone
// is no suffixed one.
TEST_F(ClaimLedgerLinuxTest, ARunFindsTheUsualDirectoryMadeAfterItOpened) {
  write(usual(), "", 0600);
  const std::string bare = usual() + ".";
  ASSERT_EQ(mkdir(bare.c_str(), 0700), 0);
  ClaimLedger early(place());
  ASSERT_EQ(early.state(), LedgerState::open) << early.problem();
  const std::string fallback = early.path();
  EXPECT_TRUE(fallback.starts_with(bare)) << fallback;
  EXPECT_NE(fallback, bare);
  ASSERT_TRUE(early.publish(1, 2, "early\n"));
  fs::remove(usual());
  const ClaimLedger late(place());
  EXPECT_EQ(late.path(), usual());
  ASSERT_EQ(early.lock(std::chrono::milliseconds(1000)), platform::LedgerLock::locked);
  EXPECT_EQ(early.paths(), (std::vector<std::string>{usual(), fallback}));
  EXPECT_EQ(early.claims(), std::vector<std::string>{});
  early.unlock();
  ASSERT_TRUE(early.publish(1, 2, "early\n"));
  EXPECT_TRUE(fs::exists(fallback + "/claim.1.2"));
  early.withdraw();
  EXPECT_FALSE(fs::exists(fallback + "/claim.1.2"));
  EXPECT_FALSE(fs::exists(usual() + "/claim.1.2"));
}

TEST_F(ClaimLedgerLinuxTest, NoPrivatePlaceIsUnplacedWithOneLine) {
  const std::string advice = "; set SOLVER_RUNTIME_DIR to a directory that only this user can open";
  fs::create_directory_symlink(dir_, usual());
  const ClaimLedger chosen(LedgerPlace{dir_, "solver-1", true});
  EXPECT_EQ(chosen.state(), LedgerState::unplaced);
  EXPECT_FALSE(chosen.usable());
  EXPECT_EQ(chosen.problem(), usual() + " is a symlink, which is not followed" + advice);
  fs::remove(usual());
  if (geteuid() == 0) {
    ASSERT_EQ(mkdir(usual().c_str(), 0755), 0);
    ASSERT_EQ(chown(usual().c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(ClaimLedger(LedgerPlace{dir_, "solver-1", true}).problem(),
              usual() + " is another user's" + advice);
  }
  // A parent that another user owns, or that others can write without the
  // sticky bit: they could rename the ledger away.
  struct Parent {
    mode_t mode;
    bool nobodys;         // owned by another user (needs root)
    const char* refusal;  // nullptr where the parent serves
  };
  const Parent parents[] = {
      {0777, false, " can be written by other users and has no sticky bit"},
      {0770, false, " can be written by other users and has no sticky bit"},
      {0755, true, " is another user's, who could move the ledger away"},
      {01777, false, nullptr},
      {0755, false, nullptr},
  };
  // Each directory above is checked too, not only the parent.
  const std::string above = dir_ + "/open-above";
  ASSERT_EQ(mkdir(above.c_str(), 0700), 0);
  ASSERT_EQ(chmod(above.c_str(), 0777), 0);
  ASSERT_EQ(mkdir((above + "/inner").c_str(), 0755), 0);
  EXPECT_NE(ClaimLedger(LedgerPlace{above + "/inner", "solver-1"})
                .problem()
                .find(above + " can be written by other users and has no sticky bit"),
            std::string::npos);
  int made = 0;
  for (const Parent& parent : parents) {
    const std::string open = dir_ + "/parent-" + std::to_string(made++);
    SCOPED_TRACE(open);
    if (parent.nobodys && geteuid() != 0) {
      continue;
    }
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(chmod(open.c_str(), parent.mode), 0);
    if (parent.nobodys) {
      ASSERT_EQ(chown(open.c_str(), kNobody, kNobody), 0);
    }
    const ClaimLedger ledger(LedgerPlace{open, "solver-1"});
    if (parent.refusal == nullptr) {
      EXPECT_EQ(ledger.state(), LedgerState::open) << ledger.problem();
      continue;
    }
    EXPECT_EQ(ledger.state(), LedgerState::unplaced);
    std::string problem = "the ledger of runs cannot be kept in ";
    problem.append(open).append(": ").append(open).append(parent.refusal).append(advice);
    EXPECT_EQ(ledger.problem(), problem);
  }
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
  // Another user's file of the mode of a claim is no claim of this user's.
  std::vector<std::string> kept = {"claim.1.1", "claim.2.2", "claim.3.3", "claim.4.4", "claim.5.5"};
  if (geteuid() == 0) {
    write(at + "claim.8.8", "another user's\n", 0600);
    ASSERT_EQ(chown((at + "claim.8.8").c_str(), kNobody, kNobody), 0);
    kept.emplace_back("claim.8.8");
  }
  ClaimLedger other(place());
  // A claim's mode is 0600 whatever the umask, and its text is replaced
  // whole, by a shorter one too.
  const mode_t umaskWas = umask(0277);
  const bool published = other.publish(7, 7, "live, and longer\n");
  umask(umaskWas);
  ASSERT_TRUE(published);
  ASSERT_TRUE(other.publish(7, 7, "live\n"));
  // Without the lock a stale claim is read but left in place.
  EXPECT_EQ(ledger.claims(), std::vector<std::string>{"live\n"});
  EXPECT_TRUE(fs::exists(at + "claim.6.6"));
  ASSERT_EQ(ledger.lock(std::chrono::milliseconds(1000)), platform::LedgerLock::locked);
  EXPECT_EQ(ledger.claims(), std::vector<std::string>{"live\n"});
  EXPECT_EQ(ledger.failure(), "");
  EXPECT_EQ(ledger.ended(), std::vector<std::string>{"stale\n"});
  ledger.unlock();
  // A run does not read its own claim.
  ASSERT_TRUE(ledger.publish(9, 9, "own\n"));
  EXPECT_EQ(ledger.claims(), std::vector<std::string>{"live\n"});
  for (const std::string& name : kept) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(fs::exists(fs::symlink_status(at + name)));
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
  // A stale claim that a third run removes, with nothing else to see.
  write(usual() + "/claim.2.2", "stale\n", 0600);
  EXPECT_EQ(watch.wait(std::chrono::milliseconds(10000)), platform::LedgerChange::changed);
  fs::remove(usual() + "/claim.2.2");
  EXPECT_EQ(watch.wait(std::chrono::milliseconds(10000)), platform::LedgerChange::changed);
}

// A signal that interrupts the wait does not end it: it goes on until the
// ledger changes.
TEST_F(ClaimLedgerLinuxTest, AWatchGoesOnAfterASignal) {
  struct sigaction ignoring {};
  ignoring.sa_handler = [](int) {};
  struct sigaction was {};
  ASSERT_EQ(sigaction(SIGUSR1, &ignoring, &was), 0);
  ClaimLedger ledger(place());
  platform::LedgerWatch watch(ledger);
  const pthread_t waiter = pthread_self();
  // Signals until one surely came during the wait, then changes the ledger.
  std::thread other([&] {
    for (int sent = 0; sent < 20; ++sent) {
      pthread_kill(waiter, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    write(usual() + "/claim.3.3", "a claim\n", 0600);
  });
  EXPECT_EQ(watch.wait(std::chrono::milliseconds(60000)), platform::LedgerChange::changed);
  other.join();
  sigaction(SIGUSR1, &was, nullptr);
}

TEST_F(ClaimLedgerLinuxTest, ThisProcessIsNeitherStoppedNorFrozen) {
  const std::optional<platform::ProcessState> state = platform::processState(getpid());
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->stopped);
  EXPECT_FALSE(state->frozen);
  EXPECT_EQ(state->startTime, platform::thisProcess().startTime);
  // The resident bytes of this process, and none of another that took its
  // number.
  EXPECT_TRUE(platform::residentBytesOf(getpid(), state->startTime));
  EXPECT_EQ(platform::residentBytesOf(getpid(), state->startTime + 1), std::nullopt);
}

// A system call that fails with `error` where the low 32 bits of its
// argument `argument`, masked by `mask`, equal `value`.
struct Refusal {
  long call;
  std::uint32_t argument;
  std::uint32_t mask;
  std::uint32_t value;
  int error;
};

// Runs `body` in a child process whose system calls `refusals` fail (a
// seccomp filter, which the child cannot drop): what it returns, empty
// where every check held.
std::string withRefusals(const std::vector<Refusal>& refusals,
                         const std::function<std::string()>& body) {
  int report[2];
  if (pipe(report) != 0) {
    return "no pipe";
  }
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    // The low half of a 64-bit argument, as the filter loads 32 bits.
    constexpr std::uint32_t kLow = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0;
    std::vector<sock_filter> program;
    for (const Refusal& r : refusals) {
      const auto at =
          static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * r.argument + kLow);
      program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
      program.push_back(
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(r.call), 0, 4));
      program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, at));
      program.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, r.mask));
      program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, r.value, 0, 1));
      program.push_back(
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<std::uint32_t>(r.error)));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    std::string result = "cannot install the filter";
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0) {
      result = body();
    }
    const ssize_t written = ::write(report[1], result.data(), result.size());
    _exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
  }
  close(report[1]);
  std::string said;
  char buffer[256];
  for (ssize_t got = 0; (got = read(report[0], buffer, sizeof buffer)) > 0;) {
    said.append(buffer, static_cast<std::size_t>(got));
  }
  close(report[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return "the child failed: " + said;
  }
  return said;
}

// The names in the directory at `path`.
std::vector<std::string> namesIn(const std::string& path) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());  // cppcheck-suppress useStlAlgorithm
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Where the file system has no unnamed files, a claim is made under a name
// that no reader opens and leaves nothing else behind, published or not;
// a claim whose look fails is passed over or fails the ledger, never taken
// for a live one.
TEST_F(ClaimLedgerLinuxTest, ClaimsWithoutUnnamedFilesAndLooksThatFail) {
  if (SOLVER_TESTS_EMULATED != 0) {
    GTEST_SKIP() << "a seccomp filter sees the emulator's system calls";
  }
  constexpr std::uint32_t kUnnamed = __O_TMPFILE;
  struct Case {
    const char* what;
    std::vector<Refusal> refusals;
    std::string problem;  // of the publication; empty where it succeeds
  };
  const Case cases[] = {
      {"no unnamed files", {{SYS_openat, 2, kUnnamed, kUnnamed, EOPNOTSUPP}}, ""},
      {"no unnamed files, an older kernel", {{SYS_openat, 2, kUnnamed, kUnnamed, EISDIR}}, ""},
      {"no unnamed files, and no fchmod()",
       {{SYS_openat, 2, kUnnamed, kUnnamed, EOPNOTSUPP}, {SYS_fchmod, 1, 07777, 0600, EPERM}},
       "cannot publish a claim in " + usual() + ": Operation not permitted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string said = withRefusals(c.refusals, [&]() -> std::string {
      ClaimLedger ledger(place());
      const bool published = ledger.publish(1, 2, "made\n");
      if (published != c.problem.empty() || (!published && ledger.problem() != c.problem)) {
        return (published ? "published, " : "not published, ") + ledger.problem();
      }
      const std::vector<std::string> expected =
          published ? std::vector<std::string>{"claim.1.2"} : std::vector<std::string>{};
      if (namesIn(usual()) != expected) {
        return "not only the claim in the directory";
      }
      if (published && ClaimLedger(place()).claims() != std::vector<std::string>{"made\n"}) {
        return "the claim is not read";
      }
      ledger.withdraw();
      return namesIn(usual()).empty() ? "" : "left behind after the withdrawal";
    });
    EXPECT_EQ(said, "");
    fs::remove_all(usual());
  }
  // A stale claim whose look fails: passed over where the call says it is
  // no claim (withdrawn since the listing, or replaced by what cannot be
  // opened), a failure of the ledger otherwise.
  write(ClaimLedger(place()).path() + "/claim.6.6", "stale\n", 0600);
  const std::string claim = usual() + "/claim.6.6";
  constexpr std::uint32_t kClaimOpen = O_NONBLOCK | O_NOFOLLOW;
  constexpr std::uint32_t kClaimOpenMask = kClaimOpen | O_DIRECTORY;
  const std::vector<Refusal> noStatus = {
#ifdef SYS_newfstatat
      {SYS_newfstatat, 3, AT_SYMLINK_NOFOLLOW, AT_SYMLINK_NOFOLLOW, ENOENT},
#endif
      {SYS_statx, 2, AT_SYMLINK_NOFOLLOW, AT_SYMLINK_NOFOLLOW, ENOENT}};
  struct Look {
    const char* what;
    std::vector<Refusal> refusals;
    std::string failure;
  };
  const Look looks[] = {
      {"withdrawn before its status", noStatus, ""},
      {"an open refused", {{SYS_openat, 2, kClaimOpenMask, kClaimOpen, EACCES}}, ""},
      {"a link in its place", {{SYS_openat, 2, kClaimOpenMask, kClaimOpen, ELOOP}}, ""},
      {"a socket in its place", {{SYS_openat, 2, kClaimOpenMask, kClaimOpen, ENXIO}}, ""},
      {"an open that fails",
       {{SYS_openat, 2, kClaimOpenMask, kClaimOpen, EIO}},
       "cannot open the claim " + claim + ": Input/output error"},
      {"its lock, tested without blocking, fails",
       {{SYS_flock, 1, ~0U, LOCK_SH | LOCK_NB, ENOLCK}},
       "cannot lock the claim " + claim + ": No locks available"},
  };
  ClaimLedger reader(place());
  for (const Look& look : looks) {
    SCOPED_TRACE(look.what);
    const std::string said = withRefusals(look.refusals, [&]() -> std::string {
      const std::vector<std::string> claims = reader.claims();
      return claims.empty() && reader.failure() == look.failure
                 ? ""
                 : std::to_string(claims.size()) + " claims, failure: " + reader.failure();
    });
    EXPECT_EQ(said, "");
  }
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
