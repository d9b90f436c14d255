#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/memory_limits.hpp"
#include "platform/memory_limits_detail.hpp"

// What Linux states of a process's memory beside its resource limits: the
// memory cgroup's files and /proc/meminfo, and for a 32-bit process the
// free stretches of its address space.
namespace platform {

namespace {

// The whole text of the file at `path`, read with the system's calls so
// that the errno of a failure is kept; an interrupted read is resumed.
[[nodiscard]] FileText readSystemFile(const std::string& path) {
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    return FileText{{}, errno};
  }
  // The system's files are a few KiB: one read takes each whole, and the
  // next meets its end. Each read fills a buffer on the stack, which is not
  // cleared first, and only the bytes it got are copied into the text.
  constexpr std::size_t kChunk = 16384;
  std::array<char, kChunk> chunk;
  FileText file{{}, 0};
  for (;;) {
    const ssize_t got = ::read(descriptor, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      file = FileText{{}, errno};
      break;
    }
    if (got == 0) {
      break;
    }
    file.text.append(chunk.data(), static_cast<std::size_t>(got));
  }
  close(descriptor);
  return file;
}

}  // namespace

MemoryLimits detail::withKernelLimits(MemoryLimits limits) {
  limits = withSystemFiles(std::move(limits), readSystemFile);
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
