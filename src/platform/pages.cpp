#include "platform/pages.hpp"

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>

#include <cstdint>

namespace platform {

void* mapLargeBlock(std::size_t bytes) noexcept {
  // The kernel aligns a mapping only to a small page: map one huge page more
  // than asked and give back the unaligned head and the tail beyond the block.
  if (bytes > static_cast<std::size_t>(-1) - kHugePageBytes) {
    return nullptr;
  }
  const std::size_t span = bytes + kHugePageBytes;
  void* const mapped =
      mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {  // NOLINT(performance-no-int-to-ptr): MAP_FAILED is the API's
    return nullptr;
  }
  char* const base = static_cast<char*>(mapped);
  const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(base) % kHugePageBytes;
  const std::size_t head = misalignment == 0 ? 0 : kHugePageBytes - misalignment;
  char* const block = base + head;
  if (head != 0) {
    munmap(base, head);
  }
  munmap(block + bytes, kHugePageBytes - head);
#if defined(MADV_HUGEPAGE)
  // Advice only: a kernel without huge pages, or one that has none free,
  // leaves the block on ordinary pages, which is still correct memory.
  madvise(block, bytes, MADV_HUGEPAGE);
#endif
  return block;
}

void unmapLargeBlock(void* block, std::size_t bytes) noexcept {
  munmap(block, bytes);
}

}  // namespace platform

#else

namespace platform {

// kMapsLargeBlocks is false here: callers use the standard allocator.
void* mapLargeBlock(std::size_t /*bytes*/) noexcept {
  return nullptr;
}
void unmapLargeBlock(void* /*block*/, std::size_t /*bytes*/) noexcept {}

}  // namespace platform

#endif
