#include "memory/claims.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "admission/admit.hpp"
#include "platform/claim_ledger.hpp"

namespace {

using solver::Claim;
using solver::LimitSource;
using solver::Room;
using solver::Sibling;
using solver::TurnKind;

constexpr std::uint64_t kMiB = std::uint64_t{1024} * 1024;
constexpr const char* kCgroup = "/sys/fs/cgroup/memory/solver-a";

TEST(ClaimsTest, WritesAndReadsClaimsStrictly) {
  const Claim claim{123456789, 42, 7, true, 268435456, "/sys/fs/cgroup/a b"};
  const std::string text = solver::formatClaim(claim);
  EXPECT_EQ(text, "123456789 42 7 1 268435456 /sys/fs/cgroup/a b\n");
  EXPECT_EQ(solver::parseClaim(text), claim);
  EXPECT_EQ(solver::parseClaim("1 2 3 0 4 \n"), (Claim{1, 2, 3, false, 4, ""}));
  for (const char* bad : {"", "1 2 3 1 4 /a", "1 2 3 2 4 /a\n", "1 -2 3 1 4 /a\n", "1 2 3 1 /a\n",
                          "1 2 3 1 18446744073709551616 /a\n", "1 2 3 1 4 /a\nb\n",
                          "1  2 3 1 4 /a\n", "1 2 3 1 0x4 /a\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(solver::parseClaim(bad));
  }
}

TEST(ClaimsTest, SharesACgroupWithTheCgroupsBelowIt) {
  EXPECT_TRUE(solver::sharesCgroup("/sys/fs/cgroup/a", "/sys/fs/cgroup/a"));
  EXPECT_TRUE(solver::sharesCgroup("/sys/fs/cgroup/a", "/sys/fs/cgroup/a/b"));
  EXPECT_TRUE(solver::sharesCgroup("/sys/fs/cgroup/", "/sys/fs/cgroup/a"));
  EXPECT_FALSE(solver::sharesCgroup("/sys/fs/cgroup/a", "/sys/fs/cgroup/ab"));
  EXPECT_FALSE(solver::sharesCgroup("/sys/fs/cgroup/a/b", "/sys/fs/cgroup/a"));
  EXPECT_FALSE(solver::sharesCgroup("/sys/fs/cgroup/a", ""));
  // By the kernel's identities: the same cgroup seen from the root of
  // another cgroup namespace, and never a cgroup by a name that merely
  // contains another's identity.
  EXPECT_TRUE(solver::sharesCgroup("/9:1/9:20", "/9:1/9:20/9:31"));
  EXPECT_TRUE(solver::sharesCgroup("/9:1/9:20", "/9:20/9:31"));
  EXPECT_TRUE(solver::sharesCgroup("/9:1/9:20", "/9:20"));
  EXPECT_FALSE(solver::sharesCgroup("/9:1/9:20", "/9:1/9:21"));
  EXPECT_FALSE(solver::sharesCgroup("/9:1/9:20", "/9:1/9:201"));
  EXPECT_FALSE(solver::sharesCgroup("/9:1/9:20", "/9:31/19:20"));
  EXPECT_FALSE(solver::sharesCgroup("/9:1/9:20/9:31", "/9:20"));
  // The machine's room is every run's; a limit of the process is its own.
  const Room cgroup{LimitSource::cgroup, kMiB, kMiB, "/sys/fs/cgroup/a"};
  EXPECT_TRUE(solver::sharesRoom(cgroup, "/sys/fs/cgroup/a/b"));
  EXPECT_FALSE(solver::sharesRoom(cgroup, "/sys/fs/cgroup/b"));
  EXPECT_TRUE(solver::sharesRoom(Room{LimitSource::physical, kMiB, kMiB, {}}, "/sys/fs/cgroup/b"));
  EXPECT_FALSE(solver::sharesRoom(Room{LimitSource::addressSpace, kMiB, kMiB, {}}, ""));
  EXPECT_FALSE(solver::sharesRoom(Room{LimitSource::cgroup, kMiB, kMiB, {}}, "/sys/fs/cgroup/a"));
}

TEST(ClaimsTest, ReadsAProcessStateAndStartTime) {
  // Fields 4 to 21 stand between the state and the start time.
  const std::string middle = " 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 ";
  const auto stat = platform::parseProcessStat(
      "77 (a) b) c)"
      " T" +
      middle + "4242 9 9\n");
  ASSERT_TRUE(stat);
  EXPECT_TRUE(stat->stopped);
  EXPECT_EQ(stat->startTime, 4242U);
  EXPECT_FALSE(platform::parseProcessStat("77 (solver) S" + middle + "12\n")->stopped);
  EXPECT_TRUE(platform::parseProcessStat("77 (solver) t" + middle + "12")->stopped);
  for (const std::string& bad : std::vector<std::string>{"77 solver S 1 2", "77 (solver) S 1 2\n",
                                                         "77 (solver) SS" + middle + "12\n",
                                                         "77 (solver) S" + middle + "-12\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(platform::parseProcessStat(bad));
  }
  EXPECT_EQ(platform::parseResidentBytes("100 25 3 4 0 5 0\n", 4096), 25U * 4096);
  EXPECT_FALSE(platform::parseResidentBytes("100\n", 4096));
  EXPECT_FALSE(platform::parseResidentBytes("100 x 3\n", 4096));
}

// The rooms of a run in a 384 MiB cgroup on a machine with 8 GiB available,
// and the needs of a list of 30000000 elements (its margin aside).
std::vector<Room> roomsOf(std::uint64_t cgroupFree) {
  return {Room{LimitSource::cgroup, cgroupFree, 384 * kMiB, kCgroup},
          Room{LimitSource::physical, 8192 * kMiB, 8192 * kMiB, {}}};
}
const solver::Needs kNeeds{258 * kMiB, 514 * kMiB, 0};
const solver::Margin kMargin{4 * kMiB, 16 * kMiB};

Sibling sibling(std::uint64_t arrival, bool building, std::uint64_t need, std::uint64_t resident,
                const std::string& cgroup = std::string(kCgroup) + "/run") {
  return Sibling{
      Claim{arrival, 1000 + static_cast<std::int64_t>(arrival), 1, building, need, cgroup},
      resident, false};
}

TEST(ClaimsTest, TakesTurnsBesideTheSiblingsClaims) {
  constexpr std::uint64_t kMe = 50;
  constexpr std::int64_t kPid = 1050;
  struct Case {
    const char* what;
    std::uint64_t cgroupFree;
    std::vector<Sibling> siblings;
    bool mayWait;
    TurnKind kind;
    std::uint64_t waitedRuns;
    std::uint64_t waitedBytes;
  };
  Sibling stopped = sibling(10, true, 262 * kMiB, 10 * kMiB);
  stopped.stopped = true;
  Sibling stoppedWaiter = sibling(10, false, 262 * kMiB, kMiB);
  stoppedWaiter.stopped = true;
  const Case cases[] = {
      {"alone", 380 * kMiB, {}, true, TurnKind::build, 0, 0},
      {"beside a sibling that has charged most of its claim",
       120 * kMiB,
       {sibling(10, true, 262 * kMiB, 262 * kMiB)},
       true,
       TurnKind::wait,
       1,
       262 * kMiB},
      {"beside a sibling that has charged nothing yet",
       380 * kMiB,
       {sibling(10, true, 262 * kMiB, 0)},
       true,
       TurnKind::wait,
       1,
       262 * kMiB},
      {"refused at once without waiting",
       380 * kMiB,
       {sibling(10, true, 262 * kMiB, 0)},
       false,
       TurnKind::refuse,
       0,
       0},
      {"beside a sibling in another cgroup",
       380 * kMiB,
       {sibling(10, true, 262 * kMiB, 0, "/sys/fs/cgroup/memory/solver-b")},
       true,
       TurnKind::build,
       0,
       0},
      // A builder of an unrelated cgroup is neither waited for nor counted
      // on the line.
      {"beside siblings of this cgroup and of another",
       120 * kMiB,
       {sibling(10, true, 262 * kMiB, 262 * kMiB),
        sibling(11, true, 262 * kMiB, 0, "/sys/fs/cgroup/memory/solver-b")},
       true,
       TurnKind::wait,
       1,
       262 * kMiB},
      {"beside a sibling in a cgroup whose name starts alike",
       380 * kMiB,
       {sibling(10, true, 262 * kMiB, 0, std::string(kCgroup) + "b")},
       true,
       TurnKind::build,
       0,
       0},
      {"behind an earlier run that waits",
       380 * kMiB,
       {sibling(10, false, 262 * kMiB, kMiB)},
       true,
       TurnKind::wait,
       1,
       kMiB},
      {"ahead of a later run that waits",
       380 * kMiB,
       {sibling(90, false, 262 * kMiB, kMiB)},
       true,
       TurnKind::build,
       0,
       0},
      {"behind an earlier run that waits, short by what it holds",
       260 * kMiB,
       {sibling(10, false, 262 * kMiB, 5 * kMiB)},
       true,
       TurnKind::wait,
       1,
       5 * kMiB},
      // A later run that waits keeps what it holds until this run's turn:
      // waiting for it would wait for a run that waits for this one.
      {"first in line, short by what a later waiting run holds",
       260 * kMiB,
       {sibling(90, false, 262 * kMiB, 5 * kMiB)},
       true,
       TurnKind::refuse,
       0,
       0},
      {"behind an earlier waiting run, without waiting",
       380 * kMiB,
       {sibling(10, false, 262 * kMiB, kMiB)},
       false,
       TurnKind::build,
       0,
       0},
      // A stopped builder still takes what it holds and what it claimed,
      // once continued: it is waited for. A stopped run that waits holds no
      // one up.
      {"beside a stopped builder", 380 * kMiB, {stopped}, true, TurnKind::wait, 1, 262 * kMiB},
      {"beside a stopped builder that holds the room",
       100 * kMiB,
       {stopped},
       true,
       TurnKind::wait,
       1,
       262 * kMiB},
      {"beside a stopped builder, without waiting",
       380 * kMiB,
       {stopped},
       false,
       TurnKind::refuse,
       0,
       0},
      {"behind a stopped waiter", 380 * kMiB, {stoppedWaiter}, true, TurnKind::build, 0, 0},
      // Memory held by others than siblings counts as now.
      {"beside a stranger", 200 * kMiB, {}, true, TurnKind::refuse, 0, 0},
      {"beside a stranger and a sibling",
       200 * kMiB,
       {sibling(10, true, 100 * kMiB, 100 * kMiB)},
       true,
       TurnKind::wait,
       1,
       100 * kMiB},
      {"beside a stranger that leaves too little even without the sibling",
       100 * kMiB,
       {sibling(10, true, 100 * kMiB, 100 * kMiB)},
       true,
       TurnKind::refuse,
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const solver::Turn turn =
        solver::takeTurn(kNeeds, kMargin, roomsOf(c.cgroupFree), kMe, kPid, c.siblings, c.mayWait);
    EXPECT_EQ(turn.kind, c.kind);
    EXPECT_EQ(turn.waited.runs, c.waitedRuns);
    EXPECT_EQ(turn.waited.bytes, c.waitedBytes);
    // Every stopped builder waited for is counted as stopped.
    const auto stoppedBuilders =
        std::count_if(c.siblings.begin(), c.siblings.end(),
                      [](const Sibling& s) { return s.stopped && s.claim.building; });
    EXPECT_EQ(turn.waited.stopped,
              turn.kind == TurnKind::wait ? static_cast<std::uint64_t>(stoppedBuilders) : 0U);
    if (turn.kind == TurnKind::refuse) {
      ASSERT_TRUE(turn.refusal);
      EXPECT_EQ(turn.refusal->room.source, LimitSource::cgroup);
    }
  }
}

TEST(ClaimsTest, ARefusalCountsWhatOtherRunsHaveClaimedOfTheRoom) {
  // Without waiting, beside a builder that has charged 100 MiB of its 262:
  // 380 MiB are free, 162 of them claimed.
  const solver::Turn turn = solver::takeTurn(kNeeds, kMargin, roomsOf(380 * kMiB), 50, 1050,
                                             {sibling(10, true, 262 * kMiB, 100 * kMiB)}, false);
  ASSERT_EQ(turn.kind, TurnKind::refuse);
  ASSERT_TRUE(turn.refusal);
  EXPECT_EQ(turn.refusal->room.bytes, 380 * kMiB);
  EXPECT_EQ(turn.refusal->claimed, 162 * kMiB);
  EXPECT_EQ(turn.refusal->aheadRuns, 1U);
  EXPECT_EQ(turn.refusal->aheadBytes, 262 * kMiB);
  // Where waiting would not answer either, it says nothing of waiting.
  const solver::Turn tooSmall = solver::takeTurn(kNeeds, kMargin, roomsOf(150 * kMiB), 50, 1050,
                                                 {sibling(10, true, 100 * kMiB, 0)}, false);
  ASSERT_TRUE(tooSmall.refusal);
  EXPECT_EQ(tooSmall.refusal->claimed, 100 * kMiB);
  EXPECT_EQ(tooSmall.refusal->aheadRuns, 0U);
  // Without claims, nothing is claimed.
  const solver::Turn alone =
      solver::takeTurn(kNeeds, kMargin, roomsOf(200 * kMiB), 50, 1050, {}, false);
  ASSERT_TRUE(alone.refusal);
  EXPECT_EQ(alone.refusal->room.bytes, 200 * kMiB);
  EXPECT_EQ(alone.refusal->claimed, 0U);
  EXPECT_EQ(alone.refusal->aheadRuns, 0U);
}

TEST(ClaimsTest, TheFirstRunInLineWaitsOnlyForRunsThatBuild) {
  // Runs that all wait, short by less or more than the later ones hold:
  // the first builds or is refused, and so the line moves; behind a run
  // that builds it waits.
  for (std::uint64_t later = 1; later <= 5; ++later) {
    for (std::uint64_t freeMiB = 250; freeMiB <= 270; ++freeMiB) {
      SCOPED_TRACE(std::to_string(later) + " later runs, " + std::to_string(freeMiB) + " MiB free");
      std::vector<Sibling> siblings;
      for (std::uint64_t index = 0; index < later; ++index) {
        siblings.push_back(sibling(60 + index, false, 262 * kMiB, 2 * kMiB));
      }
      const auto kindOfTurn = [&] {
        return solver::takeTurn(kNeeds, kMargin, roomsOf(freeMiB * kMiB), 50, 1050, siblings, true)
            .kind;
      };
      EXPECT_NE(kindOfTurn(), TurnKind::wait);
      siblings.push_back(sibling(10, true, 100 * kMiB, 0));
      EXPECT_EQ(kindOfTurn(), TurnKind::wait);
    }
  }
}

TEST(ClaimsTest, BuildsAgainstTheRoomsBesideTheClaims) {
  // A sibling in the cgroup has charged 62 MiB of its 262: 200 MiB of the
  // cgroup's and the machine's rooms are taken.
  const solver::Turn turn = solver::takeTurn(kNeeds, kMargin, roomsOf(380 * kMiB), 50, 1050,
                                             {sibling(10, true, 262 * kMiB, 62 * kMiB)}, true);
  // 380 - 200 = 180 MiB does not hold 262: it waits.
  EXPECT_EQ(turn.kind, TurnKind::wait);
  const solver::Turn fits =
      solver::takeTurn(solver::Needs{100 * kMiB, 200 * kMiB, 0}, kMargin, roomsOf(380 * kMiB), 50,
                       1050, {sibling(10, true, 262 * kMiB, 62 * kMiB)}, true);
  ASSERT_EQ(fits.kind, TurnKind::build);
  ASSERT_EQ(fits.rooms.size(), 2U);
  EXPECT_EQ(fits.rooms[0].bytes, 180 * kMiB);
  EXPECT_EQ(fits.rooms[1].bytes, 7992 * kMiB);
  // On a tie of arrivals the lower pid goes first.
  Sibling tied = sibling(50, false, 262 * kMiB, 0);
  tied.claim.pid = 1049;
  EXPECT_EQ(solver::takeTurn(kNeeds, kMargin, roomsOf(380 * kMiB), 50, 1050, {tied}, true).kind,
            TurnKind::wait);
  tied.claim.pid = 1051;
  EXPECT_EQ(solver::takeTurn(kNeeds, kMargin, roomsOf(380 * kMiB), 50, 1050, {tied}, true).kind,
            TurnKind::build);
}

TEST(ClaimsTest, SharesEachLimitedLevelWithTheRunsBelowIt) {
  // A parent of 384 MiB and this run's own cgroup of 300 below it; a sibling
  // in another child of the parent has claimed 262 MiB and charged none:
  // the parent's room holds only 118 MiB beside it, though the child's
  // holds 300.
  const std::string parent = "/sys/fs/cgroup/solver-p";
  const std::vector<Room> rooms{Room{LimitSource::cgroup, 300 * kMiB, 300 * kMiB, parent + "/c1"},
                                Room{LimitSource::cgroup, 380 * kMiB, 384 * kMiB, parent}};
  const solver::Turn turn = solver::takeTurn(
      kNeeds, kMargin, rooms, 50, 1050, {sibling(10, true, 262 * kMiB, 0, parent + "/c2")}, true);
  EXPECT_EQ(turn.kind, TurnKind::wait);
  EXPECT_EQ(turn.waited.runs, 1U);
  // Alone, the run builds.
  EXPECT_EQ(solver::takeTurn(kNeeds, kMargin, rooms, 50, 1050, {}, true).kind, TurnKind::build);
}

TEST(ClaimsTest, ChecksListsFromTheCheckedSizeOn) {
  // 2^18 elements of 8 bytes make the checked size exactly.
  EXPECT_FALSE(solver::isCheckedList((std::uint64_t{1} << 18) - 1, 8));
  EXPECT_TRUE(solver::isCheckedList(std::uint64_t{1} << 18, 8));
  EXPECT_TRUE(solver::isCheckedList(std::uint64_t{1} << 21, 1));
  EXPECT_FALSE(solver::isCheckedList(UINT64_MAX, 0));
  // For an element size that does not divide it, the first count whose
  // size reaches it: 699051 * 3 = 2097153 bytes, 699050 * 3 = 2097150.
  EXPECT_FALSE(solver::isCheckedList(699050, 3));
  EXPECT_TRUE(solver::isCheckedList(699051, 3));
}

// A stopped (or frozen) run at the head of the line holds no one up: the
// runs behind it wait only for the running ones between, and build where
// none is.
TEST(ClaimsTest, AStoppedWaiterAtTheHeadOfTheLineHoldsNoOneUp) {
  Sibling head = sibling(5, false, 262 * kMiB, 2 * kMiB);
  head.stopped = true;
  const Sibling running = sibling(10, false, 262 * kMiB, 2 * kMiB);
  const solver::Turn alone =
      solver::takeTurn(kNeeds, kMargin, roomsOf(370 * kMiB), 50, 1050, {head}, true);
  EXPECT_EQ(alone.kind, TurnKind::build);
  const solver::Turn behind =
      solver::takeTurn(kNeeds, kMargin, roomsOf(370 * kMiB), 50, 1050, {head, running}, true);
  ASSERT_EQ(behind.kind, TurnKind::wait);
  EXPECT_EQ(behind.waited.runs, 1U);
  EXPECT_EQ(behind.waited.stopped, 0U);
  EXPECT_EQ(behind.waited.bytes, 2 * kMiB);
}

}  // namespace
