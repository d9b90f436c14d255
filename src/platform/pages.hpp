#ifndef SOLVER_PLATFORM_PAGES_HPP
#define SOLVER_PLATFORM_PAGES_HPP

#include <cstddef>

/// Large blocks of memory straight from the kernel, backed by transparent
/// huge pages where the kernel offers them. A huge page replaces 512 faults
/// of 4 KiB pages with one, which is most of the cost of filling a fresh
/// block of tens of megabytes.
///
/// Where the platform has anonymous mappings but no madvise(MADV_HUGEPAGE),
/// blocks are still mapped, aligned, on ordinary pages. Where it has neither,
/// kMapsLargeBlocks is false and nothing here may be called.
namespace platform {

/// The size and alignment of a transparent huge page on x86-64 and on the
/// usual 4 KiB-page configurations of other 64-bit Linux targets: 2 MiB.
inline constexpr std::size_t kHugePageBytes = std::size_t{2} * 1024 * 1024;

/// Whether mapLargeBlock() is available on this platform.
#if defined(__unix__) || defined(__APPLE__)
inline constexpr bool kMapsLargeBlocks = true;
#else
inline constexpr bool kMapsLargeBlocks = false;
#endif

/// Returns `bytes` rounded up to a whole number of huge pages, or 0 when that
/// does not fit in std::size_t.
[[nodiscard]] constexpr std::size_t roundUpToHugePages(std::size_t bytes) noexcept {
  const std::size_t rest = bytes % kHugePageBytes;
  if (rest == 0) {
    return bytes;
  }
  const std::size_t pad = kHugePageBytes - rest;
  return bytes > static_cast<std::size_t>(-1) - pad ? 0 : bytes + pad;
}

/// Maps `bytes` (a non-zero multiple of kHugePageBytes) of zeroed, private,
/// anonymous memory at a kHugePageBytes-aligned address and asks the kernel
/// to back it with huge pages. Returns nullptr when the kernel refuses the
/// mapping. Whether huge pages are actually used is the kernel's choice (its
/// transparent_hugepage mode, a process that opted out, free huge pages); the
/// block is valid memory either way.
[[nodiscard]] void* mapLargeBlock(std::size_t bytes) noexcept;

/// Returns a block from mapLargeBlock(bytes) to the kernel at once.
void unmapLargeBlock(void* block, std::size_t bytes) noexcept;

}  // namespace platform

#endif  // SOLVER_PLATFORM_PAGES_HPP
