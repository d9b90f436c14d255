#include "list_allocator.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <iostream>
#include <limits>
#include <new>

#include "platform/directory_locks.hpp"
#include "platform/memory_limits.hpp"
#include "platform/pages.hpp"

namespace solver {

namespace {

// Whether this build maps the list's large blocks itself: where huge pages
// are wanted (SOLVER_HUGE_PAGES) and the platform can map blocks
// (platform::kMapsLargeBlocks).
constexpr bool kMapsListBlocks = SOLVER_HUGE_PAGES != 0 && platform::kMapsLargeBlocks;

// The bytes of every list block now allocated, so that a growth is checked
// with the block that it replaces still counted: the two are held together
// until the elements have moved.
std::atomic<std::uint64_t> heldBytes{0};

// A range of populated pages that the reservation holds.
struct Chunk {
  char* start;
  std::size_t bytes;
};

// The most ranges the reservation keeps apart: one to start with, and one
// for each block that hands pages back to it, a few dozen growths in all.
// A range that finds no slot is given back to the kernel, which costs only
// faults later.
constexpr std::size_t kMaxChunks = 128;

// The reservation of the construction in progress and the newest mapped
// block, whose untouched tail takes the pages of the block it replaces. The
// list is built on the process's one thread, the only one that allocates
// its blocks.
//
// Pages leave the reservation by being moved, which leaves their old range
// unmapped, and any later mapping may land there; so only the ranges in
// `chunks` are ever moved from or unmapped, never a range where pages were.
struct Reservation {
  std::array<Chunk, kMaxChunks> chunks{};
  std::size_t count = 0;  // the chunks in use, the newest last
  std::size_t available = 0;
  char* newest = nullptr;
  std::size_t newestFootprint = 0;
  std::size_t newestBacked = 0;
};
Reservation reservation;
bool reserving = false;

// Moves `bytes` of the reservation's pages to `to` onwards, the newest
// chunk first, and returns how many moved.
std::size_t drawPages(char* to, std::size_t bytes) noexcept {
  std::size_t moved = 0;
  while (moved < bytes && reservation.count > 0) {
    Chunk& chunk = reservation.chunks[reservation.count - 1];
    const std::size_t take = std::min(chunk.bytes, bytes - moved);
    if (!platform::movePages(chunk.start + chunk.bytes - take, take, to + moved)) {
      break;
    }
    chunk.bytes -= take;
    reservation.available -= take;
    moved += take;
    if (chunk.bytes == 0) {
      --reservation.count;
    }
  }
  return moved;
}

// Gives a freed mapped block's pages on: under the newest block's tail, then
// back into the reservation, where they stay in place as a chunk of it.
// Returns the bytes at the block's end that are still its own to unmap.
std::size_t handPagesOn(char* block, std::size_t footprint) noexcept {
  std::size_t offset = 0;
  if (reservation.newest != nullptr) {
    const Handback handback =
        handBack(footprint, reservation.newestFootprint, reservation.newestBacked);
    const auto intoTail = static_cast<std::size_t>(handback.intoTail);
    if (intoTail != 0 &&
        platform::movePages(block, intoTail, reservation.newest + reservation.newestBacked)) {
      reservation.newestBacked += intoTail;
      offset = intoTail;
    }
  }
  if (offset < footprint && reservation.count < kMaxChunks) {
    reservation.chunks[reservation.count++] = Chunk{block + offset, footprint - offset};
    reservation.available += footprint - offset;
    return 0;
  }
  return footprint - offset;
}

}  // namespace

PageLayout listPageLayout() noexcept {
  return PageLayout{platform::basePageBytes(), platform::hugePageBytes(), kMapsListBlocks};
}

namespace detail {

void* allocateListBlock(std::size_t bytes) {
  const PageLayout layout = listPageLayout();
  const std::uint64_t held = heldBytes.load(std::memory_order_relaxed);
  if (bytes >= kCheckedListBytes) {
    requireGrowthRoom(held, bytes, layout);
  }
  void* block = nullptr;
  if (isMappedBlock(bytes, layout)) {
    // Whole huge pages, so that the last one is not left half on ordinary
    // pages; a size past std::size_t (or saturated) cannot be mapped.
    const std::uint64_t mapped = blockFootprint(bytes, layout);
    block = mapped < std::numeric_limits<std::size_t>::max()
                ? platform::mapLargeBlock(static_cast<std::size_t>(mapped))
                : nullptr;
    if (block == nullptr) {
      throw std::bad_alloc();
    }
    if (reserving) {
      // The front that the container writes at once, the copy and the
      // appended element, gets the reservation's pages; the tail gets the
      // old block's when it is freed.
      const auto front = static_cast<std::size_t>(frontOfNewBlock(held, bytes, layout));
      reservation.newest = static_cast<char*>(block);
      reservation.newestFootprint = static_cast<std::size_t>(mapped);
      reservation.newestBacked = drawPages(static_cast<char*>(block), front);
    }
  } else {
    block = ::operator new(bytes);
  }
  heldBytes.fetch_add(bytes, std::memory_order_relaxed);
  return block;
}

void deallocateListBlock(void* block, std::size_t bytes) noexcept {
  heldBytes.fetch_sub(bytes, std::memory_order_relaxed);
  const PageLayout layout = listPageLayout();
  if (isMappedBlock(bytes, layout)) {
    // The whole mapping that allocateListBlock() made for this size, less
    // what goes on to the newest block or the reservation.
    auto* const start = static_cast<char*>(block);
    const auto footprint = static_cast<std::size_t>(blockFootprint(bytes, layout));
    std::size_t own = footprint;
    if (start == reservation.newest) {
      reservation.newest = nullptr;
    } else if (reserving) {
      own = handPagesOn(start, footprint);
    }
    if (own != 0) {
      platform::unmapLargeBlock(start + (footprint - own), own);
    }
  } else {
    ::operator delete(block);
  }
}

void prepareListBlocks(std::uint64_t count, std::uint64_t capacity, std::uint64_t elementBytes,
                       Growth growth) {
  const PageLayout layout = listPageLayout();
  if (!platform::kMovesPages || !layout.mapsLarge || reserving) {
    static_cast<void>(
        requireConstructionRoom(count, capacity, elementBytes, growth, layout, false));
    return;
  }
  // Runs that share a limit read their rooms, judge and populate one at a
  // time, so that each sees what the others took.
  const platform::DirectoryLocks locks =
      platform::DirectoryLocks::take(platform::memoryLockDirectories(), kMemoryLockPatience);
  if (locks.timedOut()) {
    std::cerr << "solver: another run has held the memory lock for "
              << kMemoryLockPatience.count() / 1000 << " s; going on without it\n";
  }
  ConstructionPlan plan{};
  try {
    plan = requireConstructionRoom(count, capacity, elementBytes, growth, layout, true);
  } catch (const ListMemoryError& error) {
    // The reservation's mapping counts against an address-space or
    // data-segment limit, and a 32-bit address space, while it lasts. Where
    // that alone does not fit, the list is built without one: running out of
    // addresses makes the kernel refuse a mapping, it never kills the
    // process, so taking turns gains nothing.
    const Charge charge = chargeOf(error.refusal().room.source);
    if (charge != Charge::addressSpace && charge != Charge::mappedSpan) {
      throw;
    }
    static_cast<void>(
        requireConstructionRoom(count, capacity, elementBytes, growth, layout, false));
    return;
  }
  if (plan.reservation == 0) {
    return;
  }
  if (plan.reservation >= std::numeric_limits<std::size_t>::max()) {
    throw std::bad_alloc();
  }
  const auto bytes = static_cast<std::size_t>(plan.reservation);
  void* const start = platform::mapLargeBlock(bytes);
  if (start == nullptr) {
    throw std::bad_alloc();
  }
  if (!platform::populatePages(start, bytes)) {
    platform::unmapLargeBlock(start, bytes);
    throw std::bad_alloc();
  }
  reservation = Reservation{};
  reservation.chunks[0] = Chunk{static_cast<char*>(start), bytes};
  reservation.count = 1;
  reservation.available = bytes;
  reserving = true;
}

void finishListBlocks(const void* block, std::size_t usedBytes) noexcept {
  if (!reserving) {
    return;
  }
  if (block != nullptr && block == reservation.newest) {
    const auto past = static_cast<std::size_t>(
        pagesPastTheEnd(usedBytes, reservation.newestFootprint, listPageLayout()));
    if (past != 0) {
      platform::releasePages(reservation.newest + (reservation.newestFootprint - past), past);
    }
  }
  dropListReservation();
}

void dropListReservation() noexcept {
  if (!reserving) {
    return;
  }
  for (std::size_t k = 0; k < reservation.count; ++k) {
    platform::unmapLargeBlock(reservation.chunks[k].start, reservation.chunks[k].bytes);
  }
  reservation = Reservation{};
  reserving = false;
}

std::uint64_t reservationLeft() noexcept {
  return reserving ? reservation.available : 0;
}

}  // namespace detail
}  // namespace solver
