#ifndef SOLVER_MEMORY_MODEL_HPP
#define SOLVER_MEMORY_MODEL_HPP

#include <cstddef>
#include <cstdint>

#include "support/int128.hpp"

/// The model of a list's construction: what building a list of n elements
/// needs under each kind of limit, in pure functions of the container's
/// growth and the page layout. docs/memory.md states the rule that these
/// functions compute; memory/rooms.hpp judges a need against the system's
/// limits, memory/claims.hpp shares the rooms with sibling runs, and
/// admission/admit.hpp applies the rule before a list is built.
///
/// Amounts in bytes are exact 128-bit integers: for elements of at most
/// kMaxElementBytes each, every amount stays below 2^82, so none wraps and
/// none saturates, and a list past 64 bits passes every room of 64 bits.
namespace solver {

/// An amount of memory in bytes.
using Bytes = support::UInt128;

/// The largest element the model takes: with a capacity below 2^64, every
/// block is below 2^80 bytes.
inline constexpr std::uint64_t kMaxElementBytes = std::uint64_t{1} << 16;

/// How the list's blocks lie in memory: blocks of `hugePage` bytes and more
/// are mapped by the allocator when `mapsLarge`, aligned to `hugePage` and
/// in whole multiples of it, and the rest take base pages.
struct PageLayout {
  std::uint64_t basePage;  ///< a power of two
  std::uint64_t hugePage;  ///< a power of two, at least basePage
  bool mapsLarge;
};

/// Returns whether the allocator maps a block of `bytes` itself under
/// `layout`: aligned to a huge page, in whole huge pages, and marked for
/// transparent huge pages, which the kernel may still back with ordinary
/// pages (platform/pages.hpp). Its size counts the same either way; this is
/// the allocator's choice, which the bound's model follows.
[[nodiscard]] bool isMappedBlock(Bytes bytes, const PageLayout& layout) noexcept;

/// Returns the memory that a block of `bytes` takes when all of it is
/// touched, which is also the size of its mapping: `bytes` rounded up to
/// huge pages for a mapped block, to base pages for any other.
/// Ex. blockFootprint(3 MiB, {4 KiB, 2 MiB, true}) == 4 MiB.
[[nodiscard]] Bytes blockFootprint(Bytes bytes, const PageLayout& layout) noexcept;

/// A container's growth: a full container of capacity c moves to
/// c + max(1, floor(c * per1024 / 1024)). libstdc++ and libc++ double
/// (per1024 = 1024); MSVC's grows by half (512).
struct Growth {
  std::uint32_t per1024;
};

/// Returns the capacity after `capacity` under `growth`, in elements,
/// saturated at UINT64_MAX, past which no container's capacity goes.
/// Ex. nextCapacity(0, {1024}) == 1, nextCapacity(3, {512}) == 4.
[[nodiscard]] std::uint64_t nextCapacity(std::uint64_t capacity, Growth growth) noexcept;

/// Returns the growth whose step from capacity `before` (non-zero) is to
/// `after`, to the nearest 1/1024 and clamped to [1, 8192]/1024, so that a
/// container read at a capacity of a thousand or more is modelled exactly.
[[nodiscard]] Growth growthFromStep(std::uint64_t before, std::uint64_t after) noexcept;

/// Returns the growth of a `Vector`, measured on a small probe of it: the
/// first growth from a capacity of 1024 or more. Throws what its push_back
/// throws.
template <class Vector>
[[nodiscard]] Growth measureGrowth() {
  constexpr std::uint64_t kProbeCapacity = 1024;
  Vector probe;
  std::uint64_t before = probe.capacity();
  for (;;) {
    probe.push_back(typename Vector::value_type{});
    const std::uint64_t after = probe.capacity();
    if (after != before && before >= kProbeCapacity) {
      return growthFromStep(before, after);
    }
    before = after;
  }
}

/// What a limit counts.
enum class Charge {
  touchedPages,  ///< the pages that are written: a memory cgroup, the machine
  /// the mappings, touched or not: RLIMIT_AS, RLIMIT_DATA, and Windows's
  /// limits, which charge every page when it is committed
  addressSpace,
  /// The stretch of addresses the blocks take one after another: each block
  /// is larger than all the blocks before it together, so it never fits
  /// where they were and is mapped beside them. A 32-bit address space.
  mappedSpan,
};

/// Returns the memory, under `charge`, of the moment a list holding a full
/// block of `held` bytes takes a new block of `block` bytes and copies its
/// elements: with touched pages, the old block and the front of the new one
/// that the growth writes (frontOfNewBlock()); with
/// address space, the old block, the new mapping and the extra huge page that
/// aligning a mapped block holds for a moment; with a mapped span, the new
/// mapping and that page, which must lie in one stretch.
[[nodiscard]] Bytes growthNeed(Bytes held, Bytes block, Charge charge,
                               const PageLayout& layout) noexcept;

/// Returns the most memory, under `charge`, that building a list of `count`
/// elements of `elementBytes` takes, one push_back at a time, from a list of
/// `capacity` elements (0 for a new one) that grows by `growth`: the largest
/// growthNeed() of every growth, and the finished list (its `count` elements
/// rounded to its block's pages); with a mapped span, the most that the
/// blocks of kCheckedListBytes or more take side by side, every block so far
/// (the present one included) and the new mapping with its alignment page.
/// `elementBytes` is at most kMaxElementBytes. With touched pages, the
/// finished list counts with `answerBuffer` bytes beside it: the buffers
/// that its answer takes, charged to the process as it writes (an enlarged
/// pipe on standard output and the text spliced into it; at most 2^64
/// bytes).
[[nodiscard]] Bytes constructionNeed(std::uint64_t count, std::uint64_t capacity,
                                     std::uint64_t elementBytes, Growth growth, Charge charge,
                                     const PageLayout& layout,
                                     std::uint64_t answerBuffer = 0) noexcept;

/// A list whose finished size is below this is not checked: its whole need
/// is within the margin.
inline constexpr std::uint64_t kCheckedListBytes = std::uint64_t{2} * 1024 * 1024;

/// Returns whether a list whose finished size is `bytes`, or a block of
/// `bytes` that a growth asks for, is checked against the rooms before it
/// is made: `bytes` is kCheckedListBytes or more. The one rule of what is
/// checked: a list of `count` elements of `elementBytes` is checked where
/// isCheckedSize(Bytes{count} * elementBytes), its exact size, whether or not
/// `elementBytes` divides kCheckedListBytes.
/// Ex. isCheckedSize(2 MiB) is true, isCheckedSize(Bytes{699050} * 3) is
/// false (2 MiB - 2 bytes).
[[nodiscard]] constexpr bool isCheckedSize(Bytes bytes) noexcept {
  return bytes >= kCheckedListBytes;
}

/// Returns the pages that a finished list of `count` elements of
/// `elementBytes` touches, built one push_back at a time from a list of
/// `capacity` elements that grows by `growth`: its `count` elements
/// rounded up to the pages of its last block (the rest of that block is
/// never written). `elementBytes` is at most kMaxElementBytes.
/// Ex. finishedListBytes(2^24 + 1, 0, 8, {1024}, {4 KiB, 2 MiB, true}) == 130 MiB.
[[nodiscard]] Bytes finishedListBytes(std::uint64_t count, std::uint64_t capacity,
                                      std::uint64_t elementBytes, Growth growth,
                                      const PageLayout& layout) noexcept;

/// Returns the bytes of a new block of `block` bytes that a growth from a
/// full block of `held` bytes writes before the old block is freed: the copy
/// and the page of the element whose push_back asked for the growth (byte
/// `held`), rounded up to the new block's pages, and at most its footprint.
/// Ex. frontOfNewBlock(8 MiB, 16 MiB, {4 KiB, 2 MiB, true}) == 10 MiB.
[[nodiscard]] Bytes frontOfNewBlock(Bytes held, Bytes block, const PageLayout& layout) noexcept;

/// What building a list takes.
struct ConstructionPlan {
  /// Under touched pages: constructionNeed(..., Charge::touchedPages, ...).
  Bytes touched;
  /// Under address space: constructionNeed(..., Charge::addressSpace, ...).
  Bytes address;
};

/// Returns the plan of building a list of `count` elements of
/// `elementBytes` (at most kMaxElementBytes) from a list of `capacity`
/// elements that grows by `growth`, and writing its answer into a kernel's
/// buffer of `answerBuffer` bytes (constructionNeed()).
[[nodiscard]] ConstructionPlan planConstruction(std::uint64_t count, std::uint64_t capacity,
                                                std::uint64_t elementBytes, Growth growth,
                                                const PageLayout& layout,
                                                std::uint64_t answerBuffer = 0) noexcept;

/// The memory beyond the list's need that a construction leaves free under
/// each charge.
struct Margin {
  Bytes touched;
  Bytes address;
};

/// What the process itself takes beyond the list once its rooms are read,
/// under touched pages: the answer's 64 KiB formatting buffer, std::cout's
/// buffer, the progress line and a message, with room to spare.
inline constexpr std::uint64_t kProcessMarginBytes = std::uint64_t{512} * 1024;

/// The margin under address space. RLIMIT_AS and RLIMIT_DATA leave their
/// whole limit as the room, not what the process has not mapped yet, so this
/// margin also holds the process's own mappings: its code, libraries, stack
/// and heap.
inline constexpr std::uint64_t kAddressMarginBytes = std::uint64_t{16} * 1024 * 1024;

/// The pages of charges and statistics that a memory cgroup batches per
/// processor (the kernel's MEMCG_CHARGE_BATCH): the inactive file cache that
/// the room subtracts can be stale by this much on each processor.
inline constexpr std::uint64_t kChargeBatchPages = 64;

/// Returns the margin of a construction that touches `touchedNeed` bytes on
/// `layout`, on a machine of `processors` processors: kAddressMarginBytes
/// under address space; under touched pages kProcessMarginBytes, the page
/// tables that map
/// the list (one base page of entries per basePage * basePage / 8 bytes,
/// and a few more for the levels above) and the counters' batching,
/// kChargeBatchPages base pages per processor.
[[nodiscard]] Margin boundMargin(Bytes touchedNeed, const PageLayout& layout,
                                 std::uint64_t processors) noexcept;

}  // namespace solver

#endif  // SOLVER_MEMORY_MODEL_HPP
