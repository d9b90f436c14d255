#include "memory/rooms.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "memory/model.hpp"
#include "platform/memory_limits.hpp"

namespace {

using solver::Bytes;
using solver::Charge;
using solver::LimitSource;
using solver::Room;

constexpr std::uint64_t kMiB = std::uint64_t{1024} * 1024;
constexpr std::uint64_t kMax = UINT64_MAX;
// A margin for the judge's cases, the same under both charges.
constexpr std::uint64_t kMargin = 16 * kMiB;

// Two runs' cgroups inside one limited parent, as containers nest them: the
// parent of 512 MiB, and the run's own child of 300 MiB, each known by the
// kernel's identity and by its directory as mounted.
const platform::CgroupRoom kParent{512 * kMiB, 500 * kMiB, "/sys/fs/cgroup/solver", "/0:40/0:41"};
const platform::CgroupRoom kChild{300 * kMiB, 290 * kMiB, "/sys/fs/cgroup/solver/a",
                                  "/0:40/0:41/0:42"};

// The rooms of this process that its limits leave: one for every limited
// cgroup, innermost first, then one for each other limit in the order of
// LimitSource.
TEST(RoomsTest, EachLimitIsARoomOfItsOwn) {
  struct Case {
    const char* what;
    void (*limit)(platform::MemoryLimits& limits);
    std::vector<Room> rooms;
  };
  const Case cases[] = {
      {"no limit", [](platform::MemoryLimits& /*limits*/) {}, {}},
      {"each limited level of a nested cgroup, named for its own cgroup",
       [](platform::MemoryLimits& limits) {
         limits.cgroup = kChild;
         limits.cgroups = {kChild, kParent};
       },
       {Room{LimitSource::cgroup, 290 * kMiB, 300 * kMiB, kChild.identity},
        Room{LimitSource::cgroup, 500 * kMiB, 512 * kMiB, kParent.identity}}},
      // The level with the least room is the parent here: it is still one
      // room of two, not the only one.
      {"a parent with less room than its child",
       [](platform::MemoryLimits& limits) {
         limits.cgroup = platform::CgroupRoom{256 * kMiB, 100 * kMiB, "/p", "/0:7"};
         limits.cgroups = {kChild, *limits.cgroup};
       },
       {Room{LimitSource::cgroup, 290 * kMiB, 300 * kMiB, kChild.identity},
        Room{LimitSource::cgroup, 100 * kMiB, 256 * kMiB, "/0:7"}}},
      {"a cgroup whose identity is not known: its directory",
       [](platform::MemoryLimits& limits) {
         limits.cgroups = {platform::CgroupRoom{300 * kMiB, 290 * kMiB, "/sys/fs/cgroup/a", ""}};
       },
       {Room{LimitSource::cgroup, 290 * kMiB, 300 * kMiB, "/sys/fs/cgroup/a"}}},
      {"the least room alone, where the levels are not listed",
       [](platform::MemoryLimits& limits) { limits.cgroup = kParent; },
       {Room{LimitSource::cgroup, 500 * kMiB, 512 * kMiB, kParent.identity}}},
      {"one cgroup beside other limits",
       [](platform::MemoryLimits& limits) {
         limits.cgroup = platform::CgroupRoom{512 * kMiB, 100 * kMiB, {}};
         limits.dataSegment = 300 * kMiB;
         limits.physical = 9000 * kMiB;
         limits.addressSpan = 3870 * kMiB;
       },
       {Room{LimitSource::cgroup, 100 * kMiB, 512 * kMiB, {}},
        Room{LimitSource::dataSegment, 300 * kMiB, 300 * kMiB, {}},
        Room{LimitSource::physical, 9000 * kMiB, 9000 * kMiB, {}},
        Room{LimitSource::addressSpan, 3870 * kMiB, 3870 * kMiB, {}}}},
      {"every other limit, in the order of their sources, each its own limit",
       [](platform::MemoryLimits& limits) {
         limits.addressSpace = 420 * kMiB;
         limits.dataSegment = 300 * kMiB;
         limits.physical = 9000 * kMiB;
         limits.addressSpan = 3870 * kMiB;
         limits.jobMemory = 2048 * kMiB;
         limits.processMemory = 700 * kMiB;
         limits.commit = 9500 * kMiB;
       },
       {Room{LimitSource::addressSpace, 420 * kMiB, 420 * kMiB, {}},
        Room{LimitSource::dataSegment, 300 * kMiB, 300 * kMiB, {}},
        Room{LimitSource::physical, 9000 * kMiB, 9000 * kMiB, {}},
        Room{LimitSource::jobMemory, 2048 * kMiB, 2048 * kMiB, {}},
        Room{LimitSource::processMemory, 700 * kMiB, 700 * kMiB, {}},
        Room{LimitSource::commit, 9500 * kMiB, 9500 * kMiB, {}},
        Room{LimitSource::addressSpan, 3870 * kMiB, 3870 * kMiB, {}}}},
      {"a limit of 0 is a room of 0, not no limit",
       [](platform::MemoryLimits& limits) { limits.dataSegment = 0; },
       {Room{LimitSource::dataSegment, 0, 0, {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::MemoryLimits limits;
    c.limit(limits);
    const std::vector<Room> rooms = solver::roomsOf(limits);
    ASSERT_EQ(rooms.size(), c.rooms.size());
    for (std::size_t k = 0; k < rooms.size(); ++k) {
      SCOPED_TRACE(::testing::Message() << "room " << k);
      EXPECT_EQ(rooms[k].source, c.rooms[k].source);
      EXPECT_EQ(rooms[k].bytes, c.rooms[k].bytes);
      EXPECT_EQ(rooms[k].limit, c.rooms[k].limit);
      EXPECT_EQ(rooms[k].directory, c.rooms[k].directory);
    }
  }
}

// In a child of 300 MiB inside a parent of 512 MiB, a need that the child
// holds and the parent does not is refused by the parent, and the refusal
// names the parent's cgroup and states its limit.
TEST(RoomsTest, ANestedCgroupIsRefusedByTheLevelThatCannotHoldIt) {
  platform::MemoryLimits limits;
  limits.cgroups = {kChild, platform::CgroupRoom{512 * kMiB, 250 * kMiB, "/sys/fs/cgroup/solver",
                                                 kParent.identity}};
  const std::vector<Room> rooms = solver::roomsOf(limits);
  const std::optional<solver::Refusal> refusal =
      solver::judge({263 * kMiB, 400 * kMiB, 0}, rooms, solver::Margin{0, 0});
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->room.directory, kParent.identity);
  EXPECT_EQ(refusal->room.limit, 512 * kMiB);
  EXPECT_EQ(refusal->room.bytes, 250 * kMiB);
  // With the parent's room back, the child holds it.
  limits.cgroups[1].available = 500 * kMiB;
  EXPECT_FALSE(
      solver::judge({263 * kMiB, 400 * kMiB, 0}, solver::roomsOf(limits), solver::Margin{0, 0}));
}

TEST(RoomsTest, RefusesExactlyWhatPassesARoom) {
  const Room cgroup{LimitSource::cgroup, 264 * kMiB, 512 * kMiB, {}};
  const Room space{LimitSource::addressSpace, 420 * kMiB, 420 * kMiB, {}};
  const Room data{LimitSource::dataSegment, 300 * kMiB, 300 * kMiB, {}};
  const Room machine{LimitSource::physical, 1024 * kMiB, 1024 * kMiB, {}};
  // The size of `data`, and rooms of the machine between the touched and the
  // address-space needs of a list of 3 * 2^23 (272 and 402 MiB with the
  // margin), and just below the first.
  const Room spaceLikeData{LimitSource::addressSpace, 300 * kMiB, 300 * kMiB, {}};
  const Room machineBetween{LimitSource::physical, 300 * kMiB, 300 * kMiB, {}};
  const Room machineBelow{LimitSource::physical, 271 * kMiB, 271 * kMiB, {}};
  const Room span{LimitSource::addressSpan, 3870 * kMiB, 3870 * kMiB, {}};
  struct Case {
    std::uint64_t touched;
    std::uint64_t address;
    std::vector<Room> rooms;
    std::optional<LimitSource> refusedBy;
    std::uint64_t span = 0;
  };
  const Case cases[] = {
      {kMax, kMax, {}, std::nullopt},  // nothing stated: nothing refused
      // A list of 3 * 2^23: finished at 192 MiB, 256 MiB at its last growth.
      // A cgroup with room between the two refuses it.
      {256 * kMiB, 386 * kMiB, {cgroup}, LimitSource::cgroup},
      {192 * kMiB, 194 * kMiB, {cgroup}, std::nullopt},
      // The margin counts, to the byte.
      {264 * kMiB - kMargin, kMax, {cgroup}, std::nullopt},
      {264 * kMiB - kMargin + 1, kMax, {cgroup}, LimitSource::cgroup},
      {kMax, 420 * kMiB - kMargin, {space}, std::nullopt},
      {kMax, 420 * kMiB - kMargin + 1, {space}, LimitSource::addressSpace},
      // Each room judges the need under its own charge.
      {256 * kMiB, 386 * kMiB, {space, machine}, std::nullopt},
      {256 * kMiB, 386 * kMiB, {data, machine}, LimitSource::dataSegment},
      // Of two rooms passed, the one passed by more.
      {256 * kMiB, 386 * kMiB, {cgroup, data}, LimitSource::dataSegment},
      {290 * kMiB, 290 * kMiB, {cgroup, data}, LimitSource::cgroup},
      // Passed by the same amount, the first in order: `ulimit -v` and
      // `ulimit -d` of the same size.
      {0, 386 * kMiB, {spaceLikeData, data}, LimitSource::addressSpace},
      {0, 386 * kMiB, {data, spaceLikeData}, LimitSource::dataSegment},
      // The machine charges touched pages.
      {256 * kMiB, 386 * kMiB, {machineBetween}, std::nullopt},
      {256 * kMiB, 386 * kMiB, {machineBelow}, LimitSource::physical},
      // A room smaller than the margin holds nothing.
      {0, 0, {Room{LimitSource::physical, kMargin - 1, kMargin - 1, {}}}, LimitSource::physical},
      // A 32-bit address space judges the blocks side by side, to the byte.
      {kMax, kMax, {span}, std::nullopt, 3870 * kMiB - kMargin},
      {0, 0, {span}, LimitSource::addressSpan, 3870 * kMiB - kMargin + 1},
      {256 * kMiB, 386 * kMiB, {space, span}, LimitSource::addressSpan, 4096 * kMiB},
      // It is named only where no limit refuses, though passed by more.
      {2048 * kMiB, 3072 * kMiB, {machine, span}, LimitSource::physical, 8192 * kMiB},
      {1100 * kMiB, 0, {span, machine}, LimitSource::physical, 8192 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "touched " << c.touched << ", address " << c.address
                                      << ", " << c.rooms.size() << " rooms");
    const solver::Needs needs{c.touched, c.address, c.span};
    const std::optional<solver::Refusal> refusal =
        solver::judge(needs, c.rooms, solver::Margin{kMargin, kMargin});
    ASSERT_EQ(refusal.has_value(), c.refusedBy.has_value());
    if (refusal) {
      EXPECT_EQ(refusal->room.source, *c.refusedBy);
      const Bytes need = needs.under(solver::chargeOf(*c.refusedBy)) + kMargin;
      EXPECT_EQ(refusal->need, need);
      EXPECT_EQ(refusal->needMiB, static_cast<std::uint64_t>((need + kMiB - 1) / kMiB));
    }
  }
}

TEST(RoomsTest, TakesWindowsRoomsAsCommittedMemory) {
  // Windows charges a block's every page when it is committed, touched or
  // not: its limits count what an address-space limit counts.
  platform::MemoryLimits limits;
  limits.jobMemory = 2048 * kMiB;
  limits.processMemory = 700 * kMiB;
  limits.commit = 9000 * kMiB;
  const std::vector<Room> rooms = solver::roomsOf(limits);
  ASSERT_EQ(rooms.size(), 3U);
  const LimitSource sources[] = {LimitSource::jobMemory, LimitSource::processMemory,
                                 LimitSource::commit};
  const std::uint64_t bytes[] = {2048 * kMiB, 700 * kMiB, 9000 * kMiB};
  for (std::size_t k = 0; k < rooms.size(); ++k) {
    EXPECT_EQ(rooms[k].source, sources[k]);
    EXPECT_EQ(rooms[k].bytes, bytes[k]);
    EXPECT_EQ(rooms[k].limit, bytes[k]);
    EXPECT_EQ(solver::chargeOf(sources[k]), Charge::addressSpace);
  }
  // 2^25 + 1 elements: 256 MiB held while 512 MiB more are committed; the
  // touched pages alone would fit.
  const std::optional<solver::Refusal> refusal =
      solver::judge({528 * kMiB, 768 * kMiB, 0}, rooms, solver::Margin{kMargin, kMargin});
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->room.source, LimitSource::processMemory);
  EXPECT_EQ(refusal->need, 768 * kMiB + kMargin);
}

}  // namespace
