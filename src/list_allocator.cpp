#include "list_allocator.hpp"

#include <atomic>

#include "platform/pages.hpp"

namespace solver {

static_assert(kLargeBlockBytes == platform::kHugePageBytes);

namespace {

constexpr bool kMapsLargeBlocks = SOLVER_HUGE_PAGES != 0 && platform::kMapsLargeBlocks;

[[nodiscard]] bool isMapped(std::size_t bytes) noexcept {
  return kMapsLargeBlocks && bytes >= kLargeBlockBytes;
}

// The size of the mapping that serves a large block: whole huge pages, so
// that the last one is not left half on ordinary pages. 0 when that size
// does not fit in std::size_t.
[[nodiscard]] std::size_t mappedBytes(std::size_t bytes) noexcept {
  return platform::roundUpToHugePages(bytes);
}

// The bytes of every list block now allocated, so that a growth is checked
// with the block that it replaces still counted: the two are held together
// until the elements have moved.
std::atomic<std::uint64_t> heldBytes{0};

// Throws ListMemoryError when `block` more bytes beside `held` would pass the
// process's bound.
void requireRoom(std::uint64_t held, std::uint64_t block) {
  const std::optional<MemoryBound>& bound = listMemoryBound();
  if (!growthFits(held, block, bound)) {
    throw ListMemoryError(*bound);
  }
}

}  // namespace

bool mapsLargeBlocks() noexcept {
  return kMapsLargeBlocks;
}

const char* describe(LimitSource source) noexcept {
  switch (source) {
    case LimitSource::cgroup:
      return "memory cgroup";
    case LimitSource::addressSpace:
      return "address-space limit";
    case LimitSource::dataSegment:
      return "data-segment limit";
    case LimitSource::physical:
      return "physical memory and swap";
  }
  return "limit";
}

std::optional<MemoryBound> chooseBound(const platform::MemoryLimits& limits) noexcept {
  std::optional<MemoryBound> bound;
  const auto consider = [&bound](const std::optional<std::uint64_t>& bytes, LimitSource source) {
    if (bytes && (!bound || *bytes < bound->bytes)) {
      bound = MemoryBound{*bytes, source};
    }
  };
  consider(limits.cgroup, LimitSource::cgroup);
  consider(limits.addressSpace, LimitSource::addressSpace);
  consider(limits.dataSegment, LimitSource::dataSegment);
  consider(limits.physical, LimitSource::physical);
  return bound;
}

bool growthFits(std::uint64_t held, std::uint64_t block,
                const std::optional<MemoryBound>& bound) noexcept {
  if (!bound) {
    return true;
  }
  // Take each need from the bound in turn rather than add the needs up,
  // which could wrap.
  std::uint64_t room = bound->bytes;
  for (const std::uint64_t need : {kBoundMarginBytes, held, block}) {
    if (need > room) {
      return false;
    }
    room -= need;
  }
  return true;
}

const std::optional<MemoryBound>& listMemoryBound() {
  static const std::optional<MemoryBound> bound = chooseBound(platform::readMemoryLimits());
  return bound;
}

const char* ListMemoryError::what() const noexcept {
  return "the list would pass the memory bound";
}

void requireListRoom(std::uint64_t count, std::size_t elementBytes) {
  // A size past 64 bits passes every bound; it stands as the largest size.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const bool beyond = elementBytes != 0 && count > kMax / elementBytes;
  const std::uint64_t bytes = beyond ? kMax : count * elementBytes;
  if (bytes < kLargeBlockBytes) {
    return;
  }
  requireRoom(0, bytes);
  if (beyond) {
    throw std::bad_alloc();
  }
}

namespace detail {

void* allocateListBlock(std::size_t bytes) {
  if (bytes >= kLargeBlockBytes) {
    requireRoom(heldBytes.load(std::memory_order_relaxed), bytes);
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
