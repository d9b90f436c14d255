#include "platform/memory_limits.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "list_allocator.hpp"

namespace {

using platform::cgroupLimitFiles;
using platform::parseCgroupLimit;
using Files = std::vector<std::string>;

constexpr std::uint64_t kMiB = std::uint64_t{1024} * 1024;

TEST(MemoryLimitsTest, ParsesCgroupLimitFiles) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> limit;
  };
  const Case cases[] = {
      {"536870912\n", 536870912},  // v2 memory.max and v1 memory.limit_in_bytes alike
      {"536870912", 536870912},
      {"0\n", 0},
      {"4611686018427387903\n", 4611686018427387903},  // 2^62 - 1: still a size
      // No limit: v2's word, v1's largest page multiple, anything from 2^62.
      {"max\n", std::nullopt},
      {"9223372036854771712\n", std::nullopt},
      {"4611686018427387904\n", std::nullopt},
      {"18446744073709551615\n", std::nullopt},
      {"18446744073709551616\n", std::nullopt},  // past 64 bits
      // Missing or malformed: no bound, never 0.
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"-1\n", std::nullopt},
      {"+5\n", std::nullopt},
      {" 512\n", std::nullopt},
      {"512 \n", std::nullopt},
      {"512\n\n", std::nullopt},
      {"512k\n", std::nullopt},
      {"0x200\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "text \"" << c.text << "\"");
    EXPECT_EQ(parseCgroupLimit(c.text), c.limit);
  }
}

// /proc/self/mountinfo of a hybrid system: v1 hierarchies, one of them with
// the memory controller, and the unified v2 one beside them.
constexpr const char* kHybridMounts =
    "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
    "30 25 0:26 / /sys/fs/cgroup/unified rw,nosuid shared:9 - cgroup2 cgroup2 rw\n"
    "31 25 0:27 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n"
    "33 25 0:29 / /sys/fs/cgroup/memory rw,nosuid shared:14 - cgroup cgroup rw,memory\n";

constexpr const char* kUnifiedMounts =
    "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
    "29 24 0:25 / /sys/fs/cgroup rw,nosuid,nodev shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";

TEST(MemoryLimitsTest, FindsTheV1MemoryHierarchyFirst) {
  EXPECT_EQ(
      cgroupLimitFiles("4:memory:/ci/job-7\n3:cpu,cpuacct:/\n0::/user.slice\n", kHybridMounts),
      (Files{"/sys/fs/cgroup/memory/ci/job-7/memory.limit_in_bytes",
             "/sys/fs/cgroup/memory/ci/memory.limit_in_bytes",
             "/sys/fs/cgroup/memory/memory.limit_in_bytes"}));
  // The memory controller mounted together with others.
  EXPECT_EQ(
      cgroupLimitFiles("7:cpu,memory:/a\n", "33 25 0:29 / /cg rw - cgroup none rw,cpu,memory\n"),
      (Files{"/cg/a/memory.limit_in_bytes", "/cg/memory.limit_in_bytes"}));
}

TEST(MemoryLimitsTest, FindsTheUnifiedHierarchy) {
  EXPECT_EQ(cgroupLimitFiles("0::/system.slice/ci.service\n", kUnifiedMounts),
            (Files{"/sys/fs/cgroup/system.slice/ci.service/memory.max",
                   "/sys/fs/cgroup/system.slice/memory.max", "/sys/fs/cgroup/memory.max"}));
  EXPECT_EQ(cgroupLimitFiles("0::/\n", kUnifiedMounts), (Files{"/sys/fs/cgroup/memory.max"}));
  // A hybrid system whose memory controller is not in v1 falls back to v2.
  EXPECT_EQ(cgroupLimitFiles("3:cpu,cpuacct:/\n0::/job\n", kHybridMounts),
            (Files{"/sys/fs/cgroup/unified/job/memory.max", "/sys/fs/cgroup/unified/memory.max"}));
}

TEST(MemoryLimitsTest, ResolvesPathsBelowTheMountsRoot) {
  // A container that sees its own cgroup mounted at /sys/fs/cgroup.
  EXPECT_EQ(cgroupLimitFiles("0::/docker/abc\n",
                             "29 24 0:25 /docker/abc /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n"),
            (Files{"/sys/fs/cgroup/memory.max"}));
  EXPECT_EQ(cgroupLimitFiles("0::/docker/abc/inner\n",
                             "29 24 0:25 /docker/abc /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n"),
            (Files{"/sys/fs/cgroup/inner/memory.max", "/sys/fs/cgroup/memory.max"}));
  // A mount point whose name holds a space, escaped by the kernel.
  EXPECT_EQ(cgroupLimitFiles("0::/a\n", "29 24 0:25 / /my\\040cg rw - cgroup2 cgroup2 rw\n"),
            (Files{"/my cg/a/memory.max", "/my cg/memory.max"}));
}

TEST(MemoryLimitsTest, FindsNothingWhereNothingIsMountedOrReadable) {
  const struct {
    const char* cgroups;
    const char* mounts;
  } cases[] = {
      {"", ""},
      {"0::/job\n", ""},                       // no cgroup file system mounted
      {"", kUnifiedMounts},                    // no /proc/self/cgroup
      {"4:memory:/job\n", kUnifiedMounts},     // v1 memory line, no v1 mount, no v2 line
      {"0::/job\n", "29 24 0:25 / /cg rw\n"},  // a mount line without its separator
      {"0::job\n", kUnifiedMounts},            // not an absolute path
      {"0::/outside\n", "29 24 0:25 /docker/abc /cg rw - cgroup2 cgroup2 rw\n"},
      {"0::/docker/abcdef\n", "29 24 0:25 /docker/abc /cg rw - cgroup2 cgroup2 rw\n"},
      {"0::/a/../../etc\n", kUnifiedMounts},  // never leaves the hierarchy
      {"garbage\n", kUnifiedMounts},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "cgroups \"" << c.cgroups << "\", mounts \"" << c.mounts << "\"");
    EXPECT_EQ(cgroupLimitFiles(c.cgroups, c.mounts), Files{});
  }
}

TEST(MemoryLimitsTest, ReadsThisProcessWithoutFailing) {
  const platform::MemoryLimits limits = platform::readMemoryLimits();
  // Every machine that runs the tests states its memory, and no stated limit
  // is zero or "unlimited" in disguise.
  ASSERT_TRUE(limits.physical.has_value());
  for (const std::optional<std::uint64_t>& limit :
       {limits.cgroup, limits.addressSpace, limits.dataSegment, limits.physical}) {
    if (limit) {
      EXPECT_GT(*limit, 0U);
      EXPECT_LT(*limit, std::uint64_t{1} << 62);
    }
  }
}

TEST(MemoryBoundTest, ChoosesTheSmallestStatedLimit) {
  using solver::LimitSource;
  struct Case {
    platform::MemoryLimits limits;
    std::optional<std::uint64_t> bytes;
    LimitSource source;
  };
  const Case cases[] = {
      {{}, std::nullopt, LimitSource::cgroup},  // nothing stated: no bound
      {{512 * kMiB, std::nullopt, std::nullopt, std::nullopt}, 512 * kMiB, LimitSource::cgroup},
      {{std::nullopt, 256 * kMiB, std::nullopt, std::nullopt},
       256 * kMiB,
       LimitSource::addressSpace},
      {{std::nullopt, std::nullopt, 128 * kMiB, std::nullopt},
       128 * kMiB,
       LimitSource::dataSegment},
      {{std::nullopt, std::nullopt, std::nullopt, 24576 * kMiB},
       24576 * kMiB,
       LimitSource::physical},
      {{512 * kMiB, 256 * kMiB, 1024 * kMiB, 24576 * kMiB}, 256 * kMiB, LimitSource::addressSpace},
      {{512 * kMiB, std::nullopt, std::nullopt, 24576 * kMiB}, 512 * kMiB, LimitSource::cgroup},
      {{32768 * kMiB, std::nullopt, std::nullopt, 24576 * kMiB},
       24576 * kMiB,
       LimitSource::physical},
      {{512 * kMiB, 512 * kMiB, std::nullopt, std::nullopt}, 512 * kMiB, LimitSource::cgroup},
  };
  for (const Case& c : cases) {
    const std::optional<solver::MemoryBound> bound = solver::chooseBound(c.limits);
    SCOPED_TRACE(::testing::Message() << "expected " << (c.bytes ? *c.bytes : 0) << " bytes");
    ASSERT_EQ(bound.has_value(), c.bytes.has_value());
    if (bound) {
      EXPECT_EQ(bound->bytes, *c.bytes);
      EXPECT_EQ(bound->source, c.source);
    }
  }
}

TEST(MemoryBoundTest, DecidesOneGrowth) {
  constexpr std::uint64_t kMax = UINT64_MAX;
  constexpr std::uint64_t kMargin = solver::kBoundMarginBytes;
  const solver::MemoryBound half{512 * kMiB, solver::LimitSource::cgroup};
  struct Case {
    std::uint64_t held;
    std::uint64_t block;
    bool fits;
  };
  const Case cases[] = {
      // The last growth of a list of 3 * 10^7 elements: 128 MiB held, 256 new.
      {128 * kMiB, 256 * kMiB, true},
      // Exactly at the bound, and one byte past it, either way round.
      {0, 512 * kMiB - kMargin, true},
      {0, 512 * kMiB - kMargin + 1, false},
      {512 * kMiB - kMargin, 0, true},
      {512 * kMiB - kMargin + 1, 0, false},
      {256 * kMiB, 256 * kMiB - kMargin, true},
      {256 * kMiB, 256 * kMiB - kMargin + 1, false},
      // Sizes whose sum would wrap.
      {kMax, 1, false},
      {1, kMax, false},
      {kMax, kMax, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "held " << c.held << ", block " << c.block);
    EXPECT_EQ(solver::growthFits(c.held, c.block, half), c.fits);
    EXPECT_TRUE(solver::growthFits(c.held, c.block, std::nullopt));
  }
  // A bound smaller than the margin leaves room for nothing.
  EXPECT_FALSE(
      solver::growthFits(0, 0, solver::MemoryBound{kMargin - 1, solver::LimitSource::physical}));
}

}  // namespace
