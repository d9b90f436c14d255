#ifndef SOLVER_MEMORY_BOUND_HPP
#define SOLVER_MEMORY_BOUND_HPP

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/memory_limits.hpp"

/// The memory bound of the solver's list: what building a list of n
/// elements needs, which of the system's limits could stop it, and the
/// refusal that says so before the kernel would kill the process.
///
/// Two kinds of limit count different things. A memory cgroup and the
/// machine's memory charge the pages that are touched: while a full block is
/// copied into the next, the old block and the copied part of the new one;
/// afterwards the finished list. RLIMIT_AS and RLIMIT_DATA count address
/// space: the old block and the whole new mapping at once. A construction is
/// refused exactly when, for some limit, its need under that limit's model
/// plus kBoundMarginBytes passes the room the limit leaves.
namespace solver {

/// How the list's blocks lie in memory: blocks of `hugePage` bytes and more
/// are mapped on whole huge pages when `mapsLarge`, and the rest take base
/// pages.
struct PageLayout {
  std::uint64_t basePage;  ///< a power of two
  std::uint64_t hugePage;  ///< a power of two, at least basePage
  bool mapsLarge;
};

/// Returns whether a block of `bytes` is mapped on huge pages under
/// `layout`: the allocator's choice, which the bound's model follows.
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
};

/// Returns the memory, under `charge`, of the moment a list holding a full
/// block of `held` bytes takes a new block of `block` bytes and copies its
/// elements: with touched pages, the old block and the copied part of the
/// new one (min(held, block), rounded to the new block's pages); with
/// address space, the old block, the new mapping and the extra huge page that
/// aligning a mapped block holds for a moment. Saturates at UINT64_MAX.
[[nodiscard]] std::uint64_t growthNeed(std::uint64_t held, std::uint64_t block, Charge charge,
                                       const PageLayout& layout) noexcept;

/// Returns the most memory, under `charge`, that building a list of `count`
/// elements of `elementBytes` takes, one push_back at a time, from a list of
/// `capacity` elements (0 for a new one) that grows by `growth`: the largest
/// growthNeed() of every growth, and the finished list (its `count` elements
/// rounded to its block's pages). Saturates at UINT64_MAX, so a size past 64
/// bits passes every room.
[[nodiscard]] std::uint64_t constructionNeed(std::uint64_t count, std::uint64_t capacity,
                                             std::uint64_t elementBytes, Growth growth,
                                             Charge charge, const PageLayout& layout) noexcept;

/// A list whose finished size is below this is not checked: its whole need
/// is within the margin.
inline constexpr std::uint64_t kCheckedListBytes = std::uint64_t{2} * 1024 * 1024;

/// The memory beyond the list that a construction leaves free under every
/// room: for the rest of the process (its code, stack and stream buffers,
/// the output buffer) and the counters' own slack. Small, so that a list
/// that fits still succeeds.
inline constexpr std::uint64_t kBoundMarginBytes = std::uint64_t{16} * 1024 * 1024;

/// Which of the system's limits a room comes from: Linux's (and POSIX's),
/// then Windows's job object limits and commit limit.
enum class LimitSource {
  cgroup,
  addressSpace,
  dataSegment,
  physical,
  jobMemory,
  processMemory,
  commit,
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
  /// Its need under the room's charge plus kBoundMarginBytes, saturated.
  std::uint64_t need;
  Room room;
};

/// Returns the refusal of a construction whose needs are `touchedNeed` and
/// `addressNeed` under the two charges, against the room that it passes by
/// the most (the first such of `rooms` on a tie), or std::nullopt when every
/// room holds its need plus kBoundMarginBytes.
[[nodiscard]] std::optional<Refusal> judge(std::uint64_t touchedNeed, std::uint64_t addressNeed,
                                           const std::vector<Room>& rooms) noexcept;

/// Returns the line that states a refusal of a list of `elements` elements,
/// the need rounded up and the room down to MiB, without the program's name.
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

/// The rooms of this process, read from the system on first use and kept.
[[nodiscard]] const std::vector<Room>& listRooms();

/// Throws ListMemoryError when building a list of `count` elements of
/// `elementBytes`, from `capacity`, by `growth`, on `layout`, would pass one
/// of listRooms(), and std::bad_alloc when no room is stated and the list's
/// size passes 64 bits; returns at once, reading nothing, for a list below
/// kCheckedListBytes.
void requireConstructionRoom(std::uint64_t count, std::uint64_t capacity,
                             std::uint64_t elementBytes, Growth growth, const PageLayout& layout);

/// Throws ListMemoryError when a list holding `held` bytes may not take a new
/// block of `block` bytes under listRooms(): the check of each growth, behind
/// the one of the whole construction.
void requireGrowthRoom(std::uint64_t held, std::uint64_t block, const PageLayout& layout);

/// Checks, before anything is built, that `list` may grow to `count`
/// elements: requireConstructionRoom() with the growth of `Vector`, measured
/// once, and the list's present capacity.
template <class Vector>
void requireRoomToBuild(const Vector& list, std::uint64_t count, const PageLayout& layout) {
  constexpr std::uint64_t kElementBytes = sizeof(typename Vector::value_type);
  if (count < kCheckedListBytes / kElementBytes) {
    return;
  }
  static const Growth growth = measureGrowth<Vector>();
  requireConstructionRoom(count, list.capacity(), kElementBytes, growth, layout);
}

}  // namespace solver

#endif  // SOLVER_MEMORY_BOUND_HPP
