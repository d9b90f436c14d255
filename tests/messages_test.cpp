#include "messages.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>

namespace {

using solver::kProgressDelay;
using solver::ProgressLine;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// The clock of the display under test, moved by the test.
ProgressLine::Clock::time_point clockNow{};
ProgressLine::Clock::time_point now() noexcept {
  return clockNow;
}
bool aTerminal() noexcept {
  return true;
}
bool notATerminal() noexcept {
  return false;
}
std::size_t columns() noexcept {
  return 80;
}

TEST(StandardErrorTest, ANoticeNeverRunsIntoTheProgressLine) {
  clockNow = {};
  std::ostringstream out;
  solver::StandardError display(out, aTerminal, columns, now);
  display.waiting(solver::Waited{2, 300 * kMiB + 1, 0});
  clockNow += kProgressDelay;
  display.waiting(solver::Waited{2, 300 * kMiB + 1, 0});
  // The wait rounds the MiB it waits for up.
  const std::string line = "solver: waiting for 301 MiB held by 2 other runs";
  ASSERT_EQ(out.str(), "\r" + line);
  display.lockHeld(
      solver::LockHeld{"/run/solver", std::chrono::seconds{5}, platform::LockHolder{4242, 'T'}});
  // Erased first, then the notice on a line of its own, naming the holder.
  EXPECT_EQ(out.str(), "\r" + line + "\r" + std::string(line.size(), ' ') + "\r" +
                           "solver: waiting for the lock of /run/solver held by pid 4242 (state "
                           "T)\n");
  // Not drawn again before the delay has passed anew.
  display.waiting(solver::Waited{2, 300 * kMiB + 1, 0});
  EXPECT_EQ(out.str().back(), '\n');
}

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
  EXPECT_EQ(out.str(), "solver: waiting for the lock of /run/solver\n");
}

TEST(StandardErrorTest, EachEndingIsOneLineWithTheProgramsName) {
  const solver::Room room{solver::LimitSource::addressSpace, 195 * kMiB, 195 * kMiB, {}};
  struct Case {
    solver::Outcome outcome;
    int status;
    std::string line;
  };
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
    std::ostringstream out;
    EXPECT_EQ(solver::report(c.outcome, out), c.status);
    EXPECT_EQ(out.str(), c.line);
  }
}

}  // namespace
