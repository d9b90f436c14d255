#ifndef SOLVER_PLATFORM_MEMORY_LIMITS_HPP
#define SOLVER_PLATFORM_MEMORY_LIMITS_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// The limits that the system puts on this process's memory, read from the
/// places Linux states them: the memory cgroup's limit files (found through
/// /proc/self/cgroup and /proc/self/mountinfo), getrlimit() and sysinfo().
/// Every value is parsed strictly: a file or call that is missing, empty,
/// malformed or says "unlimited" gives no bound, never an error or 0. On other
/// systems only what POSIX offers (getrlimit, sysconf) is read.
namespace platform {

/// Each limit in bytes; std::nullopt where the system states none.
struct MemoryLimits {
  /// The smallest memory limit of the process's memory cgroup and of every
  /// cgroup above it up to the root of the hierarchy as mounted.
  std::optional<std::uint64_t> cgroup;
  /// RLIMIT_AS: the size of the address space.
  std::optional<std::uint64_t> addressSpace;
  /// RLIMIT_DATA: the data segment and, since Linux 4.7, private mappings.
  std::optional<std::uint64_t> dataSegment;
  /// The machine's physical memory plus its swap.
  std::optional<std::uint64_t> physical;
};

/// Reads the limits now in force. Never throws for what the system says:
/// what cannot be read is left out.
[[nodiscard]] MemoryLimits readMemoryLimits();

/// Returns the limit stated by the text of a cgroup limit file, v2
/// memory.max or v1 memory.limit_in_bytes: decimal digits and an optional
/// line feed. "max", v1's "no limit" (a value of 2^62 or more, no machine's
/// size), and text that is empty or malformed give std::nullopt.
/// Ex. parseCgroupLimit("536870912\n") == 536870912.
[[nodiscard]] std::optional<std::uint64_t> parseCgroupLimit(std::string_view text) noexcept;

/// Returns the limit files that bound a process whose /proc/self/cgroup and
/// /proc/self/mountinfo read `cgroups` and `mounts`: the memory controller's
/// limit file of the process's cgroup and of each cgroup above it, up to and
/// including the mount point, innermost first. A v1 memory hierarchy is
/// preferred to the v2 unified one, whose controllers a hybrid system leaves
/// elsewhere; a process whose cgroup lies outside what is mounted gets none.
[[nodiscard]] std::vector<std::string> cgroupLimitFiles(std::string_view cgroups,
                                                        std::string_view mounts);

}  // namespace platform

#endif  // SOLVER_PLATFORM_MEMORY_LIMITS_HPP
