#ifndef SOLVER_PLATFORM_MEMORY_LIMITS_DETAIL_HPP
#define SOLVER_PLATFORM_MEMORY_LIMITS_DETAIL_HPP

#include <cstdint>
#include <optional>
#include <string>

#include "platform/memory_limits.hpp"

/// What the readers of the limits of each operating system share with the
/// portable part of platform/memory_limits.hpp: one source per system
/// (linux/memory_limits.cpp, posix/memory_limits_sysconf.cpp,
/// posix/memory_limits.cpp, windows/memory_limits.cpp) builds
/// on these.
namespace platform::detail {

/// No machine has 2^62 bytes; v1 states "no limit" as the largest page
/// multiple below 2^63, and other unlimited values are larger still.
inline constexpr std::uint64_t kUnlimitedFloor = std::uint64_t{1} << 62;

/// Returns `bytes` as a limit, or std::nullopt for 2^62 bytes and more,
/// which is no limit.
[[nodiscard]] std::optional<std::uint64_t> limited(std::uint64_t bytes) noexcept;

/// Reads one file that must be read through `read`: its text, or
/// std::nullopt with `unreadable` set to why not.
[[nodiscard]] std::optional<std::string> requiredText(const FileReader& read,
                                                      const std::string& path,
                                                      std::optional<UnreadableLimit>& unreadable);

/// Returns `limits` with what the kernel of a POSIX system states beside
/// the resource limits: on Linux the system files (withSystemFiles()) and,
/// for a 32-bit process, its longest unmapped stretch; elsewhere the free
/// memory that sysconf() states.
[[nodiscard]] MemoryLimits withKernelLimits(MemoryLimits limits);

}  // namespace platform::detail

#endif  // SOLVER_PLATFORM_MEMORY_LIMITS_DETAIL_HPP
