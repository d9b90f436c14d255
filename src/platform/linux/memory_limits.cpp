#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/files.hpp"
#include "platform/memory_limits.hpp"
#include "platform/memory_limits_detail.hpp"

// What Linux states of a process's memory beside its resource limits: the
// memory cgroup's files and /proc/meminfo, and for a 32-bit process the
// free stretches of its address space.
namespace platform {

namespace {

// The identity of the directory at `path` ("DEV:INODE"): every mount of one
// cgroup hierarchy shows a cgroup's directory with the same numbers.
[[nodiscard]] FileText directoryIdentity(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    return FileText{{}, errno};
  }
  return FileText{std::to_string(status.st_dev) + ':' + std::to_string(status.st_ino), 0};
}

// The names of the subdirectories of the directory at `path`, links not
// followed; std::nullopt where it cannot be listed.
[[nodiscard]] std::optional<std::vector<std::string>> subdirectories(const std::string& path) {
  const int descriptor = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  DIR* const listing = descriptor < 0 ? nullptr : fdopendir(descriptor);
  if (listing == nullptr) {
    if (descriptor >= 0) {
      close(descriptor);
    }
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (const dirent* const entry = readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (entry->d_type == DT_DIR && name != "." && name != "..") {
      names.emplace_back(name);
    }
  }
  closedir(listing);
  return names;
}

// The whole text of a system file (platform/files.hpp).
[[nodiscard]] FileText readSystemFile(const std::string& path) {
  return readFile(path);
}

}  // namespace

MemoryLimits detail::withKernelLimits(MemoryLimits limits) {
  limits = withSystemFiles(std::move(limits), readSystemFile,
                           DirectoryQueries{directoryIdentity, subdirectories, getpid()});
  // The mappings of a 32-bit process share 4 GiB (or less, as its kernel
  // gives it), so a large block can fail to fit long before any limit binds.
  if constexpr (sizeof(void*) < sizeof(std::uint64_t)) {
    if (!limits.unreadable) {
      constexpr const char* kMaps = "/proc/self/maps";
      if (const std::optional<std::string> maps =
              requiredText(readSystemFile, kMaps, limits.unreadable)) {
        limits.addressSpan = largestUnmappedSpan(*maps, std::uint64_t{UINTPTR_MAX} + 1);
        if (!limits.addressSpan) {
          limits.unreadable = UnreadableLimit{kMaps, 0};
        }
      }
    }
  }
  return limits;
}

}  // namespace platform
