#include "list_allocator.hpp"

#include <algorithm>
#include <array>
#include <atomic>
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

// The bytes of every list block now allocated, so that a growth is checked
// with the block that it replaces still counted: the two are held together
// until the elements have moved.
std::atomic<std::uint64_t> heldBytes{0};

// A range of a mapped block that lies within one of the kernel's mappings,
// as a move of pages must.
struct Piece {
  char* start;
  std::size_t bytes;
};

// The most pieces a block is kept in: its own mapping is cut by each block
// that hands it pages, two pieces more each time, a few dozen growths in
// all. A block that is full moves no more pages in; they are unmapped.
constexpr std::size_t kMaxPieces = 192;

// A mapped block that is allocated: its pieces, in address order, cover its
// footprint, and its first `backed` bytes are written or hold pages handed
// on.
struct MappedBlock {
  char* start = nullptr;
  std::size_t footprint = 0;
  std::size_t backed = 0;
  std::array<Piece, kMaxPieces> pieces{};
  std::size_t count = 0;
};

// The mapped blocks allocated now, the newest last: a growing list holds
// two at once. A block that finds no slot is never handed pages, so it
// stays one mapping and is unmapped whole. The list is built on the
// process's one thread, the only one that allocates its blocks.
constexpr std::size_t kMaxBlocks = 4;
std::array<MappedBlock, kMaxBlocks> blocks;
std::size_t blockCount = 0;

MappedBlock* findBlock(const char* start) noexcept {
  for (std::size_t index = 0; index < blockCount; ++index) {
    if (blocks[index].start == start) {
      return &blocks[index];
    }
  }
  return nullptr;
}

void forgetBlock(const MappedBlock* block) noexcept {
  const auto index = static_cast<std::size_t>(block - blocks.data());
  std::move(blocks.begin() + static_cast<std::ptrdiff_t>(index) + 1,
            blocks.begin() + static_cast<std::ptrdiff_t>(blockCount),
            blocks.begin() + static_cast<std::ptrdiff_t>(index));
  --blockCount;
}

// Moves `bytes` of `piece`'s pages under `to`'s tail, right after what is
// backed, which lies in its last piece. Returns false where that cannot be
// recorded or the kernel refuses the move (then nothing has moved).
bool moveUnderTail(const Piece& piece, std::size_t bytes, MappedBlock& to) noexcept {
  if (to.count + 2 > kMaxPieces) {
    return false;
  }
  char* const at = to.start + to.backed;
  const Piece last = to.pieces[to.count - 1];
  if (!platform::movePages(piece.start, bytes, at)) {
    return false;
  }
  // The move cuts the last piece around the moved range.
  const auto before = static_cast<std::size_t>(at - last.start);
  const std::size_t after = last.bytes - before - bytes;
  --to.count;
  if (before != 0) {
    to.pieces[to.count++] = Piece{last.start, before};
  }
  to.pieces[to.count++] = Piece{at, bytes};
  if (after != 0) {
    to.pieces[to.count++] = Piece{at + bytes, after};
  }
  to.backed += bytes;
  return true;
}

// Gives a freed mapped block's pages on to the newest block, as far as its
// tail reaches, and the rest back to the kernel.
void handPagesOn(const MappedBlock& freed, MappedBlock* newest) noexcept {
  bool moving = platform::kMovesPages && newest != nullptr && newest->count != 0;
  for (std::size_t index = 0; index < freed.count; ++index) {
    const Piece& piece = freed.pieces[index];
    std::size_t moved = 0;
    if (moving) {
      moved = static_cast<std::size_t>(
          handBack(piece.bytes, newest->footprint, newest->backed).intoTail);
      if (moved != 0 && !moveUnderTail(piece, moved, *newest)) {
        moved = 0;
        moving = false;
      }
    }
    if (moved < piece.bytes) {
      platform::unmapLargeBlock(piece.start + moved, piece.bytes - moved);
    }
  }
}

}  // namespace

const char* MappingError::what() const noexcept {
  return "the kernel refused to map a block of the list";
}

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
    errno = 0;
    block = mapped < std::numeric_limits<std::size_t>::max()
                ? platform::mapLargeBlock(static_cast<std::size_t>(mapped))
                : nullptr;
    if (block == nullptr) {
      if (errno != 0 && errno != ENOMEM) {
        throw MappingError(errno);
      }
      throw std::bad_alloc();
    }
    if (blockCount < kMaxBlocks) {
      MappedBlock& record = blocks[blockCount++];
      record.start = static_cast<char*>(block);
      record.footprint = static_cast<std::size_t>(mapped);
      record.backed = static_cast<std::size_t>(frontOfNewBlock(held, bytes, layout));
      record.pieces[0] = Piece{record.start, record.footprint};
      record.count = 1;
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
  if (!isMappedBlock(bytes, layout)) {
    ::operator delete(block);
    return;
  }
  auto* const start = static_cast<char*>(block);
  MappedBlock* const record = findBlock(start);
  if (record == nullptr) {
    platform::unmapLargeBlock(start, static_cast<std::size_t>(blockFootprint(bytes, layout)));
    return;
  }
  const MappedBlock freed = *record;
  const bool newest = record == &blocks[blockCount - 1];
  forgetBlock(record);
  handPagesOn(freed, newest || blockCount == 0 ? nullptr : &blocks[blockCount - 1]);
}

void trimListBlock(const void* block, std::size_t usedBytes) noexcept {
  const MappedBlock* const record = findBlock(static_cast<const char*>(block));
  if (record == nullptr) {
    return;
  }
  const auto past =
      static_cast<std::size_t>(pagesPastTheEnd(usedBytes, record->footprint, listPageLayout()));
  if (past != 0) {
    platform::releasePages(record->start + (record->footprint - past), past);
  }
}

}  // namespace detail
}  // namespace solver
