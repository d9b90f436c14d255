#include "memory_bound.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "list_allocator.hpp"

namespace {

using solver::Charge;
using solver::constructionNeed;
using solver::Growth;
using solver::LimitSource;
using solver::PageLayout;
using solver::Room;

constexpr std::uint64_t kMiB = std::uint64_t{1024} * 1024;
constexpr std::uint64_t kMax = UINT64_MAX;
constexpr std::uint64_t kMargin = solver::kBoundMarginBytes;
constexpr Growth kDoubling{1024};
constexpr Growth kHalfAgain{512};
// x86-64's pages, with blocks of 2 MiB and more mapped on huge pages.
constexpr PageLayout kHuge2MiB{4096, 2 * kMiB, true};
// The same build without huge pages: every block on base pages.
constexpr PageLayout kBasePages{4096, 2 * kMiB, false};
// arm64 with 64 KiB base pages.
constexpr PageLayout kHuge512MiB{std::uint64_t{64} * 1024, 512 * kMiB, true};

TEST(MemoryBoundTest, RoundsBlocksToThePagesTheyLieOn) {
  struct Case {
    std::uint64_t bytes;
    PageLayout layout;
    std::uint64_t footprint;
  };
  const Case cases[] = {
      {0, kHuge2MiB, 0},
      {1, kHuge2MiB, 4096},
      {2 * kMiB - 1, kHuge2MiB, 2 * kMiB},  // below a huge page: base pages
      {2 * kMiB, kHuge2MiB, 2 * kMiB},
      {2 * kMiB + 1, kHuge2MiB, 4 * kMiB},
      {3 * kMiB, kBasePages, 3 * kMiB},
      {3 * kMiB + 1, kBasePages, 3 * kMiB + 4096},
      {3 * kMiB, kHuge512MiB, 3 * kMiB},
      {512 * kMiB + 1, kHuge512MiB, 1024 * kMiB},
      {kMax - 5, kHuge2MiB, kMax},  // past 64 bits: saturates
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bytes << " bytes, huge page " << c.layout.hugePage);
    EXPECT_EQ(solver::blockFootprint(c.bytes, c.layout), c.footprint);
  }
}

// A container that grows as MSVC's std::vector does: by half, and at least
// by one.
class HalfAgainVector {
 public:
  using value_type = std::int64_t;
  [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }
  void push_back(std::int64_t /*value*/) {
    if (size_ == capacity_) {
      capacity_ = std::max(capacity_ + capacity_ / 2, size_ + 1);
    }
    ++size_;
  }

 private:
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

TEST(MemoryBoundTest, MeasuresTheContainersGrowth) {
  using List = std::vector<std::int64_t, solver::ListAllocator<std::int64_t>>;
  const Growth measured = solver::measureGrowth<List>();
  // libstdc++ and libc++ double.
  EXPECT_EQ(measured.per1024, 1024U);
  EXPECT_EQ(solver::measureGrowth<HalfAgainVector>().per1024, 512U);
  // The model follows the real container through every growth.
  List list;
  HalfAgainVector half;
  std::uint64_t modelled = 0;
  std::uint64_t halfModelled = 0;
  for (std::int64_t count = 0; count < 3000000; ++count) {
    list.push_back(count);
    half.push_back(count);
    if (list.size() > modelled) {
      modelled = solver::nextCapacity(modelled, measured);
    }
    if (static_cast<std::uint64_t>(count) + 1 > halfModelled) {
      halfModelled = solver::nextCapacity(halfModelled, kHalfAgain);
    }
    ASSERT_EQ(list.capacity(), modelled) << "after " << count + 1 << " elements";
    ASSERT_EQ(half.capacity(), halfModelled) << "after " << count + 1 << " elements";
  }
}

TEST(MemoryBoundTest, ReadsAGrowthFromOneStep) {
  struct Case {
    std::uint64_t before;
    std::uint64_t after;
    std::uint32_t per1024;
  };
  const Case cases[] = {
      {1024, 2048, 1024}, {1066, 1599, 512},    {4096, 5120, 256}, {1024, 1024, 1},
      {1024, 1025, 1},    {1024, 100000, 8192}, {0, 5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.before << " to " << c.after);
    EXPECT_EQ(solver::growthFromStep(c.before, c.after).per1024, c.per1024);
  }
  EXPECT_EQ(solver::nextCapacity(kMax - 1, kDoubling), kMax);
  EXPECT_EQ(solver::nextCapacity(kMax, kHalfAgain), kMax);
  EXPECT_EQ(solver::nextCapacity(0, kHalfAgain), 1U);
  EXPECT_EQ(solver::nextCapacity(1, kHalfAgain), 2U);
}

TEST(MemoryBoundTest, NeedOfAListThatDoubles) {
  // With doubling and 8-byte elements on 2 MiB huge pages, a list of n
  // elements with P < n <= 2P (P a power of two from 2^18) peaks at its last
  // growth: the full block of 8P bytes and its copy, 16P touched, which the
  // finished list (at most 16P) never passes; its address space is the old
  // block, the new one of 16P and the huge page that aligns it.
  for (int power = 18; power <= 40; ++power) {
    const std::uint64_t p = std::uint64_t{1} << power;
    for (const std::uint64_t n : {p + 1, p + p / 2, 2 * p - 1, 2 * p}) {
      SCOPED_TRACE(::testing::Message() << "n = " << n);
      EXPECT_EQ(constructionNeed(n, 0, 8, kDoubling, Charge::touchedPages, kHuge2MiB), 16 * p);
      EXPECT_EQ(constructionNeed(n, 0, 8, kDoubling, Charge::addressSpace, kHuge2MiB),
                24 * p + 2 * kMiB);
    }
  }
}

TEST(MemoryBoundTest, NeedOnEitherSideOfPowersOfTwo) {
  struct Case {
    std::uint64_t n;
    std::uint64_t elementBytes;
    Growth growth;
    PageLayout layout;
    std::uint64_t touched;
    std::uint64_t address;
  };
  const Case cases[] = {
      // The lists of the process tests: 2^24 fits a 256 MiB cgroup, 2^25 one
      // of 384, 2^26 one of 768 MiB; one element more doubles the need.
      {1 << 24, 8, kDoubling, kHuge2MiB, 128 * kMiB, 194 * kMiB},
      {(1 << 24) + 1, 8, kDoubling, kHuge2MiB, 256 * kMiB, 386 * kMiB},
      {1 << 25, 8, kDoubling, kHuge2MiB, 256 * kMiB, 386 * kMiB},
      {(1 << 25) + 1, 8, kDoubling, kHuge2MiB, 512 * kMiB, 770 * kMiB},
      {1 << 26, 8, kDoubling, kHuge2MiB, 512 * kMiB, 770 * kMiB},
      // 3 * 2^23: a finished list of 192 MiB, a last growth of 256 MiB.
      {3 << 23, 8, kDoubling, kHuge2MiB, 256 * kMiB, 386 * kMiB},
      // Growth by half: capacities ... 11958657, 17937985, 26906977,
      // 40360465. 2^24 grows last from 11958657 (92 MiB rounded) to
      // 17937985 (137 MiB rounded up to 138); 2^25 from 26906977 (206 MiB)
      // to 40360465 (308 MiB).
      {1 << 24, 8, kHalfAgain, kHuge2MiB, 184 * kMiB, 232 * kMiB},
      {(1 << 24) + 1, 8, kHalfAgain, kHuge2MiB, 184 * kMiB, 232 * kMiB},
      {1 << 25, 8, kHalfAgain, kHuge2MiB, 412 * kMiB, 516 * kMiB},
      // The growth from 2^17 elements (1 MiB, base pages) to 2^18 (2 MiB,
      // one huge page): the copy touches the whole huge page.
      {1 << 18, 8, kDoubling, kHuge2MiB, 3 * kMiB, 5 * kMiB},
      {1 << 18, 8, kDoubling, kBasePages, 2 * kMiB, 3 * kMiB},
      // Without huge pages, no rounding past the base page and no
      // alignment.
      {1 << 25, 8, kDoubling, kBasePages, 256 * kMiB, 384 * kMiB},
      // 4-byte elements need half as much: the element size counts.
      {1 << 25, 4, kDoubling, kHuge2MiB, 128 * kMiB, 194 * kMiB},
      // 512 MiB huge pages: blocks below one huge page are on base pages,
      // the first mapped block rounds to a whole huge page.
      {1 << 25, 8, kDoubling, kHuge512MiB, 256 * kMiB, 384 * kMiB},
      {(1 << 25) + 1, 8, kDoubling, kHuge512MiB, 768 * kMiB, 1280 * kMiB},
      // Counts whose size passes 64 bits saturate, never wrap.
      {std::uint64_t{1} << 60, 8, kDoubling, kHuge2MiB, std::uint64_t{1} << 63,
       3 * (std::uint64_t{1} << 62) + 2 * kMiB},
      {(std::uint64_t{1} << 61) - 1, 8, kDoubling, kHuge2MiB, kMax, kMax},
      {std::uint64_t{1} << 61, 8, kDoubling, kHuge2MiB, kMax, kMax},
      {(std::uint64_t{1} << 61) + 1, 8, kDoubling, kHuge2MiB, kMax, kMax},
      {kMax, 8, kHalfAgain, kHuge2MiB, kMax, kMax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "n = " << c.n << ", " << c.elementBytes << "-byte elements, growth "
                 << c.growth.per1024 << "/1024, huge page " << c.layout.hugePage
                 << (c.layout.mapsLarge ? "" : " unused"));
    EXPECT_EQ(constructionNeed(c.n, 0, c.elementBytes, c.growth, Charge::touchedPages, c.layout),
              c.touched);
    EXPECT_EQ(constructionNeed(c.n, 0, c.elementBytes, c.growth, Charge::addressSpace, c.layout),
              c.address);
  }
}

TEST(MemoryBoundTest, NeedFromAListThatAlreadyHasRoom) {
  // A list whose capacity already holds n grows no more: it needs its block.
  EXPECT_EQ(constructionNeed(1 << 24, 1 << 25, 8, kDoubling, Charge::touchedPages, kHuge2MiB),
            128 * kMiB);
  EXPECT_EQ(constructionNeed(1 << 24, 1 << 25, 8, kDoubling, Charge::addressSpace, kHuge2MiB),
            256 * kMiB);
  // One of 2^24 elements that must grow once more.
  EXPECT_EQ(constructionNeed((1 << 24) + 1, 1 << 24, 8, kDoubling, Charge::touchedPages, kHuge2MiB),
            256 * kMiB);
}

TEST(MemoryBoundTest, NeedOfOneGrowth) {
  struct Case {
    std::uint64_t held;
    std::uint64_t block;
    std::uint64_t touched;
    std::uint64_t address;
  };
  const Case cases[] = {
      // The old block and the copy of it; the new block whole, and its
      // alignment page, for address space.
      {128 * kMiB, 256 * kMiB, 256 * kMiB, 386 * kMiB},
      {0, 256 * kMiB, 0, 258 * kMiB},
      // A copy rounds to the new block's huge pages, the old block to its
      // own pages.
      {kMiB + 1, 3 * kMiB, kMiB + 4096 + 2 * kMiB, kMiB + 4096 + 4 * kMiB + 2 * kMiB},
      // Both together pass 64 bits: saturates.
      {kMax / 2 + 1, kMax / 2 + 1, kMax, kMax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "held " << c.held << ", block " << c.block);
    EXPECT_EQ(solver::growthNeed(c.held, c.block, Charge::touchedPages, kHuge2MiB), c.touched);
    EXPECT_EQ(solver::growthNeed(c.held, c.block, Charge::addressSpace, kHuge2MiB), c.address);
  }
}

TEST(MemoryBoundTest, RefusesExactlyWhatPassesARoom) {
  const Room cgroup{LimitSource::cgroup, 264 * kMiB, 512 * kMiB};
  const Room space{LimitSource::addressSpace, 420 * kMiB, 420 * kMiB};
  const Room data{LimitSource::dataSegment, 300 * kMiB, 300 * kMiB};
  const Room machine{LimitSource::physical, 1024 * kMiB, 1024 * kMiB};
  struct Case {
    std::uint64_t touched;
    std::uint64_t address;
    std::vector<Room> rooms;
    std::optional<LimitSource> refusedBy;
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
      // A room smaller than the margin holds nothing.
      {0, 0, {Room{LimitSource::physical, kMargin - 1, kMargin - 1}}, LimitSource::physical},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "touched " << c.touched << ", address " << c.address
                                      << ", " << c.rooms.size() << " rooms");
    const std::optional<solver::Refusal> refusal = solver::judge(c.touched, c.address, c.rooms);
    ASSERT_EQ(refusal.has_value(), c.refusedBy.has_value());
    if (refusal) {
      EXPECT_EQ(refusal->room.source, *c.refusedBy);
      const std::uint64_t need =
          solver::chargeOf(*c.refusedBy) == Charge::touchedPages ? c.touched : c.address;
      EXPECT_EQ(refusal->need, need > kMax - kMargin ? kMax : need + kMargin);
    }
  }
}

TEST(MemoryBoundTest, StatesTheNeedAndTheRoom) {
  constexpr std::uint64_t kUlimit = std::uint64_t{200000} * 1024;  // ulimit -v 200000
  struct Case {
    std::int64_t elements;
    std::uint64_t need;
    LimitSource source;
    std::uint64_t room;
    std::uint64_t limit;
    const char* text;
  };
  const Case cases[] = {
      // The need rounds up, the room down.
      {8388609, 194 * kMiB + kMargin, LimitSource::addressSpace, kUlimit, kUlimit,
       "a list of 8388609 elements needs 210 MiB while it is built; the address-space limit "
       "leaves 195 MiB"},
      {8388609, 210 * kMiB + 1, LimitSource::dataSegment, 200 * kMiB - 1, 200 * kMiB - 1,
       "a list of 8388609 elements needs 211 MiB while it is built; the data-segment limit "
       "leaves 199 MiB"},
      {16777216, 144 * kMiB, LimitSource::cgroup, 92 * kMiB + 5, 256 * kMiB,
       "a list of 16777216 elements needs 144 MiB while it is built; the memory cgroup (limit "
       "256 MiB) has 92 MiB free"},
      {1000000000000, kMax, LimitSource::physical, 23000 * kMiB, 23000 * kMiB,
       "a list of 1000000000000 elements needs 17592186044416 MiB while it is built; the "
       "machine has 23000 MiB available"},
      // Windows's limits, each named as itself.
      {33554433, 528 * kMiB, LimitSource::jobMemory, 384 * kMiB, 384 * kMiB,
       "a list of 33554433 elements needs 528 MiB while it is built; the job object's memory "
       "limit leaves 384 MiB"},
      {33554433, 528 * kMiB, LimitSource::processMemory, 256 * kMiB, 256 * kMiB,
       "a list of 33554433 elements needs 528 MiB while it is built; the job object's "
       "per-process memory limit leaves 256 MiB"},
      {1000000000000, kMax, LimitSource::commit, 20580 * kMiB + 7, 20580 * kMiB + 7,
       "a list of 1000000000000 elements needs 17592186044416 MiB while it is built; the "
       "system's commit limit leaves 20580 MiB"},
  };
  for (const Case& c : cases) {
    const solver::Refusal refusal{c.need, Room{c.source, c.room, c.limit}};
    EXPECT_EQ(solver::describe(c.elements, refusal), c.text);
  }
}

TEST(MemoryBoundTest, TakesEveryStatedRoom) {
  platform::MemoryLimits limits;
  EXPECT_TRUE(solver::roomsOf(limits).empty());
  limits.cgroup = platform::CgroupRoom{512 * kMiB, 100 * kMiB};
  limits.dataSegment = 300 * kMiB;
  limits.physical = 9000 * kMiB;
  const std::vector<Room> rooms = solver::roomsOf(limits);
  ASSERT_EQ(rooms.size(), 3U);
  EXPECT_EQ(rooms[0].source, LimitSource::cgroup);
  EXPECT_EQ(rooms[0].bytes, 100 * kMiB);
  EXPECT_EQ(rooms[0].limit, 512 * kMiB);
  EXPECT_EQ(rooms[1].source, LimitSource::dataSegment);
  EXPECT_EQ(rooms[1].bytes, 300 * kMiB);
  EXPECT_EQ(rooms[2].source, LimitSource::physical);
  EXPECT_EQ(rooms[2].bytes, 9000 * kMiB);
}

TEST(MemoryBoundTest, TakesWindowsRoomsAsCommittedMemory) {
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
  const std::optional<solver::Refusal> refusal = solver::judge(528 * kMiB, 768 * kMiB, rooms);
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->room.source, LimitSource::processMemory);
  EXPECT_EQ(refusal->need, 768 * kMiB + kMargin);
}

}  // namespace
