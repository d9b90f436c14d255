#ifndef SOLVER_PLATFORM_MEMORY_LIMITS_HPP
#define SOLVER_PLATFORM_MEMORY_LIMITS_HPP

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.hpp"

/// The limits that the system puts on this process's memory, and the room
/// they leave, read from the places Linux states them: the memory cgroup's
/// files (found through /proc/self/cgroup and /proc/self/mountinfo),
/// getrlimit() and /proc/meminfo. Every value is parsed strictly. A file that
/// does not exist where none is expected, or that says "max", gives no bound;
/// a file that must exist but cannot be opened or read, or whose text is not
/// what the kernel writes there (malformed, cut short), is an unknown bound
/// (MemoryLimits::unreadable), never no bound or 0; a getrlimit() that fails
/// (no such resource) gives none. On Windows: the job object's memory limits
/// (QueryInformationJobObject) and the memory it can still commit
/// (GlobalMemoryStatusEx); elsewhere only what POSIX offers (getrlimit,
/// sysconf).
namespace platform {

/// A memory cgroup that bounds the process: its limit and what of it is
/// still free, both in bytes, and where it is.
struct CgroupRoom {
  std::uint64_t limit;
  /// The limit minus what the cgroup holds and cannot reclaim: its usage
  /// less the inactive file cache that the kernel would drop first.
  std::uint64_t available;
  /// The cgroup's directory, as mounted (the one that holds its limit file).
  std::string directory = {};
  /// The cgroup as the kernel knows it, whatever the mount that shows it:
  /// the identities of its directory and of each one above it that this
  /// process sees, outermost first, each "/DEV:INODE" of the directory's
  /// stat() (cgroupIdentity()). Empty where the reader was given no way to
  /// tell.
  std::string identity = {};

  friend bool operator==(const CgroupRoom&, const CgroupRoom&) = default;
};

/// A file that states a limit of this process, or the room under one, but
/// could not be read: the limit exists and is not known.
struct UnreadableLimit {
  std::string path;
  /// The errno of the open or read that failed; 0 where the file was read
  /// but its text is not what the kernel writes there (malformed, or cut
  /// short), or where `why` says what is wrong instead.
  int error;
  /// Where neither the errno nor "unexpected contents" is the truth: what
  /// stands in the way, as "this process's cgroup lies outside the hierarchy
  /// mounted at /sys/fs/cgroup". Empty otherwise.
  std::string why = {};

  friend bool operator==(const UnreadableLimit&, const UnreadableLimit&) = default;
};

/// Each limit or room in bytes; std::nullopt where the system states none.
struct MemoryLimits {
  /// The first file found that states a limit but could not be read;
  /// std::nullopt where every one was. The limits beside it are those read
  /// before it.
  std::optional<UnreadableLimit> unreadable;
  /// Of the process's memory cgroup and every cgroup above it that has a
  /// limit, up to the root of the hierarchy as mounted, each, innermost
  /// first: runs in other cgroups below each share its room.
  std::vector<CgroupRoom> cgroups;
  /// leastRoom(cgroups), kept while memory/ still reads it; cgroups is the
  /// one home of the cgroups' rooms.
  std::optional<CgroupRoom> cgroup;
  /// The directory of the process's own memory cgroup, as mounted; empty
  /// where no hierarchy is mounted or its files cannot be read.
  std::string ownCgroup;
  /// The same cgroup as the kernel knows it (CgroupRoom::identity); empty
  /// where it is not known.
  std::string ownCgroupIdentity;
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

/// Returns the memory limits of a job object's extended limit information,
/// `info` (JOBOBJECT_EXTENDED_LIMIT_INFORMATION, or any structure with its
/// members' names), each limit taken from the member of its own name.
template <class ExtendedLimitInformation>
[[nodiscard]] JobMemoryLimits jobMemoryLimits(const ExtendedLimitInformation& info) noexcept {
  return JobMemoryLimits{
      .limitFlags = static_cast<std::uint32_t>(info.BasicLimitInformation.LimitFlags),
      .processMemoryLimit = static_cast<std::uint64_t>(info.ProcessMemoryLimit),
      .jobMemoryLimit = static_cast<std::uint64_t>(info.JobMemoryLimit)};
}

/// Returns `limits` with the job object's memory limits that `job` puts in
/// force: jobMemory and processMemory each only under its flag (a limit
/// field without its flag is whatever was last set, not a limit). A limit of
/// 2^62 bytes or more is no limit.
/// Ex. withJobLimits({}, {0x200, 0, 1 GiB}).jobMemory == 1 GiB.
[[nodiscard]] MemoryLimits withJobLimits(MemoryLimits limits, const JobMemoryLimits& job) noexcept;

/// Reads the limits now in force. Never throws for what the system says: a
/// file that cannot be read is stated in `unreadable`, and a getrlimit() or
/// Windows query that fails (no such resource, no job) gives no limit.
[[nodiscard]] MemoryLimits readMemoryLimits();

/// Reads the whole file at a path (platform/files.hpp's readFile(), or a
/// test's fake).
using FileReader = std::function<FileText(const std::string& path)>;

/// What the reader of the cgroup files asks of the directories that hold
/// them, beside their files' text. Each member may be left empty: then
/// identities are not read (CgroupRoom::identity stays empty) and a cgroup
/// is not looked for beyond what /proc/self/cgroup names.
struct DirectoryQueries {
  /// The identity of the directory at a path, "DEV:INODE" of its stat(),
  /// in FileText::text, or the errno of the stat() that failed.
  std::function<FileText(const std::string& path)> identity;
  /// The names of the subdirectories of the directory at a path, or
  /// std::nullopt where it cannot be listed.
  std::function<std::optional<std::vector<std::string>>(const std::string& path)> subdirectories;
  /// This process's id, as the cgroups' cgroup.procs files list it.
  std::int64_t pid = 0;
};

/// The most directories that a search for this process's cgroup visits
/// (readCgroupLimits()): far more than a machine's cgroups at the depth of
/// a container's namespace, and few enough to stay a moment.
inline constexpr std::size_t kCgroupSearchBound = 4096;

/// What the text of a cgroup limit file states.
struct StatedLimit {
  enum class Kind : std::uint8_t {
    bytes,      ///< a limit, of `bytes`
    none,       ///< no limit
    malformed,  ///< nothing that the kernel writes there: the limit is unknown
  };
  Kind kind;
  std::uint64_t bytes;  ///< under Kind::bytes; 0 otherwise

  friend bool operator==(const StatedLimit&, const StatedLimit&) = default;
};

/// Returns what the text of a cgroup limit file, v2 memory.max or v1
/// memory.limit_in_bytes, states: decimal digits and a line feed are a
/// limit, and "max" with its line feed, or v1's "no limit" (a value of 2^62
/// or more, no machine's size), none; anything else, the empty text and a
/// text cut short (without its line feed) included, is malformed.
/// Ex. parseCgroupLimit("536870912\n") == StatedLimit{bytes, 536870912}.
[[nodiscard]] StatedLimit parseCgroupLimit(std::string_view text) noexcept;

/// Returns the value of the line "`key` VALUE" of `text`, a memory.stat file
/// (v1 or v2) or another of "name value" lines, where VALUE is decimal
/// digits; std::nullopt when no line has that key or its value is malformed.
/// Ex. statValue("anon 4\ninactive_file 8192\n", "inactive_file") == 8192.
[[nodiscard]] std::optional<std::uint64_t> statValue(std::string_view text,
                                                     std::string_view key) noexcept;

/// Which cgroup interface a hierarchy has.
enum class CgroupVersion { v1, v2 };

/// Returns the memory that the text of /proc/meminfo leaves available:
/// MemAvailable plus SwapFree, in bytes, as lines "Key:", spaces, decimal
/// digits and " kB" that the kernel always writes; std::nullopt where
/// either line is missing or malformed, the text does not end in a line
/// feed (it was cut short), or the sum is 2^62 bytes or more.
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

/// What the memory cgroup files of a process state.
struct CgroupLimits {
  /// Its memory cgroup directories; std::nullopt where no hierarchy is
  /// mounted or its cgroup lies outside what is.
  std::optional<CgroupDirectories> directories;
  /// One flag for each of directories' paths: whether its limit file states
  /// a limit, or could not be read and so may.
  std::vector<bool> hasLimit;
  /// Every cgroup that states a limit, innermost first (leastRoom() gives
  /// the one with the least room).
  std::vector<CgroupRoom> limited;
  /// The identity of each of directories' paths ("DEV:INODE"), where the
  /// reader was asked for them (DirectoryQueries::identity); empty
  /// otherwise.
  std::vector<std::string> identities;
  /// The first file that must be read but could not be; the reading stops
  /// there.
  std::optional<UnreadableLimit> unreadable;
};

/// Returns what the memory cgroup files of a process state, each read
/// through `read`: the mount table and /proc/self/cgroup, then in each
/// directory of the cgroup and above it, innermost first, its limit and,
/// under a limit, its usage and memory.stat (the room: the limit less what
/// cannot be reclaimed, never below 0). Each file must be read and be what
/// the kernel writes; only a v2 memory.max that is missing at the mount's
/// root or without the memory controller states no limit. Anything else is
/// `unreadable` (the errno, or 0 for malformed text), as is a cgroup that a
/// cgroup namespace hides and the search through `queries` (at most
/// kCgroupSearchBound directories, cgroup.procs listing queries.pid) does
/// not find. docs/memory.md ("Reading a cgroup's limit") gives each file.
[[nodiscard]] CgroupLimits readCgroupLimits(const FileReader& read,
                                            const DirectoryQueries& queries = {});

/// Returns the room of `rooms` with the least available, the first of
/// those that tie; std::nullopt for none.
[[nodiscard]] std::optional<CgroupRoom> leastRoom(const std::vector<CgroupRoom>& rooms);

/// Returns the identity of a cgroup whose directories, innermost first, have
/// the identities `identities` ("DEV:INODE" each): "/" and each, outermost
/// first, after a "/". Ex. cgroupIdentity({"28:9", "28:1"}) == "/28:1/28:9".
[[nodiscard]] std::string cgroupIdentity(const std::vector<std::string>& identities,
                                         std::size_t from = 0);

/// Returns `limits` with what the system files read through `read` state:
/// the cgroup (readCgroupLimits()) and the machine's available memory
/// (/proc/meminfo, which must be read and well formed, meminfoAvailable()),
/// and the first of them that could not be read in `unreadable`.
[[nodiscard]] MemoryLimits withSystemFiles(MemoryLimits limits, const FileReader& read,
                                           const DirectoryQueries& queries = {});

/// The number of processors the kernel may run (sysconf(_SC_NPROCESSORS_CONF)),
/// each of which may batch memory-cgroup charges and statistics; 1 where the
/// system does not say. Read on first use and kept.
[[nodiscard]] std::uint64_t possibleProcessors() noexcept;

}  // namespace platform

#endif  // SOLVER_PLATFORM_MEMORY_LIMITS_HPP
