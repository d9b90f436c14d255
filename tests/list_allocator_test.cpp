#include "memory/list_allocator.hpp"

#include <gtest/gtest.h>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#endif

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/pages.hpp"

namespace {

using solver::ListAllocator;

// Fills every element of a block and reads it back, so that a block smaller
// than asked, or one shared with another, shows.
void expectUsable(std::int64_t* block, std::size_t count, std::int64_t seed) {
  for (std::size_t index = 0; index < count; ++index) {
    block[index] = seed + static_cast<std::int64_t>(index);
  }
  for (std::size_t index = 0; index < count; ++index) {
    ASSERT_EQ(block[index], seed + static_cast<std::int64_t>(index)) << "index " << index;
  }
}

TEST(ListAllocatorTest, BlocksOnEitherSideOfTheHugePageSizeAreUsable) {
  const auto kPerHugePage =
      static_cast<std::size_t>(solver::listPageLayout().hugePage / sizeof(std::int64_t));
  ListAllocator<std::int64_t> allocator;
  // Small, just below, at, just above and well above one huge page; two at
  // once, so that neither may overlap the other.
  for (const std::size_t count :
       {std::size_t{1}, kPerHugePage - 1, kPerHugePage, kPerHugePage + 1, 5 * kPerHugePage + 3}) {
    SCOPED_TRACE(::testing::Message() << count << " elements");
    std::int64_t* const first = allocator.allocate(count);
    std::int64_t* const second = allocator.allocate(count);
    expectUsable(first, count, 1);
    expectUsable(second, count, -7);
    expectUsable(first, count, 3);
    if (count >= kPerHugePage && solver::listPageLayout().mapsLarge) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % platform::hugePageBytes(), 0U);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(second) % platform::hugePageBytes(), 0U);
    }
    allocator.deallocate(first, count);
    allocator.deallocate(second, count);
  }
}

#if defined(__unix__) || defined(__APPLE__)
// Whether the page at `address` is mapped in this process: mincore() fails
// with ENOMEM for a page that is not.
bool isMappedPage(const void* address) {
  const std::uintptr_t page = reinterpret_cast<std::uintptr_t>(address) &
                              ~(static_cast<std::uintptr_t>(platform::basePageBytes()) - 1);
  unsigned char resident = 0;
  // NOLINTNEXTLINE(performance-no-int-to-ptr): a page address made from a pointer
  return mincore(reinterpret_cast<void*>(page), 1, &resident) == 0;
}
#endif

TEST(ListAllocatorTest, FreesTheWholeMappingOfABlock) {
  if (!solver::listPageLayout().mapsLarge) {
    GTEST_SKIP() << "this build maps no blocks";
  }
#if defined(__unix__) || defined(__APPLE__)
  // A block of one huge page and one element: its mapping is two huge pages,
  // and all of it is given back, the part past the block's end included.
  const std::size_t huge = platform::hugePageBytes();
  const std::size_t count = huge / sizeof(std::int64_t) + 1;
  ListAllocator<std::int64_t> allocator;
  std::int64_t* const block = allocator.allocate(count);
  const char* const start = reinterpret_cast<const char*>(block);
  const char* const lastPage = start + 2 * huge - platform::basePageBytes();
  ASSERT_TRUE(isMappedPage(start));
  ASSERT_TRUE(isMappedPage(lastPage));
  allocator.deallocate(block, count);
  EXPECT_FALSE(isMappedPage(start));
  EXPECT_FALSE(isMappedPage(start + count * sizeof(std::int64_t)));
  EXPECT_FALSE(isMappedPage(lastPage));
#endif
}

TEST(ListAllocatorTest, ImpossibleSizesThrowBadAlloc) {
  ListAllocator<std::int64_t> allocator;
  EXPECT_THROW(static_cast<void>(allocator.allocate(static_cast<std::size_t>(-1) / 4)),
               std::bad_alloc);
  // A size that the rounding to whole huge pages would carry past the top.
  EXPECT_THROW(static_cast<void>(allocator.allocate(static_cast<std::size_t>(-1) / 8)),
               std::bad_alloc);
}

TEST(ListAllocatorTest, VectorGrowsAcrossTheThresholdKeepingItsElements) {
  std::vector<std::int64_t, ListAllocator<std::int64_t>> list;
  constexpr std::int64_t kCount = 3000000;  // 24 MB: several mapped growths
  for (std::int64_t value = 0; value < kCount; ++value) {
    list.push_back(value * 3);
  }
  for (std::int64_t value = 0; value < kCount; ++value) {
    ASSERT_EQ(list[static_cast<std::size_t>(value)], value * 3);
  }
}

TEST(ListAllocatorTest, BuildsAcrossManyGrowthsKeepingEveryElement) {
  // 128 MiB of list in blocks up to 128 MiB: every mapped growth maps a new
  // block, copies the old one into it and unmaps the old one whole.
  std::vector<std::int64_t, ListAllocator<std::int64_t>> list;
  constexpr std::uint64_t kCount = std::uint64_t{1} << 24;
  for (std::uint64_t value = 0; value < kCount - 1000; ++value) {
    list.push_back(static_cast<std::int64_t>(value * 3));
  }
  for (std::uint64_t value = 0; value < kCount - 1000; ++value) {
    ASSERT_EQ(list[static_cast<std::size_t>(value)], static_cast<std::int64_t>(value * 3))
        << "index " << value;
  }
  list.resize(list.capacity(), 7);
  EXPECT_EQ(list.back(), 7);
}

// The rest of the first line of `text` that starts with `key`; empty when
// there is none.
std::string fieldAfter(std::istream& text, const std::string& key) {
  std::string line;
  while (std::getline(text, line)) {
    if (line.compare(0, key.size(), key) == 0) {
      return line.substr(key.size());
    }
  }
  return {};
}

// Whether this process may have transparent huge pages where it asks for
// them: the kernel's mode is not "never" and the process has not opted out.
bool hugePagesOffered() {
  std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  if (!std::getline(mode, modes) || modes.find("[never]") != std::string::npos) {
    return false;
  }
  std::ifstream status("/proc/self/status");
  const std::string enabled = fieldAfter(status, "THP_enabled:");
  return enabled.find('0') == std::string::npos;
}

// The "THPeligible:" value of the mapping of /proc/self/smaps that holds
// `address`, or -1 when no mapping says.
int thpEligible(std::uintptr_t address) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> low >> dash >> high && dash == '-') {
      inside = low <= address && address < high;
    } else if (inside && line.rfind("THPeligible:", 0) == 0) {
      return std::stoi(line.substr(12));
    }
  }
  return -1;
}

TEST(ListAllocatorTest, LargeBlocksAskForHugePages) {
  if (!solver::listPageLayout().mapsLarge) {
    GTEST_SKIP() << "this build maps no blocks";
  }
#if SOLVER_TESTS_EMULATED
  GTEST_SKIP() << "under an emulator (qemu-user): madvise is not passed to the kernel and "
                  "/proc/self/smaps does not give a mapping's huge-page state";
#endif
  if (!solver::listPageLayout().mapsLarge || !hugePagesOffered()) {
    GTEST_SKIP() << "this kernel or process offers no transparent huge pages";
  }
  const auto kCount =
      static_cast<std::size_t>(2 * solver::listPageLayout().hugePage / sizeof(std::int64_t));
  ListAllocator<std::int64_t> allocator;
  std::int64_t* const block = allocator.allocate(kCount);
  block[0] = 1;
  const int eligible = thpEligible(reinterpret_cast<std::uintptr_t>(block));
  allocator.deallocate(block, kCount);
  if (eligible == -1) {
    GTEST_SKIP() << "this kernel's smaps does not say THPeligible";
  }
  EXPECT_EQ(eligible, 1);
}

}  // namespace
