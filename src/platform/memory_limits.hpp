#ifndef SOLVER_PLATFORM_MEMORY_LIMITS_HPP
#define SOLVER_PLATFORM_MEMORY_LIMITS_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// The limits that the system puts on this process's memory, and the room
/// they leave, read from the places Linux states them: the memory cgroup's
/// files (found through /proc/self/cgroup and /proc/self/mountinfo),
/// getrlimit() and /proc/meminfo. Every value is parsed strictly: a file or
/// call that is missing, empty, malformed or says "unlimited" gives no bound,
/// never an error or 0. On Windows they are the memory limits of the job
/// object that holds the process (QueryInformationJobObject) and the memory
/// it can still commit (GlobalMemoryStatusEx); on other systems only what
/// POSIX offers (getrlimit, sysconf) is read.
namespace platform {

/// A memory cgroup that bounds the process: its limit and what of it is
/// still free, both in bytes.
struct CgroupRoom {
  std::uint64_t limit;
  /// The limit minus what the cgroup holds and cannot reclaim: its usage
  /// less the inactive file cache that the kernel would drop first.
  std::uint64_t available;
  /// The directory of the cgroup whose room this is, as mounted; empty where
  /// it was not read from one.
  std::string directory;

  friend bool operator==(const CgroupRoom&, const CgroupRoom&) = default;
};

/// Each limit or room in bytes; std::nullopt where the system states none.
struct MemoryLimits {
  /// Of the process's memory cgroup and every cgroup above it that has a
  /// limit, up to the root of the hierarchy as mounted, the one with the
  /// least room.
  std::optional<CgroupRoom> cgroup;
  /// The soft RLIMIT_AS (rlim_cur): the size of the address space.
  std::optional<std::uint64_t> addressSpace;
  /// The soft RLIMIT_DATA: the data segment and, since Linux 4.7, private
  /// writable mappings.
  std::optional<std::uint64_t> dataSegment;
  /// The machine's memory available to a new allocation without swapping
  /// (MemAvailable) plus its free swap.
  std::optional<std::uint64_t> physical;
  /// Where pointers have 32 bits: the longest stretch of the process's
  /// address space that no mapping takes, the largest block the kernel can
  /// still map in one piece. A 64-bit address space states none.
  std::optional<std::uint64_t> addressSpan;
  /// Windows: the job object's limit on the memory that its processes commit
  /// together (JOB_OBJECT_LIMIT_JOB_MEMORY).
  std::optional<std::uint64_t> jobMemory;
  /// Windows: the job object's limit on the memory that each of its
  /// processes commits (JOB_OBJECT_LIMIT_PROCESS_MEMORY).
  std::optional<std::uint64_t> processMemory;
  /// Windows: the memory that this process can still commit, physical memory
  /// and page file together (GlobalMemoryStatusEx's ullAvailPageFile).
  /// Windows backs every committed page, so this, not the free physical
  /// memory, is what refuses an allocation.
  std::optional<std::uint64_t> commit;
};

/// The part of a job object's extended limits that bounds memory, as
/// QueryInformationJobObject states it: the flags of the limits in force and
/// the two memory limits, each meaningful only under its flag.
struct JobMemoryLimits {
  std::uint32_t limitFlags;
  std::uint64_t processMemoryLimit;
  std::uint64_t jobMemoryLimit;
};

/// The flags of JOBOBJECT_BASIC_LIMIT_INFORMATION's LimitFlags that put the
/// two memory limits in force.
inline constexpr std::uint32_t kJobLimitProcessMemory = 0x100;
inline constexpr std::uint32_t kJobLimitJobMemory = 0x200;

/// Returns `limits` with the job object's memory limits that `job` puts in
/// force: jobMemory and processMemory each only under its flag (a limit
/// field without its flag is whatever was last set, not a limit). A limit of
/// 2^62 bytes or more is no limit.
/// Ex. withJobLimits({}, {0x200, 0, 1 GiB}).jobMemory == 1 GiB.
[[nodiscard]] MemoryLimits withJobLimits(MemoryLimits limits, const JobMemoryLimits& job) noexcept;

/// Reads the limits now in force. Never throws for what the system says:
/// what cannot be read is left out.
[[nodiscard]] MemoryLimits readMemoryLimits();

/// Returns the limit stated by the text of a cgroup limit file, v2
/// memory.max or v1 memory.limit_in_bytes: decimal digits and an optional
/// line feed. "max", v1's "no limit" (a value of 2^62 or more, no machine's
/// size), and text that is empty or malformed give std::nullopt.
/// Ex. parseCgroupLimit("536870912\n") == 536870912.
[[nodiscard]] std::optional<std::uint64_t> parseCgroupLimit(std::string_view text) noexcept;

/// Returns the value of the line "`key` VALUE" of `text`, a memory.stat file
/// (v1 or v2) or another of "name value" lines, where VALUE is decimal
/// digits; std::nullopt when no line has that key or its value is malformed.
/// Ex. statValue("anon 4\ninactive_file 8192\n", "inactive_file") == 8192.
[[nodiscard]] std::optional<std::uint64_t> statValue(std::string_view text,
                                                     std::string_view key) noexcept;

/// Which cgroup interface a hierarchy has.
enum class CgroupVersion { v1, v2 };

/// Returns the room of one cgroup from the text of its files: the limit
/// (v1 memory.limit_in_bytes, v2 memory.max), the usage (v1
/// memory.usage_in_bytes, v2 memory.current) and memory.stat, whose
/// reclaimable part is v1's total_inactive_file or v2's inactive_file.
/// std::nullopt when the limit file states no limit. A usage that is
/// missing or malformed counts as none held; a stat without a well-formed
/// inactive-file line counts as nothing reclaimable.
/// Ex. cgroupRoom(v2, "1048576\n", "524288\n", "inactive_file 262144\n")
/// == CgroupRoom{1048576, 786432}.
[[nodiscard]] std::optional<CgroupRoom> cgroupRoom(CgroupVersion version, std::string_view limit,
                                                   std::string_view usage,
                                                   std::string_view stat) noexcept;

/// Returns the memory that the text of /proc/meminfo leaves available:
/// MemAvailable plus SwapFree (a missing SwapFree counts as no swap), in
/// bytes; std::nullopt without a well-formed MemAvailable line.
/// Ex. meminfoAvailable("MemAvailable: 2048 kB\nSwapFree: 1024 kB\n") == 3 MiB.
[[nodiscard]] std::optional<std::uint64_t> meminfoAvailable(std::string_view text) noexcept;

/// Returns the longest stretch of addresses below `top` that no mapping of
/// `maps`, the text of /proc/self/maps ("START-END ..." in hexadecimal, in
/// ascending order), covers: before the first, between two, or after the
/// last. std::nullopt for text without a mapping, a line that is malformed,
/// or mappings out of order.
/// Ex. largestUnmappedSpan("1000-3000 r-xp\n8000-9000 rw-p\n", 0x10000) == 0x7000.
[[nodiscard]] std::optional<std::uint64_t> largestUnmappedSpan(std::string_view maps,
                                                               std::uint64_t top) noexcept;

/// The directories of a memory cgroup and of each cgroup above it, innermost
/// first, and the interface they have.
struct CgroupDirectories {
  CgroupVersion version;
  std::vector<std::string> paths;
};

/// Returns the cgroup directories that bound a process whose
/// /proc/self/cgroup and /proc/self/mountinfo read `cgroups` and `mounts`:
/// the memory controller's directory of the process's cgroup and of each
/// cgroup above it, up to and including the mount point, innermost first. A
/// v1 memory hierarchy is preferred to the v2 unified one, whose controllers
/// a hybrid system leaves elsewhere; a process whose cgroup lies outside what
/// is mounted gets none (std::nullopt).
[[nodiscard]] std::optional<CgroupDirectories> cgroupDirectories(std::string_view cgroups,
                                                                 std::string_view mounts);

/// Returns the directories whose flock(2) serialises runs that share a
/// limit, in the order to take them, from the root down: the hierarchy's
/// root (the last of `dirs`, whose lock stands for the machine's memory),
/// then each directory of `dirs` that `hasLimit` marks (one flag per path),
/// outermost first. Taken in this one order by every run, the locks cannot
/// deadlock.
[[nodiscard]] std::vector<std::string> lockOrder(const CgroupDirectories& dirs,
                                                 const std::vector<bool>& hasLimit);

/// Returns lockOrder() for this process: its memory cgroup directories and
/// which of them state a limit; empty where no hierarchy is mounted or
/// readable.
[[nodiscard]] std::vector<std::string> memoryLockDirectories();

/// Returns the directory of this process's own memory cgroup, as mounted,
/// or an empty string where no hierarchy is mounted or readable.
[[nodiscard]] std::string ownMemoryCgroup();

/// The number of processors the kernel may run (sysconf(_SC_NPROCESSORS_CONF)),
/// each of which may batch memory-cgroup charges and statistics; 1 where the
/// system does not say. Read on first use and kept.
[[nodiscard]] std::uint64_t possibleProcessors() noexcept;

}  // namespace platform

#endif  // SOLVER_PLATFORM_MEMORY_LIMITS_HPP
