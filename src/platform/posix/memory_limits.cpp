#include <sys/resource.h>
#include <unistd.h>

#include <utility>

#include "platform/memory_limits.hpp"
#include "platform/memory_limits_detail.hpp"

// The limits of a POSIX system: its resource limits here, and what its
// kernel states beside them in a source of the system's own.
namespace platform {

namespace {

// The soft limit, the one the kernel enforces; the hard one only caps how
// far the process may raise it.
[[nodiscard]] std::optional<std::uint64_t> resourceLimit(int resource) noexcept {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::nullopt;
  }
  return detail::limited(static_cast<std::uint64_t>(limit.rlim_cur));
}

}  // namespace

MemoryLimits readMemoryLimits() {
  MemoryLimits limits;
  limits.addressSpace = resourceLimit(RLIMIT_AS);
  limits.dataSegment = resourceLimit(RLIMIT_DATA);
  return detail::withKernelLimits(std::move(limits));
}

std::uint64_t possibleProcessors() noexcept {
  // Read once: the C library reads it from /sys on each call.
  static const std::uint64_t processors = [] {
    const long count = sysconf(_SC_NPROCESSORS_CONF);
    return count > 0 ? static_cast<std::uint64_t>(count) : std::uint64_t{1};
  }();
  return processors;
}

}  // namespace platform
