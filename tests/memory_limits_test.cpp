#include "platform/memory_limits.hpp"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using platform::CgroupRoom;
using platform::CgroupVersion;
using platform::parseCgroupLimit;
using Files = std::vector<std::string>;

// The limit files of the cgroups that cgroupDirectories() finds, innermost
// first: memory.limit_in_bytes in a v1 hierarchy, memory.max in v2.
Files cgroupLimitFiles(std::string_view cgroups, std::string_view mounts) {
  const std::optional<platform::CgroupDirectories> dirs =
      platform::cgroupDirectories(cgroups, mounts);
  Files files;
  if (dirs) {
    const char* const name =
        dirs->version == CgroupVersion::v1 ? "/memory.limit_in_bytes" : "/memory.max";
    std::transform(dirs->paths.begin(), dirs->paths.end(), std::back_inserter(files),
                   [name](const std::string& dir) { return (dir == "/" ? "" : dir) + name; });
  }
  return files;
}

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

TEST(MemoryLimitsTest, LocksFromTheRootDown) {
  const platform::CgroupDirectories dirs{
      CgroupVersion::v1,
      {"/sys/fs/cgroup/memory/ci/job-7", "/sys/fs/cgroup/memory/ci", "/sys/fs/cgroup/memory"}};
  struct Case {
    std::vector<bool> hasLimit;
    Files order;
  };
  const Case cases[] = {
      // The root stands for the machine's memory and comes first, then each
      // limited cgroup, outermost first, whichever of them has a limit.
      {{true, true, false},
       {"/sys/fs/cgroup/memory", "/sys/fs/cgroup/memory/ci", "/sys/fs/cgroup/memory/ci/job-7"}},
      {{true, false, false}, {"/sys/fs/cgroup/memory", "/sys/fs/cgroup/memory/ci/job-7"}},
      // A limited parent whose child, where the run is, has none.
      {{false, true, false}, {"/sys/fs/cgroup/memory", "/sys/fs/cgroup/memory/ci"}},
      {{false, false, false}, {"/sys/fs/cgroup/memory"}},
      // A root with a limit (a container's, mounted at its own cgroup) once.
      {{false, false, true}, {"/sys/fs/cgroup/memory"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::lockOrder(dirs, c.hasLimit), c.order);
  }
  EXPECT_TRUE(platform::lockOrder(platform::CgroupDirectories{CgroupVersion::v2, {}}, {}).empty());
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
  // A backslash and a tab: every digit of the escape has its weight.
  EXPECT_EQ(cgroupLimitFiles("0::/a\n", "29 24 0:25 / /c\\134g\\011x rw - cgroup2 cgroup2 rw\n"),
            (Files{"/c\\g\tx/a/memory.max", "/c\\g\tx/memory.max"}));
  // Not an escape: too short, or a digit that is not octal.
  EXPECT_EQ(cgroupLimitFiles("0::/a\n", "29 24 0:25 / /c\\18 rw - cgroup2 cgroup2 rw\n"),
            (Files{"/c\\18/a/memory.max", "/c\\18/memory.max"}));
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

TEST(MemoryLimitsTest, ReadsStatValues) {
  constexpr const char* kStat =
      "cache 15147008\nrss 5722112\ninactive_file 327680\nactive_file 565248\n"
      "total_inactive_file 282046464\ntotal_active_file 9\n";
  struct Case {
    const char* text;
    const char* key;
    std::optional<std::uint64_t> value;
  };
  const Case cases[] = {
      {kStat, "inactive_file", 327680},  // the whole key, not a longer one's end
      {kStat, "total_inactive_file", 282046464},
      {kStat, "total_active_file", 9},  // the last line, with or without its line feed
      {"a 1\ntotal_active_file 9", "total_active_file", 9},
      {kStat, "inactive", std::nullopt},  // a prefix of a key is no key
      // Nor is a longer key that starts with the one asked for: v2 writes
      // slab_reclaimable before slab.
      {"slab_reclaimable 1024\nslab_unreclaimable 2048\nslab 3072\n", "slab", 3072},
      {"inactive_file_x 4096\ninactive_file 8192\n", "inactive_file", 8192},
      {kStat, "shmem", std::nullopt},
      {"", "inactive_file", std::nullopt},
      {"inactive_file\n", "inactive_file", std::nullopt},
      {"inactive_file \n", "inactive_file", std::nullopt},
      {"inactive_file  5\n", "inactive_file", std::nullopt},
      {"inactive_file -5\n", "inactive_file", std::nullopt},
      {"inactive_file 5 kB\n", "inactive_file", std::nullopt},
      {"inactive_file 18446744073709551616\n", "inactive_file", std::nullopt},
      // The first line of the key decides, as the kernel writes each once.
      {"inactive_file x\ninactive_file 5\n", "inactive_file", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "key " << c.key << " in \"" << c.text << "\"");
    EXPECT_EQ(platform::statValue(c.text, c.key), c.value);
  }
}

TEST(MemoryLimitsTest, TakesWhatACgroupCannotReclaimFromItsLimit) {
  constexpr const char* kV1Stat =
      "cache 209715200\nrss 1048576\ninactive_file 1\n"
      "total_cache 209715200\ntotal_rss 1048576\ntotal_inactive_file 199229440\n";
  constexpr const char* kV2Stat =
      "anon 1048576\nfile 209715200\nshmem 0\ninactive_file 199229440\nactive_file 10485760\n";
  struct Case {
    CgroupVersion version;
    const char* limit;
    const char* usage;
    const char* stat;
    std::optional<CgroupRoom> room;
  };
  const Case cases[] = {
      // 256 MiB, 201 MiB used, 190 MiB of it inactive file cache: 245 MiB
      // free. v1 counts the hierarchy's total_inactive_file, v2 its own
      // inactive_file, which already holds its children's.
      {CgroupVersion::v1, "268435456\n", "210763776\n", kV1Stat,
       CgroupRoom{256 * kMiB, 245 * kMiB, {}}},
      {CgroupVersion::v2, "268435456\n", "210763776\n", kV2Stat,
       CgroupRoom{256 * kMiB, 245 * kMiB, {}}},
      // 160 MiB of shared memory is no file cache: all of it is held.
      {CgroupVersion::v1, "268435456\n", "167772160\n",
       "total_inactive_file 0\ntotal_shmem 167772160\n", CgroupRoom{256 * kMiB, 96 * kMiB, {}}},
      // No limit: no room, whatever the usage.
      {CgroupVersion::v2, "max\n", "210763776\n", kV2Stat, std::nullopt},
      {CgroupVersion::v1, "9223372036854771712\n", "210763776\n", kV1Stat, std::nullopt},
      {CgroupVersion::v2, "", "210763776\n", kV2Stat, std::nullopt},
      // A missing or malformed usage counts as nothing used.
      {CgroupVersion::v2, "268435456\n", "", kV2Stat, CgroupRoom{256 * kMiB, 256 * kMiB, {}}},
      {CgroupVersion::v2, "268435456\n", "12M\n", kV2Stat, CgroupRoom{256 * kMiB, 256 * kMiB, {}}},
      // A missing stat, or one without the key of this version, counts
      // nothing as reclaimable.
      {CgroupVersion::v1, "268435456\n", "210763776\n", "", CgroupRoom{256 * kMiB, 55 * kMiB, {}}},
      {CgroupVersion::v1, "268435456\n", "210763776\n", "inactive_file 199229440\n",
       CgroupRoom{256 * kMiB, 55 * kMiB, {}}},
      {CgroupVersion::v2, "268435456\n", "210763776\n", "inactive_file lots\n",
       CgroupRoom{256 * kMiB, 55 * kMiB, {}}},
      // Counters read at different moments never give more than the limit
      // nor less than nothing.
      {CgroupVersion::v2, "268435456\n", "1048576\n", "inactive_file 2097152\n",
       CgroupRoom{256 * kMiB, 256 * kMiB, {}}},
      {CgroupVersion::v2, "268435456\n", "536870912\n", "inactive_file 0\n",
       CgroupRoom{256 * kMiB, 0, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << (c.version == CgroupVersion::v1 ? "v1" : "v2") << ", limit \"" << c.limit
                 << "\", usage \"" << c.usage << "\", stat \"" << c.stat << "\"");
    EXPECT_EQ(platform::cgroupRoom(c.version, c.limit, c.usage, c.stat), c.room);
  }
}

TEST(MemoryLimitsTest, ReadsTheMachinesAvailableMemory) {
  constexpr const char* kMeminfo =
      "MemTotal:       24680652 kB\nMemFree:        24012640 kB\n"
      "MemAvailable:   24305452 kB\nBuffers:            5528 kB\n"
      "SwapTotal:       2097148 kB\nSwapFree:        1048576 kB\n";
  struct Case {
    const char* text;
    std::optional<std::uint64_t> bytes;
  };
  const Case cases[] = {
      {kMeminfo, (std::uint64_t{24305452} + 1048576) * 1024},  // available plus free swap
      {"MemAvailable: 2048 kB\n", 2 * kMiB},                   // no swap line
      {"MemAvailable: 2048 kB\nSwapFree: 0 kB\n", 2 * kMiB},
      {"MemAvailable: 2048 kB\nSwapFree: x kB\n", 2 * kMiB},  // a malformed swap counts none
      // Without a well-formed MemAvailable: no room known.
      {"", std::nullopt},
      {"MemTotal:       24680652 kB\nMemFree:        24012640 kB\n", std::nullopt},
      {"MemAvailable:2048 kB\n", std::nullopt},
      {"MemAvailable: 2048\n", std::nullopt},
      {"MemAvailable: 2048 MB\n", std::nullopt},
      {"MemAvailable: -2048 kB\n", std::nullopt},
      {"MemAvailable:  kB\n", std::nullopt},
      {"MemAvailable: 99999999999999999999 kB\n", std::nullopt},
      {"MemAvailable: 9007199254740992 kB\n", std::nullopt},  // 2^63 bytes: no machine's
      // The sum in bytes just below 2^62, then at it and past 64 bits: the
      // two values' sum, or that sum in bytes, would wrap to a small room.
      {"MemAvailable: 4503599627370494 kB\nSwapFree: 1 kB\n", (std::uint64_t{1} << 62) - 1024},
      {"MemAvailable: 4503599627370495 kB\nSwapFree: 1 kB\n", std::nullopt},
      {"MemAvailable: 2251799813685248 kB\nSwapFree: 2251799813685248 kB\n", std::nullopt},
      {"MemAvailable: 9007199254740992 kB\nSwapFree: 9007199254740992 kB\n", std::nullopt},
      {"MemAvailable: 9223372036854775808 kB\nSwapFree: 9223372036854775808 kB\n", std::nullopt},
      {"MemAvailable: 2048 kB\nSwapFree: 18446744073709551615 kB\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "meminfo \"" << c.text << "\"");
    EXPECT_EQ(platform::meminfoAvailable(c.text), c.bytes);
  }
}

TEST(MemoryLimitsTest, FindsTheLongestUnmappedStretch) {
  constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;
  // A static 32-bit program as an x86-64 kernel lays it out.
  constexpr const char* kStatic32 =
      "08048000-08049000 r--p 00000000 08:01 1234 /usr/bin/solver\n"
      "08049000-080f0000 r-xp 00001000 08:01 1234 /usr/bin/solver\n"
      "080f0000-08123000 rw-p 00000000 00:00 0 [heap]\n"
      "f7fc0000-f7fc4000 r--p 00000000 00:00 0 [vvar]\n"
      "f7fc4000-f7fc6000 r-xp 00000000 00:00 0 [vdso]\n"
      "ff8e0000-ff901000 rw-p 00000000 00:00 0 [stack]\n";
  struct Case {
    const char* maps;
    std::uint64_t top;
    std::optional<std::uint64_t> span;
  };
  const Case cases[] = {
      {kStatic32, k4GiB, 0xf7fc0000 - 0x08123000},           // between the heap and the vDSO
      {"40000000-40001000 r-xp\n", 0x80000000, 0x40000000},  // before the first mapping
      {"1000-2000 r-xp\n", 0x10000, 0xe000},                 // after the last one
      {"1000-3000 r-xp\n8000-9000 rw-p\n", 0x10000, 0x7000},
      {"1000-2000 r-xp\n2000-3000 rw-p\n", 0x3000, 0x1000},  // adjacent mappings, full top
      // A mapping above the top (a 64-bit process's vsyscall page) ends it.
      {"1000-2000 r-xp\nffffffffff600000-ffffffffff601000 --xp\n", k4GiB, k4GiB - 0x2000},
      // Malformed or out of order: no stretch known.
      {"", k4GiB, std::nullopt},
      {"1000-zz r-xp\n", k4GiB, std::nullopt},
      {"1000 2000 r-xp\n", k4GiB, std::nullopt},
      {"1000-2000 r-xp\n-3000 r-xp\n", k4GiB, std::nullopt},
      {"3000-2000 r-xp\n", k4GiB, std::nullopt},
      {"8000-9000 r-xp\n1000-2000 r-xp\n", k4GiB, std::nullopt},
      {"1000-10000000000000000 r-xp\n", k4GiB, std::nullopt},  // past 64 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "maps \"" << c.maps << "\", top " << c.top);
    EXPECT_EQ(platform::largestUnmappedSpan(c.maps, c.top), c.span);
  }
}

TEST(MemoryLimitsTest, TakesAJobObjectsMemoryLimitsUnderTheirFlags) {
  constexpr std::uint64_t kGiB = 1024 * kMiB;
  constexpr std::uint32_t kBoth = platform::kJobLimitJobMemory | platform::kJobLimitProcessMemory;
  struct Case {
    platform::JobMemoryLimits job;
    std::optional<std::uint64_t> jobMemory;
    std::optional<std::uint64_t> processMemory;
  };
  const Case cases[] = {
      {{platform::kJobLimitJobMemory, 0, kGiB}, kGiB, std::nullopt},
      {{platform::kJobLimitProcessMemory, 512 * kMiB, 0}, std::nullopt, 512 * kMiB},
      {{kBoth, 512 * kMiB, 2 * kGiB}, 2 * kGiB, 512 * kMiB},
      // A limit field without its flag is not in force, whatever it holds.
      {{0, 512 * kMiB, kGiB}, std::nullopt, std::nullopt},
      // Other limits (0x8: the active-process count, 0x2000: kill on close)
      // are no memory limit.
      {{0x8 | 0x2000, 512 * kMiB, kGiB}, std::nullopt, std::nullopt},
      {{0x2000 | platform::kJobLimitJobMemory, 0, 3 * kGiB}, 3 * kGiB, std::nullopt},
      // 2^62 bytes and more is no machine's memory: no limit.
      {{kBoth, std::uint64_t{1} << 62, UINT64_MAX}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "flags 0x" << std::hex << c.job.limitFlags << std::dec << ", process "
                 << c.job.processMemoryLimit << ", job " << c.job.jobMemoryLimit);
    platform::MemoryLimits before;
    before.commit = 5 * kGiB;
    const platform::MemoryLimits limits = platform::withJobLimits(before, c.job);
    EXPECT_EQ(limits.jobMemory, c.jobMemory);
    EXPECT_EQ(limits.processMemory, c.processMemory);
    EXPECT_EQ(limits.commit, 5 * kGiB);  // the rest is kept
  }
}

#if defined(_WIN32)
TEST(MemoryLimitsTest, ReadsTheLimitsOfItsJobObject) {
  // A job of this test process's own, with limits far above what the tests
  // use; the process stays in it until it exits, and the job with it.
  constexpr std::uint64_t kProcessLimit = std::uint64_t{64} << 30;
  constexpr std::uint64_t kJobLimit = std::uint64_t{128} << 30;
  const HANDLE job = CreateJobObjectW(nullptr, nullptr);
  ASSERT_NE(job, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  info.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_JOB_MEMORY;
  info.ProcessMemoryLimit = kProcessLimit;
  info.JobMemoryLimit = kJobLimit;
  ASSERT_NE(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info), 0);
  ASSERT_NE(AssignProcessToJobObject(job, GetCurrentProcess()), 0);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION kept{};
  ASSERT_NE(QueryInformationJobObject(job, JobObjectExtendedLimitInformation, &kept, sizeof kept,
                                      nullptr),
            0);
  if ((kept.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_JOB_MEMORY) == 0) {
    GTEST_SKIP() << "this system keeps no memory limits of a job object (wine accepts and "
                    "forgets them)";
  }
  const platform::MemoryLimits limits = platform::readMemoryLimits();
  EXPECT_EQ(limits.processMemory, kProcessLimit);
  EXPECT_EQ(limits.jobMemory, kJobLimit);
}
#endif

TEST(MemoryLimitsTest, ReadsThisProcessWithoutFailing) {
  const platform::MemoryLimits limits = platform::readMemoryLimits();
  // Every machine that runs the tests states its memory (on Windows, what
  // the process can commit), and no stated limit is zero or "unlimited" in
  // disguise.
#if defined(_WIN32)
  ASSERT_TRUE(limits.commit.has_value());
#else
  ASSERT_TRUE(limits.physical.has_value());
#endif
  for (const std::optional<std::uint64_t>& limit :
       {limits.cgroup ? std::optional<std::uint64_t>(limits.cgroup->limit) : std::nullopt,
        limits.addressSpace, limits.dataSegment, limits.physical, limits.jobMemory,
        limits.processMemory, limits.commit}) {
    if (limit) {
      EXPECT_GT(*limit, 0U);
      EXPECT_LT(*limit, std::uint64_t{1} << 62);
    }
  }
  if (limits.cgroup) {
    EXPECT_LE(limits.cgroup->available, limits.cgroup->limit);
  }
  // Only a 32-bit address space states its longest free stretch, and that
  // lies within it.
  if constexpr (sizeof(void*) < sizeof(std::uint64_t)) {
    ASSERT_TRUE(limits.addressSpan.has_value());
    EXPECT_GT(*limits.addressSpan, 0U);
    EXPECT_LE(*limits.addressSpan, std::uint64_t{UINTPTR_MAX} + 1);
  } else {
    EXPECT_FALSE(limits.addressSpan.has_value());
  }
}

}  // namespace
