/*
 * Checks how the ledger's directory is picked and how text in the layout of Linux's /proc and
 * cgroup files is read. The place is chosen through two callbacks that answer from a table, so the
 * cases don't depend on the machine's own environment. The parsers get literal text, with near
 * misses set beside the entry that should be found. Text that yields no answer is expected to give
 * an empty optional, or empty FreezerFiles.
 */
#include "platform/claim_ledger.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace {

using platform::LedgerPlace;

// The environment of a case: the variables set, and the directories that
// are the user's own.
struct Surroundings {
  std::map<std::string, std::string> variables;
  // Stands in for the ownership check: a directory counts as the user's own only if its exact
  // spelling is listed here.
  std::vector<std::string> ownDirectories;
};

LedgerPlace placeOf(std::uint32_t user, const Surroundings& surroundings) {
  return platform::ledgerPlace(
      user,
      [&](const char* name) -> std::optional<std::string> {
        const auto found = surroundings.variables.find(name);
        // An unset variable comes back as nullopt, which keeps it distinct from one set to an
        // empty string.
        return found == surroundings.variables.end() ? std::nullopt
                                                     : std::optional<std::string>(found->second);
      },
      [&](const std::string& path) {
        return std::find(surroundings.ownDirectories.begin(), surroundings.ownDirectories.end(),
                         path) != surroundings.ownDirectories.end();
      });
}

// Where the directory is shared, such as /tmp, the name carries the user number, as in
// solver-1000; under the user's own runtime directory it is plain solver. The third member of the
// place is given as true just where SOLVER_RUNTIME_DIR was taken.
TEST(ClaimLedgerTest, ChoosesTheUsualPlace) {
  struct Case {
    const char* what;
    std::uint32_t user;
    Surroundings surroundings;
    LedgerPlace place;
  };
  // In the su case the variable names /run/user/0, which user 1000 does not own, so the expected
  // parent is built from the user number: /run/user/1000.
  const Case cases[] = {
      // Root's stays /run/solver, whatever its environment says beside.
      {"root",
       0,
       {{{"XDG_RUNTIME_DIR", "/run/user/0"}, {"TMPDIR", "/var/tmp"}}, {"/run/user/0"}},
       {"/run", "solver"}},
      {"chosen", 0, {{{"SOLVER_RUNTIME_DIR", "/srv/ledger//"}}, {}}, {"/srv", "ledger", true}},
      {"chosen at the root",
       1000,
       {{{"SOLVER_RUNTIME_DIR", "/solver"}}, {}},
       {"/", "solver", true}},
      {"chosen but relative",
       1000,
       {{{"SOLVER_RUNTIME_DIR", "ledger"}}, {}},
       {"/tmp", "solver-1000"}},
      {"own runtime directory",
       1000,
       {{{"XDG_RUNTIME_DIR", "/run/user/1000"}}, {"/run/user/1000"}},
       {"/run/user/1000", "solver"}},
      // su leaves the runtime directory of the session it was started in.
      {"another's runtime directory",
       1000,
       {{{"XDG_RUNTIME_DIR", "/run/user/0"}}, {"/run/user/1000"}},
       {"/run/user/1000", "solver"}},
      {"no runtime directory", 65534, {{{"TMPDIR", "/var/tmp"}}, {}}, {"/var/tmp", "solver-65534"}},
      {"relative TMPDIR", 65534, {{{"TMPDIR", "tmp"}}, {}}, {"/tmp", "solver-65534"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(placeOf(c.user, c.surroundings), c.place);
  }
  // A parent of "/" must not give a doubled slash.
  EXPECT_EQ((LedgerPlace{"/", "solver"}.path()), "/solver");
  EXPECT_EQ((LedgerPlace{"/tmp", "solver-1"}.path()), "/tmp/solver-1");
}

TEST(ClaimLedgerTest, NamesTheHolderOfALock) {
  // Device numbers are hexadecimal and the inode decimal. Before the real holder, 42, come a POSIX
  // lock on the same file, an inode that merely starts with 42, and a "->" line, which is a
  // process still waiting for the lock.
  const std::string locks =
      "1: POSIX  ADVISORY  WRITE 7 00:1d:42 0 EOF\n"
      "2: FLOCK  ADVISORY  WRITE 420 00:1d:4200 0 EOF\n"
      "2: -> FLOCK  ADVISORY  WRITE 99 00:1d:42 0 EOF\n"
      "3: FLOCK  ADVISORY  WRITE 42 00:1d:42 0 EOF\n"
      "4: FLOCK  ADVISORY  READ 43 fd:01:42 0 EOF\n";
  EXPECT_EQ(platform::parseLockHolder(locks, 0, 0x1d, 42), 42);
  // The same inode number on another device is another file, and a shared (READ) lock names a
  // holder too.
  EXPECT_EQ(platform::parseLockHolder(locks, 0xfd, 1, 42), 43);
  EXPECT_EQ(platform::parseLockHolder(locks, 0, 0x1d, 4200), 420);
  // 7 occurs as a pid but not as an inode.
  EXPECT_EQ(platform::parseLockHolder(locks, 0, 0x1d, 7), std::nullopt);
  EXPECT_EQ(platform::parseLockHolder("", 0, 0x1d, 42), std::nullopt);
  EXPECT_EQ(platform::parseLockHolder("1: FLOCK ADVISORY WRITE x 00:1d:42 0 EOF\n", 0, 0x1d, 42),
            std::nullopt);
}

TEST(ClaimLedgerTest, FindsTheFreezerOfAProcessByItsCgroup) {
  // In each line the fourth field is the directory of the hierarchy that is mounted and the fifth
  // is where it is mounted.
  const std::string mounts =
      "30 25 0:26 / /sys/fs/cgroup/freezer rw - cgroup cgroup rw,freezer\n"
      "31 25 0:27 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"
      "32 25 0:28 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n";
  const std::string cgroups = "9:freezer:/docker/abc\n5:memory:/docker/abc\n0::/user.slice\n";
  EXPECT_EQ(platform::freezerFiles(cgroups, mounts),
            (platform::FreezerFiles{"/sys/fs/cgroup/freezer/docker/abc/freezer.state",
                                    "/sys/fs/cgroup/unified/user.slice/cgroup.events"}));
  // A v2 system: the claimer at the root of the reader's cgroup namespace,
  // and one below the root of a subtree mount.
  EXPECT_EQ(platform::freezerFiles("0::/\n", "40 1 0:30 / /sys/fs/cgroup rw - cgroup2 c rw\n"),
            (platform::FreezerFiles{std::nullopt, "/sys/fs/cgroup/cgroup.events"}));
  // The mount's root is cut from the cgroup's path before the rest is appended: /pod/a less /pod
  // leaves /a, under /sys/fs/cgroup.
  EXPECT_EQ(
      platform::freezerFiles("0::/pod/a\n", "40 1 0:30 /pod /sys/fs/cgroup rw - cgroup2 c rw\n"),
      (platform::FreezerFiles{std::nullopt, "/sys/fs/cgroup/a/cgroup.events"}));
  // A cgroup outside what is mounted has no file here.
  EXPECT_EQ(
      platform::freezerFiles("0::/other\n", "40 1 0:30 /pod /sys/fs/cgroup rw - cgroup2 c rw\n"),
      platform::FreezerFiles{});
  // The kernel writes a leading /.. for a cgroup outside the reader's namespace root, so no path
  // below the mount leads to it.
  EXPECT_EQ(platform::freezerFiles("0::/../a\n", "40 1 0:30 / /sys/fs/cgroup rw - cgroup2 c rw\n"),
            platform::FreezerFiles{});
  // Only the line of the freezer itself, or v2's "0::", names the cgroup:
  // not a named hierarchy whose name holds the word, nor another hierarchy
  // with no controllers; and a mount's root is a whole directory, not a
  // prefix of a name.
  EXPECT_EQ(
      platform::freezerFiles("1:name=freezers:/other\n9:freezer:/docker/abc\n", mounts),
      (platform::FreezerFiles{"/sys/fs/cgroup/freezer/docker/abc/freezer.state", std::nullopt}));
  EXPECT_EQ(platform::freezerFiles("1::/other\n0::/a\n",
                                   "40 1 0:30 / /sys/fs/cgroup rw - cgroup2 c rw\n"),
            (platform::FreezerFiles{std::nullopt, "/sys/fs/cgroup/a/cgroup.events"}));
  EXPECT_EQ(
      platform::freezerFiles("0::/podx/a\n", "40 1 0:30 /pod /sys/fs/cgroup rw - cgroup2 c rw\n"),
      platform::FreezerFiles{});

  // The first argument is the text of freezer.state, the second that of cgroup.events; either can
  // report the freeze, and FREEZING already counts.
  EXPECT_TRUE(platform::saysFrozen("FROZEN\n", ""));
  EXPECT_TRUE(platform::saysFrozen("FREEZING\n", ""));
  EXPECT_FALSE(platform::saysFrozen("THAWED\n", ""));
  EXPECT_TRUE(platform::saysFrozen("", "frozen 1\npopulated 1\n"));
  EXPECT_TRUE(platform::saysFrozen("", "populated 1\nfrozen 1\n"));
  EXPECT_FALSE(platform::saysFrozen("", "populated 1\nfrozen 0\n"));
  // The value is compared whole: "frozen 10" begins with "frozen 1" but does not match.
  EXPECT_FALSE(platform::saysFrozen("", "populated 1\nfrozen 10\n"));
  EXPECT_FALSE(platform::saysFrozen("", ""));
}

TEST(ClaimLedgerTest, ReadsAProcessStateLetter) {
  std::string middle;
  // Eighteen fillers for fields 4 to 21 put the 12 in field 22, the start time.
  for (int field = 4; field <= 21; ++field) {
    middle += " 0";
  }
  // The command name may itself hold ")" and spaces, so the state is the letter after the last
  // ")": D, not b.
  EXPECT_EQ(platform::parseProcessStat("7 (a) b) D" + middle + " 12\n")->state, 'D');
  EXPECT_EQ(platform::parseProcessStat("7 (a) T" + middle + " 12\n")->state, 'T');
}

TEST(ClaimLedgerTest, ReadsResidentBytesUpToTheLargestCount) {
  // 2^52 pages of 4 KiB are 2^64 bytes, one past the largest count.
  EXPECT_EQ(platform::parseResidentBytes("1 4503599627370495 0\n", 4096), UINT64_MAX - 4095);
  // Multiplied in 64 bits this count would wrap to 0, so nullopt is expected instead of a tiny
  // size.
  EXPECT_EQ(platform::parseResidentBytes("1 4503599627370496 0\n", 4096), std::nullopt);
}

}  // namespace
