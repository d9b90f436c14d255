#include <unistd.h>

#include <cstdint>
#include <optional>

#include "platform/memory_limits.hpp"
#include "platform/memory_limits_detail.hpp"
#include "platform/pages.hpp"

// What a POSIX system other than Linux states beside the resource limits:
// the free memory, by sysconf() where it says.
namespace platform {

namespace {

using detail::kUnlimitedFloor;

[[nodiscard]] std::optional<std::uint64_t> availableMemory() {
#if defined(_SC_AVPHYS_PAGES)
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  const std::uint64_t pageBytes = basePageBytes();
  if (pages <= 0 || static_cast<std::uint64_t>(pages) > kUnlimitedFloor / pageBytes) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(pages) * pageBytes;
#else
  return std::nullopt;
#endif
}

}  // namespace

MemoryLimits detail::withKernelLimits(MemoryLimits limits) {
  limits.physical = availableMemory();
  return limits;
}

}  // namespace platform
