#include "list_allocator.hpp"

#include <cerrno>
#include <cstdint>
#include <limits>
#include <new>

#include "memory/construction.hpp"
#include "platform/pages.hpp"

namespace solver {

namespace {

// Whether this build maps the list's large blocks itself: where huge pages
// are wanted (SOLVER_HUGE_PAGES) and the platform can map blocks
// (platform::kMapsLargeBlocks).
constexpr bool kMapsListBlocks = SOLVER_HUGE_PAGES != 0 && platform::kMapsLargeBlocks;

}  // namespace

const char* MappingError::what() const noexcept {
  return "the kernel refused to map a block of the list";
}

PageLayout listPageLayout() noexcept {
  return PageLayout{platform::basePageBytes(), platform::hugePageBytes(), kMapsListBlocks};
}

namespace detail {

void* allocateListBlock(std::size_t bytes, std::uint64_t held, const Grant* grant) {
  const PageLayout layout = listPageLayout();
  if (bytes >= kCheckedListBytes) {
    requireGrowthRoom(grant, held, bytes, layout);
  }
  void* block = nullptr;
  if (isMappedBlock(bytes, layout)) {
    // Whole huge pages, so that the last one is not left half on ordinary
    // pages; a size past std::size_t cannot be mapped.
    const Bytes mapped = blockFootprint(bytes, layout);
    errno = 0;
    if (mapped < std::numeric_limits<std::size_t>::max()) {
      block = platform::mapLargeBlock(static_cast<std::size_t>(static_cast<std::uint64_t>(mapped)));
    }
    if (block == nullptr) {
      if (errno != 0 && errno != ENOMEM) {
        throw MappingError(errno);
      }
      throw std::bad_alloc();
    }
  } else {
    block = ::operator new(bytes);
  }
  return block;
}

void deallocateListBlock(void* block, std::size_t bytes) noexcept {
  const PageLayout layout = listPageLayout();
  if (!isMappedBlock(bytes, layout)) {
    ::operator delete(block);
    return;
  }
  // The whole mapping that allocateListBlock() made for this size.
  // It was mapped, so its size is a std::size_t.
  platform::unmapLargeBlock(
      block, static_cast<std::size_t>(static_cast<std::uint64_t>(blockFootprint(bytes, layout))));
}

}  // namespace detail
}  // namespace solver
