#include "memory/list_allocator.hpp"

#include <cerrno>
#include <cstdint>
#include <limits>
#include <new>

#include "platform/pages.hpp"

namespace solver {

namespace {

// Whether this build maps the list's large blocks itself: where huge pages
// are wanted (SOLVER_HUGE_PAGES) and the platform can map blocks
// (platform::kMapsLargeBlocks).
constexpr bool kMapsListBlocks = SOLVER_HUGE_PAGES != 0 && platform::kMapsLargeBlocks;

[[nodiscard]] PageLayout layoutOf(const Grant* grant) noexcept {
  return grant != nullptr ? grant->layout : listPageLayout();
}

}  // namespace

const char* MappingError::what() const noexcept {
  return "the kernel refused to map a block of the list";
}

PageLayout listPageLayout() noexcept {
  return PageLayout{platform::basePageBytes(), platform::hugePageBytes(), kMapsListBlocks};
}

PageLayout smallListLayout() noexcept {
  return PageLayout{platform::basePageBytes(), platform::basePageBytes(), false};
}

bool sameLayout(const Grant* a, const Grant* b) noexcept {
  if (a == b) {
    return true;
  }
  const PageLayout first = layoutOf(a);
  const PageLayout second = layoutOf(b);
  // Blocks from ::operator new are freed alike whatever the page sizes.
  return first.mapsLarge == second.mapsLarge &&
         (!first.mapsLarge || first.hugePage == second.hugePage);
}

namespace detail {

void* allocateListBlock(std::size_t bytes, std::uint64_t held, const Grant* grant) {
  if (grant != nullptr && bytes >= kCheckedListBytes) {
    if (std::optional<Refusal> refusal = refuseGrowth(*grant, held, bytes)) {
      throw ListMemoryError(std::move(*refusal));
    }
  }
  const PageLayout layout = layoutOf(grant);
  if (!isMappedBlock(bytes, layout)) {
    return ::operator new(bytes);
  }
  // Whole huge pages, so that the last one is not left half on ordinary
  // pages; a size past std::size_t cannot be mapped.
  const Bytes mapped = blockFootprint(bytes, layout);
  errno = 0;
  void* block = nullptr;
  if (mapped < std::numeric_limits<std::size_t>::max()) {
    block = platform::mapLargeBlock(static_cast<std::size_t>(static_cast<std::uint64_t>(mapped)));
  }
  if (block == nullptr) {
    if (errno != 0 && errno != ENOMEM) {
      throw MappingError(errno);
    }
    throw std::bad_alloc();
  }
  return block;
}

void deallocateListBlock(void* block, std::size_t bytes, const Grant* grant) noexcept {
  const PageLayout layout = layoutOf(grant);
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
