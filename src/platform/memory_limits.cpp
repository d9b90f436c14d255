#include "platform/memory_limits.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>
#include <utility>

#include "platform/decimal.hpp"
#include "platform/memory_limits_detail.hpp"

namespace platform {

namespace detail {

std::optional<std::uint64_t> limited(std::uint64_t bytes) noexcept {
  return bytes >= kUnlimitedFloor ? std::nullopt : std::optional<std::uint64_t>(bytes);
}

}  // namespace detail

namespace {

using detail::kUnlimitedFloor;
using detail::limited;

// Calls `visit` with each line of `text`, without its line feed, until it
// returns true.
template <class Visit>
void forEachLine(std::string_view text, Visit visit) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (visit(text.substr(0, end))) {
      return;
    }
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
}

// The lines of `text`, without their line feeds.
[[nodiscard]] std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  forEachLine(text, [&lines](std::string_view line) {
    lines.push_back(line);
    return false;
  });
  return lines;
}

// The pieces of `text` between the separators `sep`, empty pieces kept.
[[nodiscard]] std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t end = text.find(sep);
    pieces.push_back(text.substr(0, end));
    if (end == std::string_view::npos) {
      return pieces;
    }
    text.remove_prefix(end + 1);
  }
}

[[nodiscard]] bool contains(const std::vector<std::string_view>& pieces, std::string_view piece) {
  return std::find(pieces.begin(), pieces.end(), piece) != pieces.end();
}

// A path of /proc/self/mountinfo with its octal escapes ("\040" for a space)
// decoded.
[[nodiscard]] std::string unescape(std::string_view field) {
  std::string path;
  for (std::size_t at = 0; at < field.size(); ++at) {
    const auto octal = [&](std::size_t k) { return field[k] >= '0' && field[k] <= '7'; };
    if (field[at] == '\\' && at + 3 < field.size() && octal(at + 1) && octal(at + 2) &&
        octal(at + 3)) {
      path += static_cast<char>((field[at + 1] - '0') * 64 + (field[at + 2] - '0') * 8 +
                                (field[at + 3] - '0'));
      at += 3;
    } else {
      path += field[at];
    }
  }
  return path;
}

// One cgroup hierarchy as mounted: the cgroup shown at the mount point
// (its root) and where it is mounted.
// (cppcheck does not see the members' use through std::optional.)
struct Mount {
  std::string root;   // cppcheck-suppress unusedStructMember
  std::string point;  // cppcheck-suppress unusedStructMember
};

// The first mount of a cgroup hierarchy: v1 with the memory controller, or
// the v2 unified one.
[[nodiscard]] std::optional<Mount> findMount(std::string_view mounts, bool v1) {
  for (const std::string_view line : linesOf(mounts)) {
    const std::vector<std::string_view> fields = split(line, ' ');
    // ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 6 || dash == fields.end() || fields.end() - dash < 4) {
      continue;
    }
    const std::string_view type = dash[1];
    const bool match =
        v1 ? type == "cgroup" && contains(split(dash[3], ','), "memory") : type == "cgroup2";
    if (match) {
      return Mount{unescape(fields[3]), unescape(fields[4])};
    }
  }
  return std::nullopt;
}

// The cgroup path of the process in one hierarchy of /proc/self/cgroup:
// "ID:CONTROLLERS:PATH", the v1 line that names the memory controller or the
// v2 line "0::PATH".
[[nodiscard]] std::optional<std::string_view> findCgroup(std::string_view cgroups, bool v1) {
  for (const std::string_view line : linesOf(cgroups)) {
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) {
      continue;
    }
    const std::string_view id = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const bool match =
        v1 ? contains(split(controllers, ','), "memory") : id == "0" && controllers.empty();
    if (match) {
      return line.substr(second + 1);
    }
  }
  return std::nullopt;
}

// Whether `text` is whole as the kernel writes a file of lines: at least
// one, each ended by its line feed.
[[nodiscard]] bool wholeLines(std::string_view text) noexcept {
  return !text.empty() && text.back() == '\n';
}

[[nodiscard]] const char* limitFile(CgroupVersion version) noexcept {
  return version == CgroupVersion::v1 ? "/memory.limit_in_bytes" : "/memory.max";
}

// A directory's path with one of its files' names ("/memory.max") after it.
[[nodiscard]] std::string inDirectory(const std::string& dir, const char* name) {
  return (dir == "/" ? std::string() : dir) + name;
}

// Whether the text of a cgroup.procs file lists the process `pid`.
[[nodiscard]] bool listsProcess(std::string_view procs, std::int64_t pid) {
  bool listed = false;
  const std::string wanted = std::to_string(pid);
  forEachLine(procs, [&](std::string_view line) {
    listed = line == wanted;
    return listed;
  });
  return listed;
}

// The directory `dir`, below the mount point `point`, and each directory
// above it up to the mount point, innermost first.
[[nodiscard]] std::vector<std::string> upTo(const std::string& point, std::string dir) {
  std::vector<std::string> paths;
  while (dir.size() > point.size()) {
    paths.push_back(dir);
    dir.erase(dir.rfind('/'));
  }
  paths.push_back(point);
  return paths;
}

// How many levels a cgroup namespace hides above its root, where the root of
// the mount `root` reads "/.." for each of them; 0 for any other root.
[[nodiscard]] std::size_t hiddenLevels(std::string_view root) {
  std::vector<std::string_view> parts = split(root, '/');
  if (parts.size() < 2 || !parts.front().empty()) {
    return 0;
  }
  parts.erase(parts.begin());
  const bool ups =
      std::all_of(parts.begin(), parts.end(), [](std::string_view part) { return part == ".."; });
  return ups ? parts.size() : 0;
}

// The cgroup of this process where cgroupDirectories() cannot place it: in
// the hierarchy it would take (v1 first), under a mount from above the
// cgroup namespace's root, the directory `levels` below the mount point,
// then the path of /proc/self/cgroup, whose cgroup.procs lists the process.
// std::nullopt with `unreadable` saying why where there is none.
[[nodiscard]] std::optional<CgroupDirectories> searchOwnCgroup(
    std::string_view cgroups, std::string_view mounts, const FileReader& read,
    const DirectoryQueries& queries, std::optional<UnreadableLimit>& unreadable) {
  for (const bool v1 : {true, false}) {
    const std::optional<std::string_view> path = findCgroup(cgroups, v1);
    const std::optional<Mount> mount = path ? findMount(mounts, v1) : std::nullopt;
    if (!mount || path->empty() || path->front() != '/') {
      continue;
    }
    const std::string point = mount->point == "/" ? std::string() : mount->point;
    const auto outside = [&](const std::string& how) {
      unreadable = UnreadableLimit{
          "/proc/self/cgroup", 0,
          "this process's memory cgroup " + std::string(*path) + how + mount->point};
      return std::nullopt;
    };
    std::vector<std::string_view> parts = split(*path, '/');
    const std::size_t levels = hiddenLevels(mount->root);
    if (levels == 0 || contains(parts, "..") || !queries.subdirectories) {
      return outside(" lies outside the hierarchy mounted at ");
    }
    std::vector<std::string> level{point};
    std::size_t visited = 0;
    for (std::size_t depth = 0; depth < levels; ++depth) {
      std::vector<std::string> next;
      for (const std::string& dir : level) {
        const std::optional<std::vector<std::string>> names =
            queries.subdirectories(dir.empty() ? std::string("/") : dir);
        for (const std::string& name : names.value_or(std::vector<std::string>{})) {
          if (++visited > kCgroupSearchBound) {
            return outside(" is not found among the first " + std::to_string(kCgroupSearchBound) +
                           " cgroups below ");
          }
          std::string below = dir;
          below += '/';
          below += name;
          next.push_back(std::move(below));
        }
      }
      level = std::move(next);
    }
    const std::string below = *path == "/" ? std::string() : std::string(*path);
    for (const std::string& candidate : level) {
      const FileText procs = read(candidate + below + "/cgroup.procs");
      if (procs.error == 0 && listsProcess(procs.text, queries.pid)) {
        return CgroupDirectories{v1 ? CgroupVersion::v1 : CgroupVersion::v2,
                                 upTo(point.empty() ? std::string("/") : point, candidate + below)};
      }
    }
    return outside(" is not found below the cgroup namespace's root in the hierarchy mounted at ");
  }
  return std::nullopt;
}

}  // namespace

namespace detail {

std::optional<std::string> requiredText(const FileReader& read, const std::string& path,
                                        std::optional<UnreadableLimit>& unreadable) {
  FileText file = read(path);
  if (file.error != 0) {
    unreadable = UnreadableLimit{path, file.error};
    return std::nullopt;
  }
  return std::move(file.text);
}

}  // namespace detail

using detail::requiredText;

StatedLimit parseCgroupLimit(std::string_view text) noexcept {
  constexpr StatedLimit kNone{StatedLimit::Kind::none, 0};
  if (text == "max\n") {
    return kNone;
  }
  const std::string_view digits = text.substr(0, text.empty() ? 0 : text.size() - 1);
  if (!wholeLines(text) || digits.empty() ||
      digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return StatedLimit{StatedLimit::Kind::malformed, 0};
  }
  // Digits alone: past 64 bits, as from 2^62, no machine's size.
  const std::optional<std::uint64_t> value = parseDecimal(digits);
  const std::optional<std::uint64_t> bytes = value ? limited(*value) : std::nullopt;
  return bytes ? StatedLimit{StatedLimit::Kind::bytes, *bytes} : kNone;
}

std::optional<std::uint64_t> statValue(std::string_view text, std::string_view key) noexcept {
  std::optional<std::uint64_t> value;
  forEachLine(text, [&](std::string_view line) {
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ' ') {
      return false;
    }
    value = parseDecimal(line.substr(key.size() + 1));
    return true;
  });
  return value;
}

std::optional<std::uint64_t> meminfoAvailable(std::string_view text) noexcept {
  // "Key:", spaces, decimal digits, " kB".
  const auto kibibytes = [text](std::string_view key) -> std::optional<std::uint64_t> {
    std::optional<std::uint64_t> value;
    forEachLine(text, [&](std::string_view line) {
      if (line.substr(0, key.size()) != key) {
        return false;
      }
      line.remove_prefix(key.size());
      const std::size_t digits = line.find_first_not_of(' ');
      if (digits == 0 || digits == std::string_view::npos) {
        return true;
      }
      line.remove_prefix(digits);
      constexpr std::string_view kUnit = " kB";
      if (line.size() < kUnit.size() || line.substr(line.size() - kUnit.size()) != kUnit) {
        return true;
      }
      line.remove_suffix(kUnit.size());
      value = parseDecimal(line);
      return true;
    });
    return value;
  };
  const std::optional<std::uint64_t> available = kibibytes("MemAvailable:");
  const std::optional<std::uint64_t> swapFree = kibibytes("SwapFree:");
  if (!wholeLines(text) || !available || !swapFree) {
    return std::nullopt;
  }
  const std::uint64_t swap = *swapFree;
  constexpr std::uint64_t kKiB = 1024;
  if (*available > kUnlimitedFloor / kKiB || swap > kUnlimitedFloor / kKiB) {
    return std::nullopt;
  }
  return limited((*available + swap) * kKiB);
}

std::optional<CgroupDirectories> cgroupDirectories(std::string_view cgroups,
                                                   std::string_view mounts) {
  for (const bool v1 : {true, false}) {
    const std::optional<std::string_view> path = findCgroup(cgroups, v1);
    const std::optional<Mount> mount = path ? findMount(mounts, v1) : std::nullopt;
    if (!mount || path->empty() || path->front() != '/') {
      continue;
    }
    // The part of the path below the mount's root: the mount shows only
    // that subtree, and a cgroup outside it has no files here.
    std::string_view below = *path;
    if (mount->root != "/") {
      if (below.substr(0, mount->root.size()) != mount->root ||
          (below.size() > mount->root.size() && below[mount->root.size()] != '/')) {
        return std::nullopt;
      }
      below.remove_prefix(mount->root.size());
    }
    std::vector<std::string_view> parts = split(below, '/');
    parts.erase(std::remove(parts.begin(), parts.end(), std::string_view()), parts.end());
    if (contains(parts, "..") || contains(parts, ".")) {
      return std::nullopt;
    }
    CgroupDirectories dirs{v1 ? CgroupVersion::v1 : CgroupVersion::v2, {}};
    for (std::size_t depth = parts.size() + 1; depth-- > 0;) {
      std::string dir = mount->point == "/" ? std::string() : mount->point;
      for (std::size_t k = 0; k < depth; ++k) {
        dir += '/';
        dir += parts[k];
      }
      dirs.paths.push_back(dir.empty() ? std::string("/") : dir);
    }
    return dirs;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> largestUnmappedSpan(std::string_view maps,
                                                 std::uint64_t top) noexcept {
  std::uint64_t cursor = 0;  // the end of the last mapping: where the next stretch starts
  std::uint64_t longest = 0;
  bool any = false;
  bool wellFormed = true;
  forEachLine(maps, [&](std::string_view line) {
    const std::size_t dash = line.find('-');
    const std::size_t space = line.find(' ');
    const std::optional<std::uint64_t> start =
        dash == std::string_view::npos ? std::nullopt : parseHexadecimal(line.substr(0, dash));
    const std::optional<std::uint64_t> end =
        dash == std::string_view::npos || space <= dash
            ? std::nullopt
            : parseHexadecimal(line.substr(dash + 1, space - dash - 1));
    if (!start || !end || *end < *start || *start < cursor) {
      wellFormed = false;
      return true;
    }
    longest = std::max(longest, std::min(*start, top) - std::min(cursor, top));
    cursor = *end;
    any = true;
    return false;
  });
  if (!wellFormed || !any) {
    return std::nullopt;
  }
  return std::max(longest, top - std::min(cursor, top));
}

namespace {

// What one cgroup directory's files say of its limit: a room, no limit, or
// a file that could not be read (then in `unreadable`).
struct DirectoryLimit {
  enum class Kind : std::uint8_t { room, none, unreadable };
  Kind kind;
  CgroupRoom room = {0, 0};
};

DirectoryLimit noLimit() {
  return DirectoryLimit{DirectoryLimit::Kind::none};
}

DirectoryLimit unreadableLimit() {
  return DirectoryLimit{DirectoryLimit::Kind::unreadable};
}

// Sets `unreadable` to the malformed file `path`.
DirectoryLimit malformed(const std::string& path, std::optional<UnreadableLimit>& unreadable) {
  unreadable = UnreadableLimit{path, 0};
  return unreadableLimit();
}

// The room under the limit `limit` of the cgroup `dir`: the limit less the
// usage of `usageFile` that the `reclaimable` line of memory.stat does not
// take back, never below 0.
DirectoryLimit roomUnder(const FileReader& read, const std::string& dir, std::uint64_t limit,
                         const char* usageFile, std::string_view reclaimable,
                         std::optional<UnreadableLimit>& unreadable) {
  const std::string usagePath = inDirectory(dir, usageFile);
  const std::optional<std::string> usage = requiredText(read, usagePath, unreadable);
  if (!usage) {
    return unreadableLimit();
  }
  const std::optional<std::uint64_t> used = parseFileValue(*usage);
  if (!used) {
    return malformed(usagePath, unreadable);
  }
  const std::string statPath = inDirectory(dir, "/memory.stat");
  const std::optional<std::string> stat = requiredText(read, statPath, unreadable);
  if (!stat) {
    return unreadableLimit();
  }
  const std::optional<std::uint64_t> inactive = statValue(*stat, reclaimable);
  if (!wholeLines(*stat) || !inactive) {
    return malformed(statPath, unreadable);
  }
  // The counters are read one after another and may disagree by a little:
  // neither difference goes below zero.
  const std::uint64_t held = *used - std::min(*used, *inactive);
  return DirectoryLimit{DirectoryLimit::Kind::room,
                        CgroupRoom{limit, limit - std::min(limit, held), dir}};
}

// What the limit file `limitPath`, read as `limit`, states, and the room
// under it where it states a limit.
DirectoryLimit statedRoom(const FileReader& read, const std::string& dir,
                          const std::string& limitPath, const FileText& limit, bool v1,
                          std::optional<UnreadableLimit>& unreadable) {
  if (limit.error != 0) {
    unreadable = UnreadableLimit{limitPath, limit.error};
    return unreadableLimit();
  }
  const StatedLimit stated = parseCgroupLimit(limit.text);
  if (stated.kind == StatedLimit::Kind::malformed) {
    return malformed(limitPath, unreadable);
  }
  if (stated.kind == StatedLimit::Kind::none) {
    return noLimit();  // its usage and stat need not be read
  }
  return v1 ? roomUnder(read, dir, stated.bytes, "/memory.usage_in_bytes", "total_inactive_file",
                        unreadable)
            : roomUnder(read, dir, stated.bytes, "/memory.current", "inactive_file", unreadable);
}

// The limit of the v1 memory cgroup `dir`: memory.limit_in_bytes must be
// there.
DirectoryLimit v1Limit(const FileReader& read, const std::string& dir,
                       std::optional<UnreadableLimit>& unreadable) {
  const std::string limitPath = inDirectory(dir, limitFile(CgroupVersion::v1));
  return statedRoom(read, dir, limitPath, read(limitPath), true, unreadable);
}

// The limit of the v2 cgroup `dir`: memory.max, which is missing at the
// hierarchy's root as mounted (`root`) and where the memory controller is
// not enabled (its cgroup.controllers does not name it); elsewhere it must
// be there.
DirectoryLimit v2Limit(const FileReader& read, const std::string& dir, bool root,
                       std::optional<UnreadableLimit>& unreadable) {
  const std::string limitPath = inDirectory(dir, limitFile(CgroupVersion::v2));
  const FileText limit = read(limitPath);
  if (limit.error == ENOENT) {
    if (root) {
      return noLimit();
    }
    const std::string controllersPath = inDirectory(dir, "/cgroup.controllers");
    const std::optional<std::string> controllers = requiredText(read, controllersPath, unreadable);
    if (!controllers) {
      return unreadableLimit();
    }
    if (!wholeLines(*controllers)) {
      return malformed(controllersPath, unreadable);
    }
    std::string_view names = *controllers;
    names.remove_suffix(1);
    if (!contains(split(names, ' '), "memory")) {
      return noLimit();
    }
  }
  return statedRoom(read, dir, limitPath, limit, false, unreadable);
}

// The directories of this process's memory cgroup (the mount table, then
// /proc/self/cgroup, then where needed the search below a namespace's
// root); std::nullopt where no hierarchy is mounted or, with `unreadable`
// set, where a file fails or the cgroup is not found.
std::optional<CgroupDirectories> ownDirectories(const FileReader& read,
                                                const DirectoryQueries& queries,
                                                std::optional<UnreadableLimit>& unreadable) {
  const std::optional<std::string> mounts = requiredText(read, "/proc/self/mountinfo", unreadable);
  if (!mounts) {
    return std::nullopt;
  }
  if (!wholeLines(*mounts)) {
    unreadable = UnreadableLimit{"/proc/self/mountinfo", 0};
    return std::nullopt;
  }
  if (!findMount(*mounts, true) && !findMount(*mounts, false)) {
    return std::nullopt;  // no hierarchy mounted: no cgroup bound can be read
  }
  const std::optional<std::string> cgroups = requiredText(read, "/proc/self/cgroup", unreadable);
  if (!cgroups) {
    return std::nullopt;
  }
  // A mounted hierarchy is listed in /proc/self/cgroup, each line whole.
  const bool listed = (findMount(*mounts, true) && findCgroup(*cgroups, true)) ||
                      (findMount(*mounts, false) && findCgroup(*cgroups, false));
  if (!wholeLines(*cgroups) || !listed) {
    unreadable = UnreadableLimit{"/proc/self/cgroup", 0};
    return std::nullopt;
  }
  // The cgroup exists, and may have a limit: where the mount does not show
  // it, it is looked for, and where it is not found, the limit is unknown
  // rather than none.
  std::optional<CgroupDirectories> found = cgroupDirectories(*cgroups, *mounts);
  return found ? found : searchOwnCgroup(*cgroups, *mounts, read, queries, unreadable);
}

}  // namespace

std::optional<CgroupRoom> leastRoom(const std::vector<CgroupRoom>& rooms) {
  const auto least = std::min_element(
      rooms.begin(), rooms.end(),
      [](const CgroupRoom& a, const CgroupRoom& b) { return a.available < b.available; });
  return least == rooms.end() ? std::nullopt : std::optional<CgroupRoom>(*least);
}

CgroupLimits readCgroupLimits(const FileReader& read, const DirectoryQueries& queries) {
  CgroupLimits found;
  found.directories = ownDirectories(read, queries, found.unreadable);
  if (!found.directories) {
    return found;
  }
  const bool v1 = found.directories->version == CgroupVersion::v1;
  const std::vector<std::string>& dirs = found.directories->paths;
  if (queries.identity) {
    for (const std::string& dir : dirs) {
      FileText identity = queries.identity(dir);
      if (identity.error != 0) {
        found.unreadable = UnreadableLimit{dir, identity.error};
        return found;
      }
      found.identities.push_back(std::move(identity.text));
    }
  }
  found.hasLimit.assign(dirs.size(), false);
  for (std::size_t k = 0; k < dirs.size(); ++k) {
    const DirectoryLimit limit =
        v1 ? v1Limit(read, dirs[k], found.unreadable)
           : v2Limit(read, dirs[k], k + 1 == dirs.size(), found.unreadable);
    // A file that could not be read may state a limit.
    found.hasLimit[k] = limit.kind != DirectoryLimit::Kind::none;
    if (limit.kind == DirectoryLimit::Kind::unreadable) {
      return found;
    }
    if (limit.kind == DirectoryLimit::Kind::room) {
      found.limited.push_back(limit.room);
      found.limited.back().identity =
          found.identities.empty() ? std::string() : cgroupIdentity(found.identities, k);
    }
  }
  return found;
}

std::string cgroupIdentity(const std::vector<std::string>& identities, std::size_t from) {
  std::string identity;
  for (std::size_t k = identities.size(); k-- > from;) {
    identity += '/';
    identity += identities[k];
  }
  return identity;
}

MemoryLimits withSystemFiles(MemoryLimits limits, const FileReader& read,
                             const DirectoryQueries& queries) {
  CgroupLimits cgroups = readCgroupLimits(read, queries);
  limits.cgroup = leastRoom(cgroups.limited);
  limits.cgroups = std::move(cgroups.limited);
  if (cgroups.directories && !cgroups.directories->paths.empty()) {
    limits.ownCgroup = cgroups.directories->paths.front();
    if (!cgroups.identities.empty()) {
      limits.ownCgroupIdentity = cgroupIdentity(cgroups.identities);
    }
  }
  if (cgroups.unreadable) {
    limits.unreadable = std::move(cgroups.unreadable);
    return limits;
  }
  constexpr const char* kMeminfo = "/proc/meminfo";
  if (const std::optional<std::string> meminfo = requiredText(read, kMeminfo, limits.unreadable)) {
    limits.physical = meminfoAvailable(*meminfo);
    if (!limits.physical) {
      limits.unreadable = UnreadableLimit{kMeminfo, 0};
    }
  }
  return limits;
}

MemoryLimits withJobLimits(MemoryLimits limits, const JobMemoryLimits& job) noexcept {
  if ((job.limitFlags & kJobLimitJobMemory) != 0) {
    limits.jobMemory = limited(job.jobMemoryLimit);
  }
  if ((job.limitFlags & kJobLimitProcessMemory) != 0) {
    limits.processMemory = limited(job.processMemoryLimit);
  }
  return limits;
}

}  // namespace platform
