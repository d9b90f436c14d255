#ifndef SOLVER_MEMORY_BOUND_HPP
#define SOLVER_MEMORY_BOUND_HPP

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/memory_limits.hpp"

/// The memory bound of the solver's list: what building a list of n
/// elements needs, which of the system's limits could stop it, and the
/// refusal that says so before the kernel would kill the process.
///
/// The whole rule. The list grows one push_back at a time by its container's
/// growth, measured on the container (doubling in libstdc++ and libc++);
/// each growth takes a new block and copies the full old one into it. A
/// block of one huge page or more is mapped by the list's allocator, aligned
/// to a huge page and in whole huge pages (isMappedBlock(), blockFootprint());
/// any other block takes base pages. Two kinds of limit count different
/// things at each growth, which planConstruction() sums up:
///   - a memory cgroup and the machine's memory charge the pages that are
///     touched: the old block and the copied part of the new one, rounded to
///     the new block's pages; the finished list charges its elements,
///     rounded to its block's pages;
///   - RLIMIT_AS and RLIMIT_DATA count address space: the old block, the
///     whole new mapping, and for a mapped block the one huge page more that
///     the mapping holds for a moment while it is cut to its alignment; the
///     finished list counts its whole block;
///   - where pointers have 32 bits, the mappings must also find their place
///     in one stretch of free addresses (Charge::mappedSpan).
/// A list whose last block is mapped takes what it will touch in mapped
/// blocks up front, as one populated reservation, and builds every mapped
/// block from its pages; the reservation's mapping counts as address space
/// while it lasts.
/// A construction's need under each charge is the largest of these over its
/// growths and the finished list (constructionNeed(), growthNeed()). Before
/// the list's first element, a list of kCheckedListBytes or more is refused
/// exactly when, for some limit, its need under that limit's charge plus
/// the margin under that charge (boundMargin()) passes the room the limit
/// leaves (roomsOf(), read once
/// per process); the refusal names the room passed by the most, the first in
/// the order of LimitSource on a tie (a 32-bit address space, which no
/// setting widens, only where no limit refuses), and states the need in MiB
/// rounded up, exactly, and the room rounded down. The allocator checks each growth of
/// kCheckedListBytes or more again in the same way (requireGrowthRoom()).
/// Amounts in bytes saturate at UINT64_MAX rather than wrap, so a list past
/// 64 bits passes every room.
namespace solver {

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
[[nodiscard]] bool isMappedBlock(std::uint64_t bytes, const PageLayout& layout) noexcept;

/// Returns the memory that a block of `bytes` takes when all of it is
/// touched, which is also the size of its mapping: `bytes` rounded up to
/// huge pages for a mapped block, to base pages for any other; UINT64_MAX
/// when that passes 64 bits. Ex. blockFootprint(3 MiB, {4 KiB, 2 MiB, true})
/// == 4 MiB.
[[nodiscard]] std::uint64_t blockFootprint(std::uint64_t bytes, const PageLayout& layout) noexcept;

/// A container's growth: a full container of capacity c moves to
/// c + max(1, floor(c * per1024 / 1024)). libstdc++ and libc++ double
/// (per1024 = 1024); MSVC's grows by half (512).
struct Growth {
  std::uint32_t per1024;
};

/// Returns the capacity after `capacity` under `growth`, saturated at
/// UINT64_MAX. Ex. nextCapacity(0, {1024}) == 1, nextCapacity(3, {512}) == 4.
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
/// elements: with touched pages, the old block and the copied part of the
/// new one (min(held, block), rounded to the new block's pages); with
/// address space, the old block, the new mapping and the extra huge page that
/// aligning a mapped block holds for a moment; with a mapped span, the new
/// mapping and that page, which must lie in one stretch. Saturates at
/// UINT64_MAX.
[[nodiscard]] std::uint64_t growthNeed(std::uint64_t held, std::uint64_t block, Charge charge,
                                       const PageLayout& layout) noexcept;

/// Returns the most memory, under `charge`, that building a list of `count`
/// elements of `elementBytes` takes, one push_back at a time, from a list of
/// `capacity` elements (0 for a new one) that grows by `growth`: the largest
/// growthNeed() of every growth, and the finished list (its `count` elements
/// rounded to its block's pages); with a mapped span, the most that the
/// blocks of kCheckedListBytes or more take side by side, every block so far
/// (the present one included) and the new mapping with its alignment page.
/// Saturates at UINT64_MAX, so a size past 64 bits passes every room.
[[nodiscard]] std::uint64_t constructionNeed(std::uint64_t count, std::uint64_t capacity,
                                             std::uint64_t elementBytes, Growth growth,
                                             Charge charge, const PageLayout& layout) noexcept;

/// A list whose finished size is below this is not checked: its whole need
/// is within the margin.
inline constexpr std::uint64_t kCheckedListBytes = std::uint64_t{2} * 1024 * 1024;

/// How a construction that takes its memory up front draws on it. Before its
/// first element, one reservation of populated pages holds what the
/// construction will touch in mapped blocks; every mapped block then takes
/// its pages from it, and a freed block hands its pages on, so that nothing
/// is faulted afresh and the charge never rises past the reservation. Blocks
/// below a huge page (and every block on a layout that maps none) come from
/// the heap, beside it.
///
/// Returns the bytes that a new mapped block of `block` bytes takes from the
/// reservation when the list holds a full block of `held` bytes: its front,
/// up to and including the page of the element whose push_back asked for
/// the growth (byte `held`), in huge pages, and at least as much of it as
/// the old block's pages cannot fill afterwards (the whole block after a
/// heap block); at most its footprint. Ex. frontOfNewBlock(8 MiB, 16 MiB,
/// {4 KiB, 2 MiB, true}) == 10 MiB, frontOfNewBlock(1 MiB, 3 MiB, same) ==
/// 4 MiB.
[[nodiscard]] std::uint64_t frontOfNewBlock(std::uint64_t held, std::uint64_t block,
                                            const PageLayout& layout) noexcept;

/// Where the pages of a freed mapped block go.
struct Handback {
  /// Moved under the newest block's untouched tail, right after its backed
  /// front.
  std::uint64_t intoTail;
  /// Moved back into the reservation.
  std::uint64_t toReservation;
};

/// Returns where the `freedFootprint` bytes of pages of a freed mapped block
/// go while the newest block of `newestFootprint` bytes has its first
/// `newestBacked` bytes backed: under its tail as far as that reaches, the
/// rest back to the reservation. Ex. handBack(8 MiB, 16 MiB, 10 MiB) ==
/// {6 MiB, 2 MiB}.
[[nodiscard]] Handback handBack(std::uint64_t freedFootprint, std::uint64_t newestFootprint,
                                std::uint64_t newestBacked) noexcept;

/// Returns the bytes of a finished list's block of `footprint` bytes past
/// its last element (`usedBytes` in use), in whole pages of the block, that
/// go back to the kernel before the answer is written. Ex.
/// pagesPastTheEnd(100 MiB + 8, 128 MiB, {4 KiB, 2 MiB, true}) == 26 MiB.
[[nodiscard]] std::uint64_t pagesPastTheEnd(std::uint64_t usedBytes, std::uint64_t footprint,
                                            const PageLayout& layout) noexcept;

/// What building a list takes, and how.
struct ConstructionPlan {
  /// Under touched pages: with a reservation, the reservation and the heap
  /// blocks that lie beside it; without one, constructionNeed().
  std::uint64_t touched;
  /// Under address space: with a reservation, the largest of its mapping
  /// (and the huge page that aligns it), and of each growth's moment: what
  /// is left of the reservation, the old block, the new mapping and its
  /// alignment; without one, constructionNeed().
  std::uint64_t address;
  /// The bytes of the reservation, a multiple of the huge page; 0 for none.
  std::uint64_t reservation;
};

/// Returns the plan of building a list of `count` elements of
/// `elementBytes` from a list of `capacity` elements that grows by `growth`:
/// with a reservation when `reserve` and the list's last block is mapped
/// and the list is new (`capacity` 0); the reservation is then the most of
/// its pages that the blocks hold at once, following frontOfNewBlock() and
/// handBack(). Saturates at UINT64_MAX.
[[nodiscard]] ConstructionPlan planConstruction(std::uint64_t count, std::uint64_t capacity,
                                                std::uint64_t elementBytes, Growth growth,
                                                const PageLayout& layout, bool reserve) noexcept;

/// The memory beyond the list's need that a construction leaves free under
/// each charge.
struct Margin {
  std::uint64_t touched;
  std::uint64_t address;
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
/// kChargeBatchPages base pages per processor. Saturates at UINT64_MAX.
[[nodiscard]] Margin boundMargin(std::uint64_t touchedNeed, const PageLayout& layout,
                                 std::uint64_t processors) noexcept;

/// Returns the need under `charge` of building a list as planConstruction()
/// plans it, plus its margin (boundMargin() for `processors` processors), in
/// MiB, rounded up: the figure a refusal states. Exact also where the need in
/// bytes saturates (a list of 8-byte elements past 2^61 elements needs more
/// than 2^64 bytes): the model is counted in units of the largest power of
/// two, up to a MiB, that divides the element size, the pages and the
/// margins' constants, which every amount of it is a multiple of. So it is
/// exact wherever the need is below 2^64 such units, as for every list of
/// 8-byte elements of up to 2^63 elements that doubles (8-byte units);
/// beyond that it saturates at ceil(UINT64_MAX units / MiB).
[[nodiscard]] std::uint64_t statedNeedMiB(std::uint64_t count, std::uint64_t capacity,
                                          std::uint64_t elementBytes, Growth growth,
                                          const PageLayout& layout, bool reserve,
                                          std::uint64_t processors, Charge charge) noexcept;

/// Which of the system's limits a room comes from: Linux's (and POSIX's),
/// then Windows's job object limits and commit limit, then a 32-bit address
/// space.
enum class LimitSource {
  cgroup,
  addressSpace,
  dataSegment,
  physical,
  jobMemory,
  processMemory,
  commit,
  addressSpan,
};

/// Returns what the limit of `source` counts.
[[nodiscard]] Charge chargeOf(LimitSource source) noexcept;

/// The memory one limit leaves the list.
struct Room {
  LimitSource source;
  /// What is free under the limit, in bytes.
  std::uint64_t bytes;
  /// The limit itself: the cgroup's limit, or `bytes` for the others.
  std::uint64_t limit;
};

/// Returns the rooms that `limits` state, in the order of LimitSource.
[[nodiscard]] std::vector<Room> roomsOf(const platform::MemoryLimits& limits);

/// A construction or growth that does not fit.
struct Refusal {
  /// Its need under the room's charge plus its margin, in bytes,
  /// saturated.
  std::uint64_t need;
  Room room;
  /// The same need in MiB, rounded up: the figure a refusal states, exact
  /// also where `need` saturates (statedNeedMiB()).
  std::uint64_t needMiB;
};

/// A construction's or growth's need under each charge.
struct Needs {
  std::uint64_t touched;
  std::uint64_t address;
  std::uint64_t span;

  [[nodiscard]] std::uint64_t under(Charge charge) const noexcept;
};

/// Returns the refusal of a construction whose needs are `needs`, against
/// the room that it passes by the most (the first such of `rooms` on a tie),
/// or std::nullopt when every room holds its need plus its charge's
/// `margin` (the address-space one for a mapped span). A
/// 32-bit address space, which no setting widens, is named only where no
/// limit refuses. Its needMiB is its need's, rounded up.
[[nodiscard]] std::optional<Refusal> judge(const Needs& needs, const std::vector<Room>& rooms,
                                           const Margin& margin) noexcept;

/// Returns the line that states a refusal of a list of `elements` elements,
/// the need (its needMiB) rounded up and the room down to MiB, without the
/// program's name.
/// Ex. "a list of 8388609 elements needs 210 MiB while it is built; the
/// address-space limit leaves 195 MiB".
[[nodiscard]] std::string describe(std::int64_t elements, const Refusal& refusal);

/// What a list's construction throws when it would pass a room: a
/// std::bad_alloc that also says which room, and by how much.
class ListMemoryError : public std::bad_alloc {
 public:
  explicit ListMemoryError(const Refusal& refusal) noexcept : refusal_(refusal) {}
  [[nodiscard]] const char* what() const noexcept override;
  [[nodiscard]] const Refusal& refusal() const noexcept { return refusal_; }

 private:
  Refusal refusal_;
};

/// What a checked list's construction throws where a file that states one
/// of the process's limits cannot be read: the limit may be the one that the
/// list passes, so the list is not built. A std::bad_alloc that names the
/// file and why.
class UnreadableLimitError : public std::bad_alloc {
 public:
  explicit UnreadableLimitError(platform::UnreadableLimit limit) : limit_(std::move(limit)) {}
  [[nodiscard]] const char* what() const noexcept override;
  [[nodiscard]] const platform::UnreadableLimit& limit() const noexcept { return limit_; }

 private:
  platform::UnreadableLimit limit_;
};

/// Returns the line that states why a list of `elements` elements is not
/// built without the limit of `limit`: the file and the system's reason
/// (strerror), or "unexpected contents" where the file was read, without the
/// program's name.
/// Ex. "cannot read the memory limit in /sys/fs/cgroup/memory.max:
/// Permission denied; a list of 16777217 elements is not built without it".
[[nodiscard]] std::string describe(std::int64_t elements, const platform::UnreadableLimit& limit);

/// The rooms of this process, read from the system on first use and kept.
[[nodiscard]] const std::vector<Room>& listRooms();

/// Throws UnreadableLimitError, for a list of kCheckedListBytes or more,
/// where a file of the process's limits cannot be read; otherwise
/// ListMemoryError when building a list of `count` elements of
/// `elementBytes`, from `capacity`, by `growth`, on `layout`, would pass one
/// of listRooms() under planConstruction(..., `reserve`) and its margin, and
/// std::bad_alloc when no room is stated and the list's size passes 64 bits.
/// Returns the plan judged; at once, reading nothing, a plan of nothing for
/// a list below kCheckedListBytes.
ConstructionPlan requireConstructionRoom(std::uint64_t count, std::uint64_t capacity,
                                         std::uint64_t elementBytes, Growth growth,
                                         const PageLayout& layout, bool reserve);

/// Throws ListMemoryError when a list holding `held` bytes may not take a new
/// block of `block` bytes under listRooms(): the check of each growth, behind
/// the one of the whole construction.
void requireGrowthRoom(std::uint64_t held, std::uint64_t block, const PageLayout& layout);

}  // namespace solver

#endif  // SOLVER_MEMORY_BOUND_HPP
