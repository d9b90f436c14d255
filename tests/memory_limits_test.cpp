#include "platform/memory_limits.hpp"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// What a failing check shows of them.
void PrintTo(const CgroupRoom& room, std::ostream* out) {
  *out << "{limit " << room.limit << ", available " << room.available << ", in " << room.directory
       << "}";
}

void PrintTo(const UnreadableLimit& limit, std::ostream* out) {
  *out << "{" << limit.path << ", errno " << limit.error << ", " << limit.why << "}";
}

}  // namespace platform

namespace {

using platform::CgroupRoom;
using platform::CgroupVersion;
using platform::FileText;
using platform::parseCgroupLimit;
using platform::StatedLimit;
using platform::UnreadableLimit;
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
  constexpr StatedLimit kNone{StatedLimit::Kind::none, 0};
  constexpr StatedLimit kMalformed{StatedLimit::Kind::malformed, 0};
  const auto bytes = [](std::uint64_t value) {
    return StatedLimit{StatedLimit::Kind::bytes, value};
  };
  struct Case {
    const char* text;
    StatedLimit stated;
  };
  const Case cases[] = {
      {"536870912\n", bytes(536870912)},  // v2 memory.max and v1 memory.limit_in_bytes alike
      {"0\n", bytes(0)},
      {"4611686018427387903\n", bytes(4611686018427387903)},  // 2^62 - 1: still a size
      // No limit: v2's word, v1's largest page multiple, anything from 2^62.
      {"max\n", kNone},
      {"9223372036854771712\n", kNone},
      {"4611686018427387904\n", kNone},
      {"18446744073709551615\n", kNone},
      {"18446744073709551616\n", kNone},  // past 64 bits
      // Empty, cut short (without its line feed) or malformed: an unknown
      // limit, never none nor 0.
      {"", kMalformed},
      {"\n", kMalformed},
      {"536870912", kMalformed},
      {"max", kMalformed},
      {"ma", kMalformed},
      {"-1\n", kMalformed},
      {"+5\n", kMalformed},
      {" 512\n", kMalformed},
      {"512 \n", kMalformed},
      {"512\n\n", kMalformed},
      {"512k\n", kMalformed},
      {"0x200\n", kMalformed},
      {"max\n\n", kMalformed},
      {"MAX\n", kMalformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "text \"" << c.text << "\"");
    EXPECT_EQ(parseCgroupLimit(c.text), c.stated);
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

// A file system of fixed texts: a path that it does not hold does not exist.
using FakeFiles = std::map<std::string, FileText>;

platform::FileReader readerOf(const FakeFiles& files) {
  return [&files](const std::string& path) {
    const auto found = files.find(path);
    return found == files.end() ? FileText{{}, ENOENT} : found->second;
  };
}

constexpr const char* kMeminfo =
    "MemTotal:       24680652 kB\nMemFree:        24012640 kB\n"
    "MemAvailable:   24305452 kB\nBuffers:            5528 kB\n"
    "SwapTotal:       2097148 kB\nSwapFree:        1048576 kB\n";
constexpr std::uint64_t kMeminfoBytes = (std::uint64_t{24305452} + 1048576) * 1024;

constexpr const char* kV1Leaf = "/sys/fs/cgroup/memory/ci/job";
constexpr const char* kV2Leaf = "/sys/fs/cgroup/ci/job";

// A run in the cgroup /ci/job, limited to 256 MiB, under a parent and a root
// that state no limit; 201 MiB used, 190 MiB of it inactive file cache.
FakeFiles systemFiles(CgroupVersion version) {
  const std::string v1 = kV1Leaf;
  const std::string v2 = kV2Leaf;
  if (version == CgroupVersion::v1) {
    return {
        {"/proc/self/mountinfo", {kHybridMounts, 0}},
        {"/proc/self/cgroup", {"4:memory:/ci/job\n3:cpu,cpuacct:/\n0::/user.slice\n", 0}},
        {v1 + "/memory.limit_in_bytes", {"268435456\n", 0}},
        {v1 + "/memory.usage_in_bytes", {"210763776\n", 0}},
        // v1 counts the hierarchy's total_inactive_file.
        {v1 + "/memory.stat",
         {"cache 209715200\nrss 1048576\ninactive_file 1\ntotal_cache 209715200\n"
          "total_rss 1048576\ntotal_inactive_file 199229440\n",
          0}},
        {"/sys/fs/cgroup/memory/ci/memory.limit_in_bytes", {"9223372036854771712\n", 0}},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes", {"9223372036854771712\n", 0}},
        {"/proc/meminfo", {kMeminfo, 0}},
    };
  }
  // v2's root has no memory.max; its inactive_file already holds its
  // children's.
  return {
      {"/proc/self/mountinfo", {kUnifiedMounts, 0}},
      {"/proc/self/cgroup", {"0::/ci/job\n", 0}},
      {v2 + "/memory.max", {"268435456\n", 0}},
      {v2 + "/memory.current", {"210763776\n", 0}},
      {v2 + "/memory.stat",
       {"anon 1048576\nfile 209715200\nshmem 0\ninactive_file 199229440\nactive_file 10485760\n",
        0}},
      {v2 + "/cgroup.controllers", {"cpu memory pids\n", 0}},
      {"/sys/fs/cgroup/ci/memory.max", {"max\n", 0}},
      {"/sys/fs/cgroup/ci/cgroup.controllers", {"cpu memory pids\n", 0}},
      {"/sys/fs/cgroup/cgroup.controllers", {"cpuset cpu io memory pids\n", 0}},
      {"/proc/meminfo", {kMeminfo, 0}},
  };
}

const char* versionName(CgroupVersion version) {
  return version == CgroupVersion::v1 ? "v1" : "v2";
}

TEST(MemoryLimitsTest, ReadsTheRoomOfEachLimitedCgroup) {
  for (const CgroupVersion version : {CgroupVersion::v1, CgroupVersion::v2}) {
    SCOPED_TRACE(versionName(version));
    const FakeFiles files = systemFiles(version);
    const platform::CgroupLimits cgroups = platform::readCgroupLimits(readerOf(files));
    const std::string leaf = version == CgroupVersion::v1 ? kV1Leaf : kV2Leaf;
    EXPECT_EQ(platform::leastRoom(cgroups.limited), (CgroupRoom{256 * kMiB, 245 * kMiB, leaf}));
    EXPECT_EQ(cgroups.hasLimit, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(cgroups.unreadable, std::nullopt);
    const platform::MemoryLimits limits = platform::withSystemFiles({}, readerOf(files));
    EXPECT_EQ(limits.cgroup, platform::leastRoom(cgroups.limited));
    EXPECT_EQ(limits.physical, kMeminfoBytes);
    EXPECT_EQ(limits.unreadable, std::nullopt);
  }
  // A parent tighter than its child: the least room binds, wherever it is.
  FakeFiles files = systemFiles(CgroupVersion::v2);
  files["/sys/fs/cgroup/ci/memory.max"] = {"134217728\n", 0};
  files["/sys/fs/cgroup/ci/memory.current"] = {"220200960\n", 0};
  files["/sys/fs/cgroup/ci/memory.stat"] = {"inactive_file 199229440\n", 0};
  const platform::CgroupLimits nested = platform::readCgroupLimits(readerOf(files));
  EXPECT_EQ(platform::leastRoom(nested.limited),
            (CgroupRoom{128 * kMiB, 108 * kMiB, "/sys/fs/cgroup/ci"}));
  // Of levels with the same room, the innermost binds, named for its own.
  EXPECT_EQ(platform::leastRoom({{256 * kMiB, kMiB, "inner"}, {128 * kMiB, kMiB, "outer"}}),
            (CgroupRoom{256 * kMiB, kMiB, "inner"}));
  // Every limited level is kept, innermost first, for the runs that share it.
  ASSERT_EQ(nested.limited.size(), 2U);
  EXPECT_EQ(nested.limited[0].limit, 256 * kMiB);
  EXPECT_EQ(nested.limited[1], (CgroupRoom{128 * kMiB, 108 * kMiB, "/sys/fs/cgroup/ci"}));
  EXPECT_EQ(platform::withSystemFiles({}, readerOf(files)).cgroups, nested.limited);
}

// The directories of a fake hierarchy: each one's subdirectories, and its
// identity "28:N" numbered in the order given (none read where none is
// given).
struct FakeTree {
  std::map<std::string, std::vector<std::string>> subdirectories;
  std::vector<std::string> directories;

  [[nodiscard]] platform::DirectoryQueries queries(std::int64_t pid) const {
    platform::DirectoryQueries queries{{}, {}, pid};
    queries.subdirectories = [this](const std::string& path) {
      const auto found = subdirectories.find(path);
      return found == subdirectories.end() ? std::nullopt
                                           : std::optional<std::vector<std::string>>(found->second);
    };
    if (!directories.empty()) {
      queries.identity = [this](const std::string& path) {
        const auto found = std::find(directories.begin(), directories.end(), path);
        return found == directories.end()
                   ? FileText{{}, ENOENT}
                   : FileText{"28:" + std::to_string(found - directories.begin() + 1), 0};
      };
    }
    return queries;
  }
};

TEST(MemoryLimitsTest, KnowsEachCgroupByTheKernelsIdentity) {
  const FakeFiles files = systemFiles(CgroupVersion::v2);
  const FakeTree tree{{}, {"/sys/fs/cgroup", "/sys/fs/cgroup/ci", kV2Leaf}};
  const platform::MemoryLimits limits =
      platform::withSystemFiles({}, readerOf(files), tree.queries(7));
  ASSERT_EQ(limits.cgroups.size(), 1U);
  EXPECT_EQ(limits.cgroups[0].identity, "/28:1/28:2/28:3");
  EXPECT_EQ(limits.ownCgroupIdentity, "/28:1/28:2/28:3");
  EXPECT_EQ(limits.ownCgroup, kV2Leaf);
  EXPECT_EQ(platform::cgroupIdentity({"28:3", "28:2", "28:1"}, 1), "/28:1/28:2");
  // A directory whose identity cannot be read leaves the limit unknown.
  const FakeTree partial{{}, {"/sys/fs/cgroup", kV2Leaf}};
  EXPECT_EQ(platform::readCgroupLimits(readerOf(files), partial.queries(7)).unreadable,
            (UnreadableLimit{"/sys/fs/cgroup/ci", ENOENT}));
}

TEST(MemoryLimitsTest, FindsItsCgroupBelowACgroupNamespacesRoot) {
  // A cgroup namespace rooted at /ci/job over the host's mount of the whole
  // hierarchy: the mount's root reads "/../..", and the process's cgroup "/"
  // or a path below the namespace's root.
  constexpr const char* kNamespacedMounts =
      "29 24 0:25 /../.. /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw\n";
  FakeFiles files = systemFiles(CgroupVersion::v2);
  files["/proc/self/mountinfo"] = {kNamespacedMounts, 0};
  files["/proc/self/cgroup"] = {"0::/\n", 0};
  files["/sys/fs/cgroup/other/job/cgroup.procs"] = {"3\n4\n", 0};
  files["/sys/fs/cgroup/ci/job/cgroup.procs"] = {"41\n42\n", 0};
  const FakeTree tree{{{"/sys/fs/cgroup", {"other", "ci"}},
                       {"/sys/fs/cgroup/other", {"job"}},
                       {"/sys/fs/cgroup/ci", {"job"}}},
                      {}};
  const platform::CgroupLimits found =
      platform::readCgroupLimits(readerOf(files), tree.queries(42));
  EXPECT_EQ(found.unreadable, std::nullopt);
  ASSERT_TRUE(found.directories);
  EXPECT_EQ(found.directories->paths, (Files{kV2Leaf, "/sys/fs/cgroup/ci", "/sys/fs/cgroup"}));
  EXPECT_EQ(platform::leastRoom(found.limited), (CgroupRoom{256 * kMiB, 245 * kMiB, kV2Leaf}));

  // Where it is not found, or cannot be looked for, its limit is unknown:
  // never no limit.
  struct Case {
    const char* what;
    std::int64_t pid;
    const char* cgroup;
    bool search;
    const char* why;
  };
  const Case cases[] = {
      {"listed nowhere", 99, "0::/\n", true,
       "this process's memory cgroup / is not found below the cgroup namespace's root in the "
       "hierarchy mounted at /sys/fs/cgroup"},
      {"not looked for", 42, "0::/\n", false,
       "this process's memory cgroup / lies outside the hierarchy mounted at /sys/fs/cgroup"},
      {"above the namespace's root", 42, "0::/../x\n", true,
       "this process's memory cgroup /../x lies outside the hierarchy mounted at /sys/fs/cgroup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFiles lost = files;
    lost["/proc/self/cgroup"] = {c.cgroup, 0};
    const platform::CgroupLimits limits = platform::readCgroupLimits(
        readerOf(lost), c.search ? tree.queries(c.pid) : platform::DirectoryQueries{});
    EXPECT_EQ(platform::leastRoom(limits.limited), std::nullopt);
    EXPECT_EQ(limits.unreadable, (UnreadableLimit{"/proc/self/cgroup", 0, c.why}));
  }
}

TEST(MemoryLimitsTest, AnUnreadableLimitKeepsItsOwnReason) {
  // A plain mount of a subtree (its root /pod, not "/..") is no namespace's
  // root: a cgroup outside it lies outside what is mounted, and is not
  // looked for below, though a search would find a cgroup that lists it.
  FakeFiles files = systemFiles(CgroupVersion::v2);
  files["/proc/self/mountinfo"] = {"29 24 0:25 /pod /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n", 0};
  files["/proc/self/cgroup"] = {"0::/other/job\n", 0};
  files["/sys/fs/cgroup/job/cgroup.procs"] = {"42\n", 0};
  const FakeTree tree{{{"/sys/fs/cgroup", {"job"}}}, {}};
  const platform::CgroupLimits outside =
      platform::readCgroupLimits(readerOf(files), tree.queries(42));
  EXPECT_EQ(outside.unreadable,
            (UnreadableLimit{"/proc/self/cgroup", 0,
                             "this process's memory cgroup /other/job lies outside the hierarchy "
                             "mounted at /sys/fs/cgroup"}));
  EXPECT_TRUE(outside.limited.empty());
  // Inside the subtree, the path below the mount's root is the cgroup's.
  files["/proc/self/cgroup"] = {"0::/pod/ci/job\n", 0};
  const platform::CgroupLimits inside = platform::readCgroupLimits(readerOf(files));
  ASSERT_TRUE(inside.directories);
  EXPECT_EQ(inside.directories->paths, (Files{kV2Leaf, "/sys/fs/cgroup/ci", "/sys/fs/cgroup"}));
}

TEST(MemoryLimitsTest, SearchesBelowANamespaceForItsPidExactly) {
  // 150 child cgroups at the first level, each with files beside it; only
  // the last lists the process, and one before it lists a pid that merely
  // starts with its digits.
  FakeFiles files = systemFiles(CgroupVersion::v2);
  files["/proc/self/mountinfo"] = {"29 24 0:25 /.. /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n", 0};
  files["/proc/self/cgroup"] = {"0::/\n", 0};
  FakeTree tree;
  std::vector<std::string>& children = tree.subdirectories["/sys/fs/cgroup"];
  for (int k = 0; k < 150; ++k) {
    std::string child = "c";
    child += std::to_string(k);
    files["/sys/fs/cgroup/" + child + "/cgroup.procs"] = {"7\n420\n", 0};
    children.push_back(std::move(child));
  }
  files["/sys/fs/cgroup/c149/cgroup.procs"] = {"7\n42\n", 0};
  files["/sys/fs/cgroup/c149/memory.max"] = {"268435456\n", 0};
  files["/sys/fs/cgroup/c149/memory.current"] = {"0\n", 0};
  files["/sys/fs/cgroup/c149/memory.stat"] = {"inactive_file 0\n", 0};
  const platform::CgroupLimits found =
      platform::readCgroupLimits(readerOf(files), tree.queries(42));
  EXPECT_EQ(found.unreadable, std::nullopt);
  ASSERT_TRUE(found.directories);
  EXPECT_EQ(found.directories->paths, (Files{"/sys/fs/cgroup/c149", "/sys/fs/cgroup"}));
  // The pid 4 is listed by none: 42 and 420 are other processes.
  const platform::CgroupLimits none = platform::readCgroupLimits(readerOf(files), tree.queries(4));
  ASSERT_TRUE(none.unreadable);
  EXPECT_NE(none.unreadable->why.find("is not found below the cgroup namespace's root"),
            std::string::npos);
}

TEST(MemoryLimitsTest, EveryFailedReadIsAnUnknownLimit) {
  // The fault loop: for every N, the N-th read of the limits' files fails,
  // and the limit it would have stated is unknown, never none.
  for (const CgroupVersion version : {CgroupVersion::v1, CgroupVersion::v2}) {
    SCOPED_TRACE(versionName(version));
    const FakeFiles files = systemFiles(version);
    std::vector<std::string> order;
    const platform::FileReader recording = [&](const std::string& path) {
      order.push_back(path);
      return readerOf(files)(path);
    };
    ASSERT_EQ(platform::withSystemFiles({}, recording).unreadable, std::nullopt);
    const std::vector<std::string> reads = order;
    ASSERT_GE(reads.size(), 5U);
    for (std::size_t failing = 0; failing < reads.size(); ++failing) {
      SCOPED_TRACE(::testing::Message() << "read " << failing + 1 << ", " << reads[failing]);
      std::size_t count = 0;
      const platform::FileReader faulty = [&](const std::string& path) {
        return count++ == failing ? FileText{{}, EIO} : readerOf(files)(path);
      };
      const platform::MemoryLimits limits = platform::withSystemFiles({}, faulty);
      EXPECT_EQ(limits.unreadable, (UnreadableLimit{reads[failing], EIO}));
      // Nothing after it is read: no later file makes the limit known.
      EXPECT_EQ(count, failing + 1);
    }
  }
}

TEST(MemoryLimitsTest, TakesWhatACgroupCannotReclaimFromItsLimit) {
  constexpr const char* kV1Stat = "total_cache 209715200\ntotal_inactive_file 199229440\n";
  constexpr const char* kV2Stat = "file 209715200\ninactive_file 199229440\n";
  struct Case {
    CgroupVersion version;
    const char* limit;
    const char* usage;
    const char* stat;
    std::optional<std::uint64_t> available;  // in MiB; std::nullopt for no room
    // The leaf's file that cannot be read, for its unexpected contents.
    const char* unreadable = nullptr;
  };
  const Case cases[] = {
      {CgroupVersion::v1, "268435456\n", "210763776\n", kV1Stat, 245},
      {CgroupVersion::v2, "268435456\n", "210763776\n", kV2Stat, 245},
      // 160 MiB of shared memory is no file cache: all of it is held.
      {CgroupVersion::v1, "268435456\n", "167772160\n",
       "total_inactive_file 0\ntotal_shmem 167772160\n", 96},
      // Counters read at different moments never give more than the limit
      // nor less than nothing.
      {CgroupVersion::v2, "268435456\n", "1048576\n", "inactive_file 2097152\n", 256},
      {CgroupVersion::v2, "268435456\n", "536870912\n", "inactive_file 0\n", 0},
      // No limit: no room, and the usage and stat are not read.
      {CgroupVersion::v2, "max\n", "", "", std::nullopt},
      {CgroupVersion::v1, "9223372036854771712\n", "", "", std::nullopt},
      // A limit, usage or stat that is empty, cut short or malformed is no
      // room known: never no limit, nothing used or nothing reclaimable.
      {CgroupVersion::v2, "", "210763776\n", kV2Stat, std::nullopt, "memory.max"},
      {CgroupVersion::v2, "2684", "210763776\n", kV2Stat, std::nullopt, "memory.max"},
      {CgroupVersion::v2, "268435456\n", "", kV2Stat, std::nullopt, "memory.current"},
      {CgroupVersion::v2, "268435456\n", "2107", kV2Stat, std::nullopt, "memory.current"},
      {CgroupVersion::v2, "268435456\n", "12M\n", kV2Stat, std::nullopt, "memory.current"},
      {CgroupVersion::v1, "268435456\n", "210763776\n", "", std::nullopt, "memory.stat"},
      // v2's key in a v1 stat, and a value cut short.
      {CgroupVersion::v1, "268435456\n", "210763776\n", "inactive_file 199229440\n", std::nullopt,
       "memory.stat"},
      {CgroupVersion::v2, "268435456\n", "210763776\n", "file 2\ninactive_file 1992", std::nullopt,
       "memory.stat"},
      {CgroupVersion::v2, "268435456\n", "210763776\n", "inactive_file lots\n", std::nullopt,
       "memory.stat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << versionName(c.version) << ", limit \"" << c.limit << "\", usage \"" << c.usage
                 << "\", stat \"" << c.stat << "\"");
    const bool v1 = c.version == CgroupVersion::v1;
    const std::string leaf = v1 ? kV1Leaf : kV2Leaf;
    FakeFiles files = systemFiles(c.version);
    files[leaf + (v1 ? "/memory.limit_in_bytes" : "/memory.max")] = {c.limit, 0};
    files[leaf + (v1 ? "/memory.usage_in_bytes" : "/memory.current")] = {c.usage, 0};
    files[leaf + "/memory.stat"] = {c.stat, 0};
    const platform::CgroupLimits cgroups = platform::readCgroupLimits(readerOf(files));
    EXPECT_EQ(platform::leastRoom(cgroups.limited),
              c.available
                  ? std::optional<CgroupRoom>(CgroupRoom{256 * kMiB, *c.available * kMiB, leaf})
                  : std::nullopt);
    EXPECT_EQ(cgroups.unreadable, c.unreadable ? std::optional<UnreadableLimit>(
                                                     UnreadableLimit{leaf + "/" + c.unreadable, 0})
                                               : std::nullopt);
  }
}

TEST(MemoryLimitsTest, AFileThatStatesALimitButCannotBeReadIsNoNoLimit) {
  const std::string v1 = kV1Leaf;
  const std::string v2 = kV2Leaf;
  struct Case {
    CgroupVersion version;
    std::string path;
    // What reading `path` gives instead; std::nullopt where it does not exist.
    std::optional<FileText> file;
    // The unreadable file, and the errno that it names.
    std::optional<UnreadableLimit> unreadable;
    // The path of a second change, made before the first one.
    std::string alsoPath = {};
    std::optional<FileText> alsoFile = {};
  };
  const auto failing = [](int error) { return std::optional<FileText>(FileText{{}, error}); };
  const auto reading = [](const char* text) { return std::optional<FileText>(FileText{text, 0}); };
  const auto unreadable = [](std::string path, int error) {
    return std::optional<UnreadableLimit>(UnreadableLimit{std::move(path), error});
  };
  const CgroupVersion kV1 = CgroupVersion::v1;
  const CgroupVersion kV2 = CgroupVersion::v2;
  const std::vector<Case> cases = {
      // The files that find the cgroup: each must be read, whole.
      {kV1, "/proc/self/mountinfo", failing(EACCES), unreadable("/proc/self/mountinfo", EACCES)},
      {kV1, "/proc/self/mountinfo", std::nullopt, unreadable("/proc/self/mountinfo", ENOENT)},
      {kV1, "/proc/self/mountinfo", reading(""), unreadable("/proc/self/mountinfo", 0)},
      {kV2, "/proc/self/mountinfo", reading("29 24 0:25 / /sys/fs/cgroup rw - cgroup2"),
       unreadable("/proc/self/mountinfo", 0)},
      {kV1, "/proc/self/cgroup", failing(EMFILE), unreadable("/proc/self/cgroup", EMFILE)},
      // A hierarchy is mounted, so the kernel has /proc/self/cgroup.
      {kV2, "/proc/self/cgroup", std::nullopt, unreadable("/proc/self/cgroup", ENOENT)},
      {kV2, "/proc/self/cgroup", reading(""), unreadable("/proc/self/cgroup", 0)},
      {kV2, "/proc/self/cgroup", reading("0::/ci/jo"), unreadable("/proc/self/cgroup", 0)},
      // The v1 memory hierarchy is mounted but /proc/self/cgroup names none
      // that is.
      {kV1, "/proc/self/cgroup", reading("3:cpu,cpuacct:/\n"), unreadable("/proc/self/cgroup", 0)},
      // Nothing mounted: no cgroup bounds the run, whatever /proc/self/cgroup
      // would say.
      {kV2, "/proc/self/cgroup", failing(EACCES), std::nullopt, "/proc/self/mountinfo",
       reading("22 1 0:21 / /proc rw,nosuid - proc proc rw\n")},
      // Each limit file up to the root, v1's root's included.
      {kV1, v1 + "/memory.limit_in_bytes", failing(EACCES),
       unreadable(v1 + "/memory.limit_in_bytes", EACCES)},
      {kV1, v1 + "/memory.limit_in_bytes", failing(EIO),
       unreadable(v1 + "/memory.limit_in_bytes", EIO)},
      {kV1, v1 + "/memory.limit_in_bytes", std::nullopt,
       unreadable(v1 + "/memory.limit_in_bytes", ENOENT)},
      {kV1, "/sys/fs/cgroup/memory/ci/memory.limit_in_bytes", failing(EPERM),
       unreadable("/sys/fs/cgroup/memory/ci/memory.limit_in_bytes", EPERM)},
      {kV1, "/sys/fs/cgroup/memory/memory.limit_in_bytes", std::nullopt,
       unreadable("/sys/fs/cgroup/memory/memory.limit_in_bytes", ENOENT)},
      {kV2, v2 + "/memory.max", failing(ENOMEM), unreadable(v2 + "/memory.max", ENOMEM)},
      {kV2, "/sys/fs/cgroup/memory.max", failing(EACCES),
       unreadable("/sys/fs/cgroup/memory.max", EACCES)},
      // v2's memory.max is missing where the memory controller is enabled:
      // it was there to be read.
      {kV2, v2 + "/memory.max", std::nullopt, unreadable(v2 + "/memory.max", ENOENT)},
      {kV2, "/sys/fs/cgroup/ci/memory.max", std::nullopt,
       unreadable("/sys/fs/cgroup/ci/memory.max", ENOENT)},
      // Where it is not, the cgroup states no limit; and what says so must
      // be read.
      {kV2, v2 + "/memory.max", std::nullopt, std::nullopt, v2 + "/cgroup.controllers",
       reading("cpu pids\n")},
      {kV2, v2 + "/memory.max", std::nullopt, std::nullopt, v2 + "/cgroup.controllers",
       reading("\n")},
      {kV2, v2 + "/memory.max", std::nullopt, unreadable(v2 + "/cgroup.controllers", EACCES),
       v2 + "/cgroup.controllers", failing(EACCES)},
      {kV2, v2 + "/memory.max", std::nullopt, unreadable(v2 + "/cgroup.controllers", ENOENT),
       v2 + "/cgroup.controllers", std::nullopt},
      {kV2, v2 + "/memory.max", std::nullopt, unreadable(v2 + "/cgroup.controllers", 0),
       v2 + "/cgroup.controllers", reading("cpu memo")},
      // The usage and stat of a limited cgroup.
      {kV1, v1 + "/memory.usage_in_bytes", failing(ENOMEM),
       unreadable(v1 + "/memory.usage_in_bytes", ENOMEM)},
      {kV2, v2 + "/memory.current", std::nullopt, unreadable(v2 + "/memory.current", ENOENT)},
      {kV1, v1 + "/memory.stat", failing(EIO), unreadable(v1 + "/memory.stat", EIO)},
      {kV2, v2 + "/memory.stat", std::nullopt, unreadable(v2 + "/memory.stat", ENOENT)},
      // The machine's memory, after the cgroups.
      {kV2, "/proc/meminfo", failing(EACCES), unreadable("/proc/meminfo", EACCES)},
      {kV1, "/proc/meminfo", std::nullopt, unreadable("/proc/meminfo", ENOENT)},
      {kV1, "/proc/meminfo", reading(""), unreadable("/proc/meminfo", 0)},
      {kV1, "/proc/meminfo", reading("MemTotal:       24680652 kB\nMemFree:        2401"),
       unreadable("/proc/meminfo", 0)},
      // The first that cannot be read is named.
      {kV1, "/proc/meminfo", failing(EIO), unreadable(v1 + "/memory.stat", EACCES),
       v1 + "/memory.stat", failing(EACCES)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << versionName(c.version) << ", " << c.path << " "
                 << (c.file ? "\"" + c.file->text + "\", errno " + std::to_string(c.file->error)
                            : std::string("missing")));
    FakeFiles files = systemFiles(c.version);
    for (const auto& [path, file] :
         {std::pair{c.alsoPath, c.alsoFile}, std::pair{c.path, c.file}}) {
      if (file) {
        files[path] = *file;
      } else {
        files.erase(path);
      }
    }
    const platform::MemoryLimits limits = platform::withSystemFiles({}, readerOf(files));
    EXPECT_EQ(limits.unreadable, c.unreadable);
    if (c.unreadable) {
      // A limit file that cannot be read may state a limit: its directory
      // takes a lock as one that does.
      const platform::CgroupLimits cgroups = platform::readCgroupLimits(readerOf(files));
      if (cgroups.directories && c.unreadable->path.ends_with("limit_in_bytes")) {
        const auto& paths = cgroups.directories->paths;
        const auto at = std::find_if(paths.begin(), paths.end(), [&](const std::string& dir) {
          return c.unreadable->path.starts_with(dir + "/memory.limit");
        });
        ASSERT_NE(at, paths.end());
        EXPECT_TRUE(cgroups.hasLimit[static_cast<std::size_t>(at - paths.begin())]);
      }
    } else {
      EXPECT_EQ(limits.physical, kMeminfoBytes);
    }
  }
}

TEST(MemoryLimitsTest, ReadsTheMachinesAvailableMemory) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> bytes;
  };
  const Case cases[] = {
      {kMeminfo, kMeminfoBytes},  // available plus free swap
      {"MemAvailable: 2048 kB\nSwapFree: 0 kB\n", 2 * kMiB},
      {"SwapFree: 1024 kB\nMemAvailable: 2048 kB\n", 3 * kMiB},
      // Without a well-formed MemAvailable and SwapFree, which the kernel
      // always writes, or cut short: no room known.
      {"MemAvailable: 2048 kB\n", std::nullopt},
      {"MemAvailable: 2048 kB\nSwapFree: x kB\n", std::nullopt},
      {"MemAvailable: 2048 kB\nSwapFree: 0 kB", std::nullopt},
      {"MemAvailable: 2048 kB\nSwapFree: 0", std::nullopt},
      {"", std::nullopt},
      {"MemTotal:       24680652 kB\nMemFree:        24012640 kB\nSwapFree: 0 kB\n", std::nullopt},
      {"MemAvailable:2048 kB\nSwapFree: 0 kB\n", std::nullopt},
      {"MemAvailable: 2048\nSwapFree: 0 kB\n", std::nullopt},
      {"MemAvailable: 2048 MB\nSwapFree: 0 kB\n", std::nullopt},
      {"MemAvailable: -2048 kB\nSwapFree: 0 kB\n", std::nullopt},
      {"MemAvailable:  kB\nSwapFree: 0 kB\n", std::nullopt},
      {"MemAvailable: 99999999999999999999 kB\nSwapFree: 0 kB\n", std::nullopt},
      {"MemAvailable: 9007199254740992 kB\nSwapFree: 0 kB\n",
       std::nullopt},  // 2^63 bytes: no machine's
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
      // The kernel writes lowercase digits, at most 16: nothing else is an
      // address, leading zeros included.
      {"1000-2000 r-xp\n", k4GiB, k4GiB - 0x2000},
      {"1000-2A00 r-xp\n", k4GiB, std::nullopt},
      {"1000-0000000000002000 r-xp\n", k4GiB, k4GiB - 0x2000},
      {"1000-00000000000002000 r-xp\n", k4GiB, std::nullopt},
      {"00000000000001000-2000 r-xp\n", k4GiB, std::nullopt},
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

// The members of JOBOBJECT_EXTENDED_LIMIT_INFORMATION that hold the memory
// limits, by their names, in their order and of their types on 64-bit
// Windows; the others left out.
struct ExtendedLimitInformation {
  struct {
    std::int64_t PerProcessUserTimeLimit;
    std::int64_t PerJobUserTimeLimit;
    std::uint32_t LimitFlags;
  } BasicLimitInformation;
  std::uint64_t ProcessMemoryLimit;
  std::uint64_t JobMemoryLimit;
  std::uint64_t PeakProcessMemoryUsed;
  std::uint64_t PeakJobMemoryUsed;
};

TEST(MemoryLimitsTest, ReadsEachJobLimitFromItsOwnMember) {
  // Distinct values in every member, so that no two can be taken for each
  // other.
  ExtendedLimitInformation info{};
  info.BasicLimitInformation = {1, 2, platform::kJobLimitProcessMemory | 0x2000};
  info.ProcessMemoryLimit = 512 * kMiB;
  info.JobMemoryLimit = 2048 * kMiB;
  info.PeakProcessMemoryUsed = 3 * kMiB;
  info.PeakJobMemoryUsed = 4 * kMiB;
  const platform::JobMemoryLimits job = platform::jobMemoryLimits(info);
  EXPECT_EQ(job.limitFlags, platform::kJobLimitProcessMemory | 0x2000);
  EXPECT_EQ(job.processMemoryLimit, 512 * kMiB);
  EXPECT_EQ(job.jobMemoryLimit, 2048 * kMiB);
  info.BasicLimitInformation.LimitFlags |= platform::kJobLimitJobMemory;
  const platform::MemoryLimits limits =
      platform::withJobLimits({}, platform::jobMemoryLimits(info));
  EXPECT_EQ(limits.processMemory, 512 * kMiB);
  EXPECT_EQ(limits.jobMemory, 2048 * kMiB);
#if defined(_WIN32)
  // The same from the system's own structure.
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION system{};
  system.BasicLimitInformation.LimitFlags = info.BasicLimitInformation.LimitFlags;
  system.ProcessMemoryLimit = 512 * kMiB;
  system.JobMemoryLimit = 2048 * kMiB;
  system.PeakProcessMemoryUsed = 3 * kMiB;
  system.PeakJobMemoryUsed = 4 * kMiB;
  const platform::MemoryLimits own = platform::withJobLimits({}, platform::jobMemoryLimits(system));
  EXPECT_EQ(own.processMemory, 512 * kMiB);
  EXPECT_EQ(own.jobMemory, 2048 * kMiB);
#endif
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
