#ifndef SOLVER_PLATFORM_PAGES_HPP
#define SOLVER_PLATFORM_PAGES_HPP

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

/// Large blocks of memory straight from the kernel, backed by transparent
/// huge pages where the kernel offers them: one fault for hundreds of base
/// pages, most of the cost of filling a fresh block of tens of megabytes.
/// The size of a huge page is the system's: 2 MiB on x86-64 and on 4 KiB-page
/// configurations of other targets, 32 MiB with 16 KiB base pages and 512 MiB
/// with 64 KiB base pages on arm64. It is read once per process from
/// /sys/kernel/mm/transparent_hugepage/hpage_pmd_size, and is 2 MiB where that
/// file cannot be read or says something that is no huge-page size.
///
/// Where the platform has anonymous mappings but no madvise(MADV_HUGEPAGE),
/// blocks are still mapped, aligned, on ordinary pages. Where it has neither,
/// kMapsLargeBlocks is false and mapLargeBlock() may not be called.
namespace platform {

/// The huge-page size where the system does not state one: 2 MiB.
inline constexpr std::size_t kDefaultHugePageBytes = std::size_t{2} * 1024 * 1024;

/// The largest huge-page size taken from the system: 1 GiB. A larger value
/// is no transparent huge page of any platform.
inline constexpr std::size_t kMaxHugePageBytes = std::size_t{1} << 30;

/// The file in which Linux states the size of a transparent huge page.
inline constexpr const char* kHugePageSizeFile =
    "/sys/kernel/mm/transparent_hugepage/hpage_pmd_size";

/// Whether mapLargeBlock() is available on this platform: where the build
/// chose the source of anonymous mappings (SOLVER_MAPS_LARGE_BLOCKS, set by
/// CMake with that choice).
inline constexpr bool kMapsLargeBlocks = SOLVER_MAPS_LARGE_BLOCKS != 0;

/// Returns the huge-page size stated by the text of hpage_pmd_size, read as
/// parseFileValue() reads a file of one number: a power of two from `basePageBytes` up
/// to kMaxHugePageBytes. Anything else (empty, signed, with other
/// characters, not a power of two, out of that range) gives std::nullopt.
/// Ex. parseHugePageSize("2097152\n", 4096) == 2097152.
[[nodiscard]] std::optional<std::size_t> parseHugePageSize(std::string_view text,
                                                           std::size_t basePageBytes) noexcept;

/// Returns the huge-page size stated by the file at `path`, or
/// kDefaultHugePageBytes when it cannot be read, holds 32 bytes or more (far
/// more than any size's text: a longer text is rejected whole, never read in
/// part) or parseHugePageSize() rejects what it says.
[[nodiscard]] std::size_t hugePageBytesAt(const char* path, std::size_t basePageBytes) noexcept;

/// The size of a base page of this process: sysconf(_SC_PAGESIZE), or 4 KiB
/// where the system does not say. Read on first use and kept.
[[nodiscard]] std::size_t basePageBytes() noexcept;

/// The size and alignment of a transparent huge page on this system:
/// hugePageBytesAt(kHugePageSizeFile, basePageBytes()), read on first use
/// and kept for the life of the process.
[[nodiscard]] std::size_t hugePageBytes() noexcept;

/// A range of a mapping: `bytes` bytes from `offset`.
struct Span {
  std::size_t offset;
  std::size_t bytes;
};

/// How a mapping of `bytes` + `alignment` bytes is cut down to an aligned
/// block of `bytes`: the block's offset, and the unaligned head before it
/// and the tail after it, both to be given back. Together the three cover
/// the mapping exactly.
struct AlignedCut {
  std::size_t blockOffset;
  Span head;
  Span tail;
};

/// Returns the cut of a mapping of `bytes` + `alignment` bytes at `base`
/// (`alignment` a power of two, `base` a multiple of the base page, the sum
/// within std::size_t): the block starts at the first `alignment`-aligned
/// address at or after `base`; the head is everything before it (empty when
/// `base` is aligned), the tail the rest of the extra `alignment` bytes.
/// Ex. cutToAlignment(0x1ff000, 8, 0x200000) ==
/// {0x1000, {0, 0x1000}, {0x1008, 0x1ff000}}.
[[nodiscard]] constexpr AlignedCut cutToAlignment(std::uintptr_t base, std::size_t bytes,
                                                  std::size_t alignment) noexcept {
  const std::size_t misalignment = base & (alignment - 1);
  const std::size_t head = misalignment == 0 ? 0 : alignment - misalignment;
  return AlignedCut{head, Span{0, head}, Span{head + bytes, alignment - head}};
}

/// The system calls behind a large block, so that their sequence can be
/// followed on any mapping, a misaligned one included.
struct MappingCalls {
  /// Maps `bytes` of zeroed, private, anonymous, writable memory anywhere;
  /// nullptr when the kernel refuses.
  void* (*map)(std::size_t bytes) noexcept;
  /// Unmaps [at, at + bytes).
  void (*unmap)(void* at, std::size_t bytes) noexcept;
  /// Asks for transparent huge pages on [at, at + bytes); advice only.
  void (*adviseHugePages)(void* at, std::size_t bytes) noexcept;
};

/// The calls of this system (mmap, munmap, madvise(MADV_HUGEPAGE)); where the
/// platform has no anonymous mappings, calls whose map always refuses.
[[nodiscard]] const MappingCalls& systemMappingCalls() noexcept;

/// Returns `bytes` (a non-zero multiple of `alignment`, a power of two) of a
/// mapping made by `calls`, at an `alignment`-aligned address: one mapping of
/// `bytes` + `alignment`, then the head before the aligned start and the tail
/// past the block unmapped, then huge pages asked for on the block itself
/// (from its aligned start). nullptr when the mapping is refused or the size
/// passes std::size_t.
[[nodiscard]] void* mapAligned(const MappingCalls& calls, std::size_t bytes,
                               std::size_t alignment) noexcept;

/// Maps `bytes` (a non-zero multiple of hugePageBytes()) of zeroed, private,
/// anonymous memory at a hugePageBytes()-aligned address and asks the kernel
/// to back it with huge pages. Returns nullptr when the kernel refuses the
/// mapping. Whether huge pages are actually used is the kernel's choice (its
/// transparent_hugepage mode, a process that opted out, free huge pages); the
/// block is valid memory either way. Where the mapping is refused, errno is
/// the kernel's reason (ENOMEM for a lack of memory or addresses).
[[nodiscard]] void* mapLargeBlock(std::size_t bytes) noexcept;

/// Returns a block from mapLargeBlock(bytes) to the kernel at once.
void unmapLargeBlock(void* block, std::size_t bytes) noexcept;

}  // namespace platform

#endif  // SOLVER_PLATFORM_PAGES_HPP
