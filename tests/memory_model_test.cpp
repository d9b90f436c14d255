#include "memory/model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <vector>

#include "memory/list_allocator.hpp"
#include "platform/pages.hpp"
#include "stated_need.hpp"
#include "support/mebibytes.hpp"

namespace {

using solver::Bytes;
using solver::Charge;
using solver::constructionNeed;
using solver::Growth;
using solver::PageLayout;

constexpr std::uint64_t kMiB = std::uint64_t{1024} * 1024;
constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMax = UINT64_MAX;

// high * 2^64 + low.
constexpr Bytes bytesOf(std::uint64_t high, std::uint64_t low) {
  return (Bytes{high} << 64) | low;
}
constexpr Bytes kTwo64 = bytesOf(1, 0);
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
    Bytes footprint;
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
      {kMax - 5, kHuge2MiB, kTwo64},  // past 64 bits, exactly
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
  // The last three are steps that are no whole ratio, rounded to the nearest
  // 1/1024: growth by half read from 1025 (511.5/1024), and steps of 2000 and
  // 1000 from 3000 (682.67 and 341.33/1024).
  const Case cases[] = {
      {1024, 2048, 1024}, {1066, 1599, 512},    {4096, 5120, 256}, {1024, 1024, 1},
      {1024, 1025, 1},    {1024, 100000, 8192}, {0, 5, 1},         {1025, 1537, 512},
      {3000, 5000, 683},  {3000, 4000, 341},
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
  // The rule in figures of docs/memory.md, without the margins: doubling
  // 8-byte elements on 2 MiB huge pages, P < n <= 2P peaks at its last
  // growth (8P held, 8P copied and the appended element's huge page),
  // exactly up to n = 2^63, whose need passes 64 bits.
  for (int power = 18; power <= 62; ++power) {
    const std::uint64_t p = std::uint64_t{1} << power;
    for (const std::uint64_t n : {p + 1, p + p / 2, 2 * p - 1, 2 * p}) {
      SCOPED_TRACE(::testing::Message() << "n = " << n);
      EXPECT_EQ(constructionNeed(n, 0, 8, kDoubling, Charge::touchedPages, kHuge2MiB),
                16 * Bytes{p} + 2 * kMiB);
      EXPECT_EQ(constructionNeed(n, 0, 8, kDoubling, Charge::addressSpace, kHuge2MiB),
                24 * Bytes{p} + 2 * kMiB);
      EXPECT_EQ(constructionNeed(n, 0, 8, kDoubling, Charge::mappedSpan, kHuge2MiB), 32 * Bytes{p});
    }
  }
}

TEST(MemoryBoundTest, NeedOnEitherSideOfPowersOfTwo) {
  struct Case {
    std::uint64_t n;
    std::uint64_t elementBytes;
    Growth growth;
    PageLayout layout;
    Bytes touched;
    Bytes address;
  };
  const Case cases[] = {
      // The lists of the process tests: 2^24 fits a 256 MiB cgroup, 2^25 one
      // of 384, 2^26 one of 768 MiB; one element more doubles the need. The
      // appended element takes a huge page past the copy.
      {1 << 24, 8, kDoubling, kHuge2MiB, 130 * kMiB, 194 * kMiB},
      {(1 << 24) + 1, 8, kDoubling, kHuge2MiB, 258 * kMiB, 386 * kMiB},
      {1 << 25, 8, kDoubling, kHuge2MiB, 258 * kMiB, 386 * kMiB},
      {(1 << 25) + 1, 8, kDoubling, kHuge2MiB, 514 * kMiB, 770 * kMiB},
      {1 << 26, 8, kDoubling, kHuge2MiB, 514 * kMiB, 770 * kMiB},
      // 3 * 2^23: a finished list of 192 MiB, a last growth of 258 MiB.
      {3 << 23, 8, kDoubling, kHuge2MiB, 258 * kMiB, 386 * kMiB},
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
      {1 << 18, 8, kDoubling, kBasePages, 2 * kMiB + 4096, 3 * kMiB},
      // Without huge pages, no rounding past the base page and no
      // alignment.
      {1 << 25, 8, kDoubling, kBasePages, 256 * kMiB + 4096, 384 * kMiB},
      // 4-byte elements need half as much: the element size counts.
      {1 << 25, 4, kDoubling, kHuge2MiB, 130 * kMiB, 194 * kMiB},
      // 512 MiB huge pages: blocks below one huge page are on base pages,
      // the first mapped block rounds to a whole huge page.
      {1 << 25, 8, kDoubling, kHuge512MiB, 256 * kMiB + 64 * kKiB, 384 * kMiB},
      {(1 << 25) + 1, 8, kDoubling, kHuge512MiB, 768 * kMiB, 1280 * kMiB},
      // Needs past 64 bits, exactly.
      {std::uint64_t{1} << 60, 8, kDoubling, kHuge2MiB, (std::uint64_t{1} << 63) + 2 * kMiB,
       3 * (std::uint64_t{1} << 62) + 2 * kMiB},
      {(std::uint64_t{1} << 61) - 1, 8, kDoubling, kHuge2MiB, kTwo64 + 2 * kMiB,
       bytesOf(1, std::uint64_t{1} << 63) + 2 * kMiB},
      {std::uint64_t{1} << 61, 8, kDoubling, kHuge2MiB, kTwo64 + 2 * kMiB,
       bytesOf(1, std::uint64_t{1} << 63) + 2 * kMiB},
      {(std::uint64_t{1} << 61) + 1, 8, kDoubling, kHuge2MiB, bytesOf(2, 2 * kMiB),
       bytesOf(3, 2 * kMiB)},
      // The largest count: a capacity of 2^63 doubles to 2^64 - 1 elements,
      // past which no capacity goes; growth by half ends as far.
      {kMax, 8, kDoubling, kHuge2MiB, bytesOf(8, 2 * kMiB), bytesOf(12, 2 * kMiB)},
      {kMax, 8, kHalfAgain, kHuge2MiB, bytesOf(0xe, 0xa95a824e6d400000),
       bytesOf(0xf, 0x54ad412736c00000)},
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

TEST(MemoryBoundTest, NeedOfTheBlocksSideBySide) {
  struct Case {
    std::uint64_t n;
    Growth growth;
    PageLayout layout;
    Bytes span;
  };
  const Case cases[] = {
      // 2^27 + 1 elements, which a 32-bit process cannot build: blocks of 2
      // MiB to 1 GiB, then one of 2 GiB and its alignment page.
      {(1 << 27) + 1, kDoubling, kHuge2MiB, 4096 * kMiB},
      {1 << 27, kDoubling, kHuge2MiB, 2048 * kMiB},
      // Without huge pages: the blocks of 2 MiB and more, unrounded, no
      // alignment page.
      {1 << 25, kDoubling, kBasePages, 512 * kMiB - 2 * kMiB},
      // Blocks below a 512 MiB huge page lie on base pages (2 to 256 MiB,
      // 510 in all); the first mapped one, of 512 MiB for 2^25 + 1 elements,
      // comes with its alignment page.
      {(1 << 25) + 1, kDoubling, kHuge512MiB, 510 * kMiB + 512 * kMiB + 512 * kMiB},
      // Growth by half: 2^24 grows last from 11958657 elements to 17937985
      // (137 MiB rounded up to 138), beside every block of 2 MiB and more
      // before it, on whole huge pages: 4, 4, 6, 10, 14, 20, 28, 42, 62 and
      // 92 MiB, 282 in all.
      {1 << 24, kHalfAgain, kHuge2MiB, 282 * kMiB + 138 * kMiB + 2 * kMiB},
      // Past 64 bits: every block of 2 MiB to 2^66 bytes, then one of 2^67
      // and its alignment page.
      {kMax, kDoubling, kHuge2MiB, bytesOf(16, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "n = " << c.n << ", growth " << c.growth.per1024 << "/1024, huge page "
                 << c.layout.hugePage << (c.layout.mapsLarge ? "" : " unused"));
    EXPECT_EQ(constructionNeed(c.n, 0, 8, c.growth, Charge::mappedSpan, c.layout), c.span);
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
            258 * kMiB);
}

// The kernel's buffer that the answer is written into (an enlarged pipe)
// counts beside the finished list under touched pages, and never during a
// growth or under address space. 2^24 elements touch 128 MiB when finished:
// with huge pages their last growth touches 130 MiB (64 MiB, its copy and
// the huge page of the element appended), which a buffer of 1 MiB beside
// 128 MiB does not pass; on base pages that growth is 128 MiB and 4 KiB.
TEST(MemoryBoundTest, TheAnswersBufferCountsBesideTheFinishedList) {
  constexpr std::uint64_t kN = std::uint64_t{1} << 24;
  struct Case {
    std::uint64_t capacity;
    PageLayout layout;
    Bytes touched;
  };
  const Case cases[] = {
      {0, kHuge2MiB, 130 * kMiB},
      {0, kBasePages, 129 * kMiB},
      {kN, kHuge2MiB, 129 * kMiB},  // no growth: the finished list alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "capacity " << c.capacity << ", huge pages " << c.layout.mapsLarge);
    EXPECT_EQ(constructionNeed(kN, c.capacity, 8, kDoubling, Charge::touchedPages, c.layout, kMiB),
              c.touched);
    for (const Charge charge : {Charge::addressSpace, Charge::mappedSpan}) {
      EXPECT_EQ(constructionNeed(kN, c.capacity, 8, kDoubling, charge, c.layout, kMiB),
                constructionNeed(kN, c.capacity, 8, kDoubling, charge, c.layout));
    }
    const solver::ConstructionPlan plan =
        solver::planConstruction(kN, c.capacity, 8, kDoubling, c.layout, kMiB);
    EXPECT_EQ(plan.touched, c.touched);
    const solver::Margin margin = solver::boundMargin(plan.touched, c.layout, 1);
    EXPECT_EQ(testing_support::statedNeedMiB(kN, c.capacity, 8, kDoubling, c.layout, 1,
                                             Charge::touchedPages, kMiB),
              support::mebibytesAbove(c.touched + margin.touched));
  }
}

TEST(MemoryBoundTest, NeedOfOneGrowth) {
  struct Case {
    std::uint64_t held;
    std::uint64_t block;
    Bytes touched;
    Bytes address;
    Bytes span;
  };
  const Case cases[] = {
      // The old block, the copy of it and the page of the element appended;
      // the new block whole, and its alignment page, for address space; in
      // one stretch, the new block and that page.
      {128 * kMiB, 256 * kMiB, 258 * kMiB, 386 * kMiB, 258 * kMiB},
      {0, 256 * kMiB, 2 * kMiB, 258 * kMiB, 258 * kMiB},
      // A copy rounds to the new block's huge pages, the old block to its
      // own pages.
      {kMiB + 1, 3 * kMiB, kMiB + 4096 + 2 * kMiB, kMiB + 4096 + 4 * kMiB + 2 * kMiB, 6 * kMiB},
      // Both together pass 64 bits, exactly.
      {kMax / 2 + 1, kMax / 2 + 1, kTwo64, kTwo64 + 2 * kMiB, kMax / 2 + 1 + 2 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "held " << c.held << ", block " << c.block);
    EXPECT_EQ(solver::growthNeed(c.held, c.block, Charge::touchedPages, kHuge2MiB), c.touched);
    EXPECT_EQ(solver::growthNeed(c.held, c.block, Charge::addressSpace, kHuge2MiB), c.address);
    EXPECT_EQ(solver::growthNeed(c.held, c.block, Charge::mappedSpan, kHuge2MiB), c.span);
  }
}

// The need in MiB as a refusal states it: the need in bytes, rounded up,
// past 2^64 bytes as below. For P < n <= 2P
// (P = 2^62 or 2^61) on 2 MiB huge pages, seen from one processor: the old
// block of 8P and the new block's front of 8P + 2 MiB, and a margin of 768
// KiB and the page tables, a page for every 2 MiB touched and ten more,
// touched; 24P + 18 MiB of address space (24P + 16 MiB without huge pages,
// with no alignment).
TEST(MemoryBoundTest, StatesTheExactNeedInMebibytes) {
  constexpr std::uint64_t kMax63 = (std::uint64_t{1} << 63) - 1;
  constexpr std::uint64_t kTables62 = std::uint64_t{1} << 37;  // 2^66 / 2 MiB pages, in MiB
  struct Case {
    std::uint64_t n;
    PageLayout layout;
    std::uint64_t touchedMiB;
    std::uint64_t addressMiB;
  };
  const Case cases[] = {
      {kMax63, kHuge2MiB, 70368744177664 + kTables62 + 3, 105553116266514},
      {(std::uint64_t{1} << 61) + 1, kHuge2MiB, 35184372088832 + kTables62 / 2 + 3, 52776558133266},
      {std::uint64_t{1} << 61, kHuge2MiB, 17592186044416 + kTables62 / 4 + 3, 26388279066642},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "n = " << c.n);
    EXPECT_EQ(
        testing_support::statedNeedMiB(c.n, 0, 8, kDoubling, c.layout, 1, Charge::touchedPages),
        c.touchedMiB);
    EXPECT_EQ(
        testing_support::statedNeedMiB(c.n, 0, 8, kDoubling, c.layout, 1, Charge::addressSpace),
        c.addressMiB);
  }
  EXPECT_EQ(
      testing_support::statedNeedMiB(kMax63, 0, 8, kDoubling, kBasePages, 1, Charge::addressSpace),
      105553116266512);
  for (const std::uint64_t n :
       {std::uint64_t{1} << 18, (std::uint64_t{1} << 25) + 1, std::uint64_t{3} << 23,
        std::uint64_t{1000000000000}, std::uint64_t{1} << 60, kMax}) {
    for (const PageLayout& layout : {kHuge2MiB, kBasePages, kHuge512MiB}) {
      for (const Growth growth : {kDoubling, kHalfAgain}) {
        for (const std::uint64_t elementBytes : {4U, 8U, 12U}) {
          {
            for (const std::uint64_t processors : {1U, 15U, 256U}) {
              SCOPED_TRACE(::testing::Message()
                           << "n = " << n << ", huge page " << layout.hugePage << ", growth "
                           << growth.per1024 << ", " << elementBytes << "-byte elements, "
                           << processors << " processors");
              const solver::ConstructionPlan plan =
                  solver::planConstruction(n, 0, elementBytes, growth, layout);
              const solver::Margin margin = solver::boundMargin(plan.touched, layout, processors);
              for (const auto& [charge, need, slack] :
                   {std::tuple{Charge::touchedPages, plan.touched, margin.touched},
                    std::tuple{Charge::addressSpace, plan.address, margin.address}}) {
                const Bytes bytes = need + slack;
                EXPECT_EQ(testing_support::statedNeedMiB(n, 0, elementBytes, growth, layout,
                                                         processors, charge),
                          static_cast<std::uint64_t>((bytes + kMiB - 1) / kMiB));
              }
            }
          }
        }
      }
    }
  }
}

TEST(MemoryBoundTest, PlacesPagesAtEachGrowth) {
  struct Case {
    std::uint64_t held;
    std::uint64_t block;
    Bytes front;
  };
  const Case fronts[] = {
      // The copy and the page of the appended element, in huge pages.
      {8 * kMiB, 16 * kMiB, 10 * kMiB},
      {kMiB, 2 * kMiB, 2 * kMiB},
      {kMiB + kMiB / 2, 2 * kMiB + kMiB / 4, 2 * kMiB},
      {4 * kMiB, 32 * kMiB, 6 * kMiB},
      {2 * kMiB, 4 * kMiB, 4 * kMiB},  // the whole block
      {0, 2 * kMiB, 2 * kMiB},
      {12 * kMiB, 18 * kMiB, 14 * kMiB},
      // A copy not on a huge-page boundary.
      {3 * kMiB + 8, 5 * kMiB, 4 * kMiB},
      // A heap block: base pages.
      {1000, 12288, 4096},
      {4096, 12288, 8192},
      {kMax, kMax, kTwo64},
  };
  for (const Case& c : fronts) {
    SCOPED_TRACE(::testing::Message() << "held " << c.held << ", block " << c.block);
    EXPECT_EQ(solver::frontOfNewBlock(c.held, c.block, kHuge2MiB), c.front);
  }
  // A growth touches the old block and the new one's front.
  EXPECT_EQ(solver::growthNeed(8 * kMiB, 16 * kMiB, Charge::touchedPages, kHuge2MiB), 18 * kMiB);
}

TEST(MemoryBoundTest, PlanOfAListThatDoubles) {
  // With doubling, a list of n with P < n <= 2P touches, at its last growth,
  // its old block of 8P and the new block's front: the copy and the huge
  // page of the element appended. Its address space is the old block, the
  // new mapping and its alignment page: 24P + 2 MiB.
  for (int power = 18; power <= 62; ++power) {
    const std::uint64_t p = std::uint64_t{1} << power;
    for (const std::uint64_t n : {p + 1, p + p / 2, 2 * p}) {
      SCOPED_TRACE(::testing::Message() << "n = " << n);
      const solver::ConstructionPlan plan = solver::planConstruction(n, 0, 8, kDoubling, kHuge2MiB);
      EXPECT_EQ(plan.touched, 16 * Bytes{p} + 2 * kMiB);
      EXPECT_EQ(plan.address, 24 * Bytes{p} + 2 * kMiB);
    }
  }
  // From a list that has storage already, and past 64 bits.
  const solver::ConstructionPlan grown =
      solver::planConstruction(1 << 25, 1 << 20, 8, kDoubling, kHuge2MiB);
  EXPECT_EQ(grown.touched,
            constructionNeed(1 << 25, 1 << 20, 8, kDoubling, Charge::touchedPages, kHuge2MiB));
  const solver::ConstructionPlan past = solver::planConstruction(kMax, 0, 8, kDoubling, kHuge2MiB);
  EXPECT_EQ(past.touched, bytesOf(8, 2 * kMiB));
  EXPECT_EQ(past.address, bytesOf(12, 2 * kMiB));
}

TEST(MemoryBoundTest, MarginFromWhatTheProcessNeeds) {
  // 1 GiB of list on 4 KiB pages: 512 pages of tables and 9 more; 256 KiB of
  // batched charges a processor.
  const solver::Margin one = solver::boundMargin(1024 * kMiB, kHuge2MiB, 1);
  EXPECT_EQ(one.touched, solver::kProcessMarginBytes + std::uint64_t{512 + 9} * 4096 +
                             std::uint64_t{256} * 1024);
  EXPECT_EQ(one.address, solver::kAddressMarginBytes);
  const solver::Margin fifteen = solver::boundMargin(1024 * kMiB, kHuge2MiB, 15);
  EXPECT_EQ(fifteen.touched - one.touched, std::uint64_t{14} * 256 * 1024);
  // Far below the 16 MiB that a fixed margin took.
  EXPECT_LT(fifteen.touched, 8 * kMiB);
  // The largest need, 2^68 bytes: a page of tables for each 2 MiB, exactly.
  EXPECT_EQ(solver::boundMargin(bytesOf(16, 0), kHuge2MiB, 4).touched,
            solver::kProcessMarginBytes + (bytesOf(16, 0) / (2 * kMiB) + 9) * 4096 +
                std::uint64_t{4} * 256 * 1024);
}

}  // namespace

// A list is checked by its exact size, so that elements whose size does not
// divide 2 MiB are checked from the first count whose list reaches it, never
// one count early (a count of 2 MiB / size, rounded down, holds less); a
// block is checked from exactly 2 MiB.
TEST(MemoryBoundTest, ChecksAListOrABlockFrom2MiB) {
  EXPECT_FALSE(solver::isCheckedSize(0));
  EXPECT_FALSE(solver::isCheckedSize(2 * kMiB - 1));
  EXPECT_TRUE(solver::isCheckedSize(2 * kMiB));
  EXPECT_TRUE(solver::isCheckedSize(kTwo64));
  for (const std::uint64_t elementBytes : {1U, 3U, 8U, 24U, 40U, 1000U, 65536U}) {
    SCOPED_TRACE(::testing::Message() << "elements of " << elementBytes << " bytes");
    // The least count whose list holds 2 MiB.
    const std::uint64_t first = (2 * kMiB + elementBytes - 1) / elementBytes;
    EXPECT_FALSE(solver::isCheckedSize(Bytes{first - 1} * elementBytes));
    EXPECT_TRUE(solver::isCheckedSize(Bytes{first} * elementBytes));
  }
  // 699050 elements of 3 bytes hold 2 MiB - 2 bytes: not checked.
  EXPECT_FALSE(solver::isCheckedSize(Bytes{699050} * 3));
}

TEST(MemoryBoundTest, FinishedListTouchesItsElementsPages) {
  struct Case {
    std::uint64_t count;
    std::uint64_t capacity;
    std::uint64_t elementBytes;
    PageLayout layout;
    Bytes finished;
  };
  const Case cases[] = {
      {0, 0, 8, kHuge2MiB, 0},
      {1, 0, 8, kHuge2MiB, 4096},
      // 2^24 + 1 elements in a block of 256 MiB, on huge pages: 128 MiB
      // and the huge page of the last element, not the block.
      {(std::uint64_t{1} << 24) + 1, 0, 8, kHuge2MiB, 130 * kMiB},
      {(std::uint64_t{1} << 24) + 1, 0, 8, kBasePages, 128 * kMiB + 4096},
      // A block below a huge page lies on base pages, though the list
      // grew from a larger capacity's start.
      {1000, 0, 8, kHuge2MiB, 8192},
      // With 512 MiB huge pages the block of 256 MiB lies on 64 KiB pages.
      {(std::uint64_t{1} << 24) + 1, 0, 8, kHuge512MiB, 128 * kMiB + 64 * kKiB},
      // A list with room already: its block is its capacity's.
      {3, std::uint64_t{1} << 20, 8, kHuge2MiB, 2 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.count << " elements from " << c.capacity);
    EXPECT_EQ(solver::finishedListBytes(c.count, c.capacity, c.elementBytes, kDoubling, c.layout),
              c.finished);
    // The finished list is one term of the construction's need.
    EXPECT_LE(solver::finishedListBytes(c.count, c.capacity, c.elementBytes, kDoubling, c.layout),
              constructionNeed(c.count, c.capacity, c.elementBytes, kDoubling, Charge::touchedPages,
                               c.layout));
  }
}
