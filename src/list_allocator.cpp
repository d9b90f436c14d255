#include "list_allocator.hpp"

#include <atomic>

#include "platform/pages.hpp"

namespace solver {

namespace {

constexpr bool kMapsLargeBlocks = SOLVER_HUGE_PAGES != 0 && platform::kMapsLargeBlocks;

[[nodiscard]] bool isMapped(std::size_t bytes) noexcept {
  return kMapsLargeBlocks && bytes >= platform::hugePageBytes();
}

// The size of the mapping that serves a large block: whole huge pages, so
// that the last one is not left half on ordinary pages. 0 when that size
// does not fit in std::size_t.
[[nodiscard]] std::size_t mappedBytes(std::size_t bytes) noexcept {
  const std::uint64_t rounded = platform::roundUpTo(bytes, platform::hugePageBytes());
  return rounded > std::numeric_limits<std::size_t>::max() ? 0 : static_cast<std::size_t>(rounded);
}

// The bytes of every list block now allocated, so that a growth is checked
// with the block that it replaces still counted: the two are held together
// until the elements have moved.
std::atomic<std::uint64_t> heldBytes{0};

}  // namespace

bool mapsLargeBlocks() noexcept {
  return kMapsLargeBlocks;
}

std::size_t largeBlockBytes() noexcept {
  return platform::hugePageBytes();
}

PageLayout listPageLayout() noexcept {
  return PageLayout{platform::basePageBytes(), platform::hugePageBytes(), kMapsLargeBlocks};
}

namespace detail {

void* allocateListBlock(std::size_t bytes) {
  if (bytes >= kCheckedListBytes) {
    requireGrowthRoom(heldBytes.load(std::memory_order_relaxed), bytes, listPageLayout());
  }
  void* block = nullptr;
  if (isMapped(bytes)) {
    const std::size_t mapped = mappedBytes(bytes);
    block = mapped == 0 ? nullptr : platform::mapLargeBlock(mapped);
    if (block == nullptr) {
      throw std::bad_alloc();
    }
  } else {
    block = ::operator new(bytes);
  }
  heldBytes.fetch_add(bytes, std::memory_order_relaxed);
  return block;
}

void deallocateListBlock(void* block, std::size_t bytes) noexcept {
  heldBytes.fetch_sub(bytes, std::memory_order_relaxed);
  if (isMapped(bytes)) {
    platform::unmapLargeBlock(block, mappedBytes(bytes));
  } else {
    ::operator delete(block);
  }
}

}  // namespace detail
}  // namespace solver
