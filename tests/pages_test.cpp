#include "platform/pages.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fixture_directory.hpp"

namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

TEST(PagesTest, ParsesTheHugePageSize) {
  struct Case {
    const char* text;
    std::size_t basePage;
    std::optional<std::size_t> bytes;
  };
  const Case cases[] = {
      {"2097152\n", 4 * kKiB, 2 * kMiB},        // x86-64, arm64 with 4 KiB pages
      {"33554432\n", 16 * kKiB, 32 * kMiB},     // arm64 with 16 KiB pages
      {"536870912\n", 64 * kKiB, 512 * kMiB},   // arm64 with 64 KiB pages
      {"2097152", 4 * kKiB, std::nullopt},      // cut short before its line feed
      {"1073741824\n", 4 * kKiB, 1024 * kMiB},  // the largest taken
      {"4096\n", 4 * kKiB, 4 * kKiB},           // one base page: still a size
      // Out of range: below the base page, above 1 GiB.
      {"2048\n", 4 * kKiB, std::nullopt},
      {"32768\n", 64 * kKiB, std::nullopt},
      {"2147483648\n", 4 * kKiB, std::nullopt},
      // Not a power of two.
      {"3145728\n", 4 * kKiB, std::nullopt},
      {"2097153\n", 4 * kKiB, std::nullopt},
      {"0\n", 4 * kKiB, std::nullopt},
      // Malformed.
      {"", 4 * kKiB, std::nullopt},
      {"\n", 4 * kKiB, std::nullopt},
      {"2097152\n\n", 4 * kKiB, std::nullopt},
      {" 2097152\n", 4 * kKiB, std::nullopt},
      {"+2097152\n", 4 * kKiB, std::nullopt},
      {"-2097152\n", 4 * kKiB, std::nullopt},
      {"2M\n", 4 * kKiB, std::nullopt},
      {"0x200000\n", 4 * kKiB, std::nullopt},
      {"18446744073709551616\n", 4 * kKiB, std::nullopt},  // past 64 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "text \"" << c.text << "\", base page " << c.basePage);
    EXPECT_EQ(platform::parseHugePageSize(c.text, c.basePage), c.bytes);
  }
}

// A directory of its own for the fixtures, removed with everything in it.
class HugePageFileTest : public testing_support::FixtureDirectory {
 protected:
  void SetUp() override {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows states no huge-page size in a file: hugePageBytesAt() is the "
                    "2 MiB fallback there";
#else
    FixtureDirectory::SetUp();
#endif
  }
};

TEST_F(HugePageFileTest, ReadsTheSizeOr2MiB) {
  struct Case {
    std::string path;
    std::size_t basePage;
    std::size_t bytes;
  };
  const Case cases[] = {
      {fixture("2m", "2097152\n"), 4 * kKiB, 2 * kMiB},
      {fixture("32m", "33554432\n"), 16 * kKiB, 32 * kMiB},
      {fixture("512m", "536870912\n"), 64 * kKiB, 512 * kMiB},
      // Unreadable: no such file, a directory, an empty file.
      {dir_ + "/missing", 4 * kKiB, 2 * kMiB},
      {dir_, 4 * kKiB, 2 * kMiB},
      {fixture("empty", ""), 4 * kKiB, 2 * kMiB},
      // Malformed, or no huge-page size: the default, not 0.
      {fixture("word", "never\n"), 4 * kKiB, 2 * kMiB},
      {fixture("odd", "3145728\n"), 4 * kKiB, 2 * kMiB},
      {fixture("small", "32768\n"), 64 * kKiB, 2 * kMiB},
      {fixture("long", std::string(40, '0') + "2097152\n"), 4 * kKiB, 2 * kMiB},
      // A text that fills the 32 bytes read is rejected whole, even where
      // its first 32 bytes state a size; one byte shorter is read.
      {fixture("31-bytes", std::string(23, '0') + "4194304\n"), 4 * kKiB, 4 * kMiB},
      {fixture("32-bytes", std::string(24, '0') + "4194304\n"), 4 * kKiB, 2 * kMiB},
      {fixture("33-bytes", std::string(25, '0') + "4194304\n"), 4 * kKiB, 2 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.path << ", base page " << c.basePage);
    EXPECT_EQ(platform::hugePageBytesAt(c.path.c_str(), c.basePage), c.bytes);
  }
}

TEST(PagesTest, ThisSystemsSizesAreSane) {
  const std::size_t base = platform::basePageBytes();
  const std::size_t huge = platform::hugePageBytes();
  EXPECT_EQ(base & (base - 1), 0U);
  EXPECT_EQ(huge & (huge - 1), 0U);
  EXPECT_GE(huge, base);
  EXPECT_LE(huge, platform::kMaxHugePageBytes);
  EXPECT_EQ(huge, platform::hugePageBytesAt(platform::kHugePageSizeFile, base));
}

TEST(PagesTest, CutsAMappingToAnAlignedBlock) {
  struct Case {
    std::uintptr_t base;
    std::size_t bytes;
    std::size_t alignment;
    std::size_t head;
  };
  // Addresses as a 64-bit process's mappings have them, and below 3 GiB with
  // room for the mapping where pointers have 32 bits.
  constexpr auto kHigh = static_cast<std::uintptr_t>(std::uint64_t{0x7f0000000000} & UINTPTR_MAX);
  const Case cases[] = {
      {kHigh + 0x40000000, 2 * kMiB, 2 * kMiB, 0},  // aligned: the whole extra page is tail
      {kHigh + 0x40001000, 2 * kMiB, 2 * kMiB, 2 * kMiB - 0x1000},
      {kHigh + 0x401ff000, 6 * kMiB, 2 * kMiB, 0x1000},
      {kHigh + 0x40100000, 4 * kMiB, 2 * kMiB, kMiB},
      {kHigh + 0x40010000, 512 * kMiB, 512 * kMiB, 512 * kMiB - 0x10000},
      {kHigh + 0x60000000, 1024 * kMiB, 512 * kMiB, 0},
      {kHigh + 0x70000000, 512 * kMiB, 512 * kMiB, 256 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "base 0x" << c.base << ", 0x" << c.bytes
                                      << " bytes, alignment 0x" << c.alignment);
    const platform::AlignedCut cut = platform::cutToAlignment(c.base, c.bytes, c.alignment);
    EXPECT_EQ(cut.blockOffset, c.head);
    EXPECT_EQ((c.base + cut.blockOffset) % c.alignment, 0U);
    // The head is given back whole, and the tail is what the head leaves
    // of the extra bytes, right after the block.
    EXPECT_EQ(cut.head.offset, 0U);
    EXPECT_EQ(cut.head.bytes, c.head);
    EXPECT_EQ(cut.tail.offset, c.head + c.bytes);
    EXPECT_EQ(cut.tail.bytes, c.alignment - c.head);
    EXPECT_EQ(cut.head.bytes + c.bytes + cut.tail.bytes, c.bytes + c.alignment);
  }
}

// The calls that mapAligned() makes, in order, on a mapping that the fake
// mmap places wherever the test says: no memory is touched.
struct Call {
  char what;  // 'm'ap, 'u'nmap, 'a'dvise
  std::uintptr_t at;
  std::size_t bytes;
  friend bool operator==(const Call&, const Call&) = default;
};
std::vector<Call> calls;
std::uintptr_t fakeBase = 0;

void* fakeMap(std::size_t bytes) noexcept {
  calls.push_back(Call{'m', fakeBase, bytes});
  // NOLINTNEXTLINE(performance-no-int-to-ptr): an address that is never used
  return reinterpret_cast<void*>(fakeBase);
}
void fakeUnmap(void* at, std::size_t bytes) noexcept {
  calls.push_back(Call{'u', reinterpret_cast<std::uintptr_t>(at), bytes});
}
void fakeAdvise(void* at, std::size_t bytes) noexcept {
  calls.push_back(Call{'a', reinterpret_cast<std::uintptr_t>(at), bytes});
}

TEST(PagesTest, MapsAnAlignedBlockFromAMisalignedMapping) {
  constexpr platform::MappingCalls kFake{fakeMap, fakeUnmap, fakeAdvise};
  // A 64-bit process's address, or one below 3 GiB where pointers have 32
  // bits (never used: the calls are recorded, not made).
  constexpr auto kAligned = static_cast<std::uintptr_t>(
      sizeof(std::uintptr_t) >= 8 ? std::uint64_t{0x7f0000000000} : std::uint64_t{0x40000000});
  struct Case {
    std::uintptr_t base;
    std::size_t bytes;
    std::uintptr_t block;
    std::vector<Call> sequence;
  };
  const Case cases[] = {
      // Misaligned by a base page: the head up to the aligned start and the
      // rest of the extra page after the block go back, and the advice
      // covers the block from its aligned start, not the mapping's base.
      {kAligned + 0x1000,
       4 * kMiB,
       kAligned + 2 * kMiB,
       {{'m', kAligned + 0x1000, 6 * kMiB},
        {'u', kAligned + 0x1000, 2 * kMiB - 0x1000},
        {'u', kAligned + 6 * kMiB, 0x1000},
        {'a', kAligned + 2 * kMiB, 4 * kMiB}}},
      // Misaligned by all but a base page.
      {kAligned + 2 * kMiB - 0x1000,
       2 * kMiB,
       kAligned + 2 * kMiB,
       {{'m', kAligned + 2 * kMiB - 0x1000, 4 * kMiB},
        {'u', kAligned + 2 * kMiB - 0x1000, 0x1000},
        {'u', kAligned + 4 * kMiB, 2 * kMiB - 0x1000},
        {'a', kAligned + 2 * kMiB, 2 * kMiB}}},
      // Aligned: no head, the whole extra page is tail.
      {kAligned,
       2 * kMiB,
       kAligned,
       {{'m', kAligned, 4 * kMiB},
        {'u', kAligned + 2 * kMiB, 2 * kMiB},
        {'a', kAligned, 2 * kMiB}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "base 0x" << c.base);
    calls.clear();
    fakeBase = c.base;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(platform::mapAligned(kFake, c.bytes, 2 * kMiB)),
              c.block);
    EXPECT_EQ(calls, c.sequence);
  }
  // A refused mapping: nothing else is called.
  calls.clear();
  fakeBase = 0;
  EXPECT_EQ(platform::mapAligned(kFake, 2 * kMiB, 2 * kMiB), nullptr);
  EXPECT_EQ(calls, (std::vector<Call>{{'m', 0, 4 * kMiB}}));
  // A size past std::size_t with its alignment: nothing is called.
  calls.clear();
  EXPECT_EQ(platform::mapAligned(kFake, static_cast<std::size_t>(-1) - kMiB, 2 * kMiB), nullptr);
  EXPECT_TRUE(calls.empty());
}

}  // namespace
