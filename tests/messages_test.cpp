/*
 * Pins, byte for byte, the text the program writes to standard error and the exit status that goes
 * with it. Two tests drive a StandardError display through waits, a build and lock notices, and
 * read what it wrote from a string stream. The display gets its terminal check, its width and its
 * clock as plain functions, so the tests decide what it sees. The clock is one shared variable,
 * which both display tests reset before they make their display and then advance by hand. The
 * other two tests are tables: one hands whole outcomes to report, the other hands a refusal or an
 * unreadable limit to describe, whose text carries neither the program's name nor a line end.
 */
#include "messages.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <variant>

namespace {

using solver::kProgressDelay;
using solver::ProgressLine;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// The clock of the display under test, moved by the test.
ProgressLine::Clock::time_point clockNow{};
// Reads the shared variable at the moment of the call, so moving clockNow also moves time for a
// display that was built earlier.
ProgressLine::Clock::time_point now() noexcept {
  return clockNow;
}
bool aTerminal() noexcept {
  return true;
}
bool notATerminal() noexcept {
  return false;
}
// Wide enough for the 48 characters of the waiting line below, which the test expects uncut.
std::size_t columns() noexcept {
  return 80;
}

// Walks one display through a drawn progress line, a notice that has to replace it, and a further
// wait. The order matters: the notice has something to erase only because the line was drawn
// first.
TEST(StandardErrorTest, ANoticeNeverRunsIntoTheProgressLine) {
  clockNow = {};
  std::ostringstream out;
  solver::StandardError display(out, aTerminal, columns, now);
  display.waiting(solver::Waited{2, 300 * kMiB + 1, 0});
  // Moves the clock by the delay and no further, so the line has to be due as soon as the delay is
  // reached.
  clockNow += kProgressDelay;
  display.waiting(solver::Waited{2, 300 * kMiB + 1, 0});
  // The wait rounds the MiB it waits for up.
  const std::string line = "solver: waiting for 301 MiB held by 2 other runs";
  // Asserted, not just expected, because the next comparison builds on this text. The line starts
  // with a carriage return and has no line end, which leaves the cursor on it so that it can be
  // overwritten.
  ASSERT_EQ(out.str(), "\r" + line);
  // The line is 48 characters long, so its erasure is a return, 48 spaces and another return.
  // Without the spaces, a notice shorter than the line would leave the line's tail on the screen.
  display.lockHeld(
      solver::LockHeld{"/run/solver", std::chrono::seconds{5}, platform::LockHolder{4242, 'T'}});
  // Erased first, then the notice on a line of its own, naming the holder.
  EXPECT_EQ(out.str(), "\r" + line + "\r" + std::string(line.size(), ' ') + "\r" +
                           "solver: waiting for the lock of /run/solver held by pid 4242 (state "
                           "T)\n");
  // Not drawn again before the delay has passed anew.
  display.waiting(solver::Waited{2, 300 * kMiB + 1, 0});
  // The clock has not moved since the line was drawn, so the last character is still the notice's
  // line end; a redrawn line would end in the "s" of "runs".
  EXPECT_EQ(out.str().back(), '\n');
}

// The display is told here that it does not write to a terminal. The wait and the build each last
// twice the delay, so elapsed time alone would not keep them quiet, yet the lock notice is the
// only output expected.
TEST(StandardErrorTest, AShortWaitAndASmallListAskNothingOfTheTerminal) {
  clockNow = {};
  std::ostringstream out;
  solver::StandardError display(out, notATerminal, columns, now);
  display.waiting(solver::Waited{1, kMiB, 0});
  clockNow += 2 * kProgressDelay;
  display.waiting(solver::Waited{1, kMiB, 0});
  display.startBuild(solver::kProgressBlock * 4);
  clockNow += 2 * kProgressDelay;
  display.building(solver::kProgressBlock);
  display.endBuild();
  // A lock whose holder the system does not name.
  display.lockHeld(solver::LockHeld{"/run/solver", std::chrono::seconds{5}});
  // With no holder given, the notice ends after the path. It has no returns or spaces before it,
  // since no progress line was drawn that would need erasing.
  EXPECT_EQ(out.str(), "solver: waiting for the lock of /run/solver\n");
}

TEST(StandardErrorTest, EachEndingIsOneLineWithTheProgramsName) {
  // The last field is left empty; the cgroup rooms in the test below fill it.
  const solver::Room room{solver::LimitSource::addressSpace, 195 * kMiB, 195 * kMiB, {}};
  struct Case {
    solver::Outcome outcome;
    int status;
    std::string line;
  };
  // An answer writes nothing and gives status 0; the other endings give 1. A lost turn has three
  // forms: a message and a held lock are both followed by the size of the list not built, while a
  // missing ledger place is stated alone. PastMemory and OutOfMemory share one text, and error
  // numbers appear in the system's words.
  const Case cases[] = {
      {solver::Answered{}, 0, ""},
      {solver::ReadFailure{EISDIR}, 1, "solver: cannot read standard input: Is a directory\n"},
      {solver::NotBuilt{8388609, solver::Refusal{solver::Bytes{210 * kMiB}, room, 210, 0}}, 1,
       "solver: a list of 8388609 elements needs 210 MiB while it is built; the address-space "
       "limit leaves 195 MiB\n"},
      {solver::NotBuilt{16777216, solver::LostTurn{std::string("cannot lock /run/solver: x")}}, 1,
       "solver: cannot lock /run/solver: x; a list of 16777216 elements is not built without its "
       "turn\n"},
      {solver::NotBuilt{16777216,
                        solver::LostTurn{solver::LockHeld{"/run/solver", std::chrono::seconds{5}}}},
       1,
       "solver: another run has held the lock of /run/solver for 5 s; a list of 16777216 "
       "elements is not built without its turn\n"},
      {solver::NotBuilt{16777216, solver::LostTurn{solver::NoLedgerPlace{
                                      "/tmp/solver-1000 is a symlink, which is not followed; set "
                                      "SOLVER_RUNTIME_DIR to a directory that only this user can "
                                      "open"}}},
       1,
       "solver: /tmp/solver-1000 is a symlink, which is not followed; set SOLVER_RUNTIME_DIR to a "
       "directory that only this user can open\n"},
      {solver::NotBuilt{5, solver::PastMemory{}}, 1,
       "solver: a list of 5 elements does not fit in memory\n"},
      {solver::NotBuilt{5, solver::OutOfMemory{}}, 1,
       "solver: a list of 5 elements does not fit in memory\n"},
      {solver::NotBuilt{5, solver::MappingFailure{EPERM}}, 1,
       "solver: cannot map memory for a list of 5 elements: Operation not permitted\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A new stream for each case, so that the comparison sees this ending's line alone.
    std::ostringstream out;
    EXPECT_EQ(solver::report(c.outcome, out), c.status);
    EXPECT_EQ(out.str(), c.line);
  }
}

// The line of each refusal and of each unreadable limit, byte for byte: the
// need rounded up, the room down to MiB, each room named as itself.
TEST(MessagesTest, StatesTheNeedAndTheRoom) {
  // 200000 KiB is 195.3125 MiB, which the first case states as 195.
  constexpr std::uint64_t kUlimit = std::uint64_t{200000} * 1024;  // ulimit -v 200000
  constexpr std::uint64_t kMax = UINT64_MAX;
  using solver::LimitSource;
  using solver::Refusal;
  using solver::Room;
  // A refusal of `needMiB` by a room of `source` with `room` bytes free
  // under `limit`.
  const auto refusal = [](std::uint64_t needMiB, LimitSource source, std::uint64_t room,
                          std::uint64_t limit) {
    // The byte count is kMax in each refusal, which would be about 17592186044416 MiB. The
    // expected texts state needMiB instead, so the figure has to come from that field and not be
    // worked out again from the bytes.
    return Refusal{kMax, Room{source, room, limit, {}}, needMiB};
  };
  // The refusal of a list of 30000000 elements in a cgroup of 384 MiB with
  // `free` bytes, `claimed` of them by other runs, and `aheadRuns` runs
  // ahead that hold `aheadBytes`.
  const auto inCgroup = [](std::uint64_t free, std::uint64_t claimed, std::uint64_t aheadRuns,
                           std::uint64_t aheadBytes) {
    // The need of 262 MiB and the limit of 384 MiB are fixed, and "/0:7" appears in none of the
    // expected texts. A claim of zero or zero runs ahead drops its clause from the sentence.
    Refusal shared{kMax, Room{LimitSource::cgroup, free, 384 * kMiB, "/0:7"}, 262};
    shared.claimed = claimed;
    shared.aheadRuns = aheadRuns;
    shared.aheadBytes = aheadBytes;
    return shared;
  };
  struct Case {
    std::int64_t elements;
    std::variant<Refusal, platform::UnreadableLimit> why;
    const char* text;
  };
  // Only the cgroup's sentence states its limit beside the room; the other sources give the room
  // alone. Room rounds down, so 92 MiB and 5 bytes read as 92, while bytes held by runs ahead
  // round up, so 300 MiB and 1 byte read as 301. A claim of 22963.5 MiB would round up to 22964
  // but is held to the room's 22963. For an unreadable limit, a nonzero error number gives the
  // system's words, zero with a text gives that text, and zero alone gives "unexpected contents".
  const Case cases[] = {
      // The room rounds down.
      {8388609, refusal(210, LimitSource::addressSpace, kUlimit, kUlimit),
       "a list of 8388609 elements needs 210 MiB while it is built; the address-space limit "
       "leaves 195 MiB"},
      {8388609, refusal(211, LimitSource::dataSegment, 200 * kMiB - 1, 200 * kMiB - 1),
       "a list of 8388609 elements needs 211 MiB while it is built; the data-segment limit "
       "leaves 199 MiB"},
      {16777216, refusal(144, LimitSource::cgroup, 92 * kMiB + 5, 256 * kMiB),
       "a list of 16777216 elements needs 144 MiB while it is built; the memory cgroup (limit "
       "256 MiB) has 92 MiB free"},
      {33554432, refusal(263, LimitSource::cgroup, 250 * kMiB, 512 * kMiB),
       "a list of 33554432 elements needs 263 MiB while it is built; the memory cgroup "
       "(limit 512 MiB) has 250 MiB free"},
      {1000000000000, refusal(8388624, LimitSource::physical, 23000 * kMiB, 23000 * kMiB),
       "a list of 1000000000000 elements needs 8388624 MiB while it is built; the "
       "machine has 23000 MiB of memory available"},
      // A need past 64 bits.
      {9223372036854775807,
       refusal(70506183131144, LimitSource::physical, 23000 * kMiB, 23000 * kMiB),
       "a list of 9223372036854775807 elements needs 70506183131144 MiB while it is built; the "
       "machine has 23000 MiB of memory available"},
      {134217729, refusal(4112, LimitSource::addressSpan, 3870 * kMiB + 5, 3870 * kMiB + 5),
       "a list of 134217729 elements needs 4112 MiB while it is built; the 32-bit address space "
       "has 3870 MiB free"},
      // Windows's limits, each named as itself.
      {33554433, refusal(528, LimitSource::jobMemory, 384 * kMiB, 384 * kMiB),
       "a list of 33554433 elements needs 528 MiB while it is built; the job object's memory "
       "limit leaves 384 MiB"},
      {33554433, refusal(528, LimitSource::processMemory, 256 * kMiB, 256 * kMiB),
       "a list of 33554433 elements needs 528 MiB while it is built; the job object's "
       "per-process memory limit leaves 256 MiB"},
      {1000000000000, refusal(12582930, LimitSource::commit, 20580 * kMiB + 7, 20580 * kMiB + 7),
       "a list of 1000000000000 elements needs 12582930 MiB while it is built; the "
       "system's commit limit leaves 20580 MiB"},
      // What other runs have claimed, and what waiting would answer.
      {30000000, inCgroup(380 * kMiB, 162 * kMiB, 1, 262 * kMiB),
       "a list of 30000000 elements needs 262 MiB while it is built; the memory cgroup "
       "(limit 384 MiB) has 380 MiB free, 162 MiB of it claimed by other runs; without "
       "--no-wait it would wait for 262 MiB held by 1 other run"},
      {30000000, inCgroup(380 * kMiB, 0, 2, 300 * kMiB + 1),
       "a list of 30000000 elements needs 262 MiB while it is built; the memory cgroup "
       "(limit 384 MiB) has 380 MiB free; without --no-wait it would wait for 301 MiB held by "
       "2 other runs"},
      {30000000, inCgroup(150 * kMiB, 100 * kMiB, 0, 0),
       "a list of 30000000 elements needs 262 MiB while it is built; the memory cgroup "
       "(limit 384 MiB) has 150 MiB free, 100 MiB of it claimed by other runs"},
      // What is claimed, rounded up, is never stated as more than the room,
      // rounded down, that it is part of.
      {30000000, inCgroup(22963 * kMiB + kMiB / 2, 22963 * kMiB + kMiB / 2, 0, 0),
       "a list of 30000000 elements needs 262 MiB while it is built; the memory cgroup "
       "(limit 384 MiB) has 22963 MiB free, 22963 MiB of it claimed by other runs"},
      {30000000, inCgroup(200 * kMiB, 0, 0, 0),
       "a list of 30000000 elements needs 262 MiB while it is built; the memory cgroup "
       "(limit 384 MiB) has 200 MiB free"},
      // An unreadable limit: the system's reason, what stands in the way, or
      // the contents.
      {16777217, platform::UnreadableLimit{"/sys/fs/cgroup/memory.max", EACCES},
       "cannot read the memory limit in /sys/fs/cgroup/memory.max: Permission denied; a list of "
       "16777217 elements is not built without it"},
      {16777217,
       platform::UnreadableLimit{"/sys/fs/cgroup", 0,
                                 "this process's cgroup lies outside the hierarchy mounted at "
                                 "/sys/fs/cgroup"},
       "cannot read the memory limit in /sys/fs/cgroup: this process's cgroup lies outside the "
       "hierarchy mounted at /sys/fs/cgroup; a list of 16777217 elements is not built without "
       "it"},
      {16777217, platform::UnreadableLimit{"/proc/meminfo", 0},
       "cannot read the memory limit in /proc/meminfo: unexpected contents; a list of 16777217 "
       "elements is not built without it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The generic lambda calls describe with whichever type the case holds, so refusals and
    // unreadable limits share one table and one loop.
    EXPECT_EQ(std::visit([&](const auto& why) { return solver::describe(c.elements, why); }, c.why),
              c.text);
  }
}

}  // namespace
