#include "list_allocator.hpp"

#include "platform/pages.hpp"

namespace solver {

static_assert(kLargeBlockBytes == platform::kHugePageBytes);

namespace {

// The size of the mapping that serves a large block: whole huge pages, so
// that the last one is not left half on ordinary pages. 0 when that size
// does not fit in std::size_t.
[[nodiscard]] std::size_t mappedBytes(std::size_t bytes) noexcept {
  return platform::roundUpToHugePages(bytes);
}

constexpr bool kMapsLargeBlocks = SOLVER_HUGE_PAGES != 0 && platform::kMapsLargeBlocks;

[[nodiscard]] bool isMapped(std::size_t bytes) noexcept {
  return kMapsLargeBlocks && bytes >= kLargeBlockBytes;
}

}  // namespace

bool mapsLargeBlocks() noexcept {
  return kMapsLargeBlocks;
}

namespace detail {

void* allocateListBlock(std::size_t bytes) {
  if (!isMapped(bytes)) {
    return ::operator new(bytes);
  }
  const std::size_t mapped = mappedBytes(bytes);
  void* const block = mapped == 0 ? nullptr : platform::mapLargeBlock(mapped);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return block;
}

void deallocateListBlock(void* block, std::size_t bytes) noexcept {
  if (!isMapped(bytes)) {
    ::operator delete(block);
    return;
  }
  platform::unmapLargeBlock(block, mappedBytes(bytes));
}

}  // namespace detail
}  // namespace solver
