#ifndef SOLVER_LIST_ALLOCATOR_HPP
#define SOLVER_LIST_ALLOCATOR_HPP

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

#include "memory_bound.hpp"

namespace solver {

/// The allocator of the solver's list. A list of millions of elements spends
/// most of its construction in the kernel, faulting in the fresh base pages
/// of each block that its amortised growth asks for. Blocks of one huge page
/// (listPageLayout().hugePage) and more are therefore mapped straight
/// from the kernel, aligned to a huge page, with a request for transparent
/// huge pages, and returned to it as soon as they are freed; smaller blocks,
/// and every block on a platform without anonymous mappings, come from
/// ::operator new.
///
/// A checked construction (prepareToBuild()) first takes, under the memory
/// lock, a reservation of populated pages: its whole need, so that runs that
/// share a limit take turns and none finds, half-way, that a sibling took the
/// memory it counted on. While the reservation lasts, every mapped block gets
/// its pages moved in from it, and a freed block moves its pages under the
/// newest block's untouched tail or back into it (frontOfNewBlock(),
/// handBack()): the construction faults nothing afresh, and its charge never
/// rises past what it took.
///
/// Before a block of kCheckedListBytes or more is asked for, the allocator
/// asks the memory bound whether the growth fits (requireGrowthRoom()):
/// where the kernel would only find out by killing the process, inside a
/// memory cgroup or on a machine without the memory, the growth throws
/// ListMemoryError instead, so the program can say what happened. It stands
/// behind the check of the whole construction that solve() makes first.
///
/// Guarantees: allocate() returns memory aligned for T or throws
/// std::bad_alloc (never returns nullptr), so a list that does not fit fails
/// the way a standard container does. The allocator is stateless and every
/// instance equals every other, so containers may swap, move and compare
/// their storage freely.
template <class T>
class ListAllocator {
 public:
  using value_type = T;

  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__,
                "blocks are aligned only as ::operator new aligns them");

  ListAllocator() noexcept = default;
  // Allocators of other element types convert implicitly, as the standard's do.
  template <class U>
  // cppcheck-suppress noExplicitConstructor
  ListAllocator(const ListAllocator<U>& /*other*/) noexcept {}

  [[nodiscard]] T* allocate(std::size_t count);
  void deallocate(T* block, std::size_t count) noexcept;

  friend bool operator==(const ListAllocator& /*a*/, const ListAllocator& /*b*/) noexcept {
    return true;
  }
};

/// How this build lays out the list's blocks: the system's base and huge
/// page sizes, and whether it maps large blocks itself (false where the
/// build turns huge pages off, SOLVER_HUGE_PAGES=OFF, or the platform has no
/// anonymous mappings, and every block then comes from ::operator new).
/// Blocks of its hugePage bytes and more are mapped when it does.
[[nodiscard]] PageLayout listPageLayout() noexcept;

namespace detail {

/// Returns a block of `bytes` bytes, aligned for any fundamental type, or
/// throws std::bad_alloc (ListMemoryError where the growth would pass the
/// memory bound).
[[nodiscard]] void* allocateListBlock(std::size_t bytes);

/// Frees a block from allocateListBlock(bytes), of the same size.
void deallocateListBlock(void* block, std::size_t bytes) noexcept;

/// Checks the room of `count` elements of `elementBytes`, from `capacity`,
/// growing by `growth`, and takes the reservation its plan has: under the
/// locks of platform::memoryLockDirectories() (waited for at most
/// kMemoryLockPatience; past that, one line on standard error and the run
/// goes on without them), reads the rooms, judges, and populates the
/// reservation. Throws ListMemoryError for a refusal and std::bad_alloc when
/// the kernel cannot populate it.
void prepareListBlocks(std::uint64_t count, std::uint64_t capacity, std::uint64_t elementBytes,
                       Growth growth);

/// Gives back the whole pages of `block` (the list's newest) past its first
/// `usedBytes`, and the rest of the reservation; nothing without one.
void finishListBlocks(const void* block, std::size_t usedBytes) noexcept;

/// Gives the rest of the reservation back, if one is held.
void dropListReservation() noexcept;

/// Whether a reservation is held, and the bytes of it not yet drawn.
[[nodiscard]] std::uint64_t reservationLeft() noexcept;

}  // namespace detail

/// How long a run waits for the memory lock of its siblings: long enough for
/// any sibling to populate its reservation, short enough that one that is
/// stopped cannot hang the others.
inline constexpr std::chrono::milliseconds kMemoryLockPatience{10000};

/// Checks, before anything is built, that `list` may grow to `count`
/// elements, and takes what its construction will touch as one reservation
/// (see ListAllocator), with the growth of `Vector`, measured once. Returns at
/// once, reading nothing and locking nothing, for a list below
/// kCheckedListBytes. Throws ListMemoryError when the construction would pass
/// a room, std::bad_alloc when the kernel cannot give the reservation.
template <class Vector>
void prepareToBuild(const Vector& list, std::uint64_t count) {
  constexpr std::uint64_t kElementBytes = sizeof(typename Vector::value_type);
  if (count < kCheckedListBytes / kElementBytes) {
    return;
  }
  static const Growth growth = measureGrowth<Vector>();
  detail::prepareListBlocks(count, list.capacity(), kElementBytes, growth);
}

/// Ends the construction of `list`: gives the whole pages past its last
/// element back to the kernel, so that the answer is written holding what
/// the finished list needs, and the rest of the reservation with them.
template <class Vector>
void finishBuilding(const Vector& list) noexcept {
  detail::finishListBlocks(list.data(), list.size() * sizeof(typename Vector::value_type));
}

/// Gives back what is left of the reservation when it leaves scope, by an
/// exception too.
class ReservationScope {
 public:
  ReservationScope() = default;
  ReservationScope(const ReservationScope&) = delete;
  ReservationScope& operator=(const ReservationScope&) = delete;
  ~ReservationScope() { detail::dropListReservation(); }
};

template <class T>
T* ListAllocator<T>::allocate(std::size_t count) {
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
    throw std::bad_array_new_length();
  }
  return static_cast<T*>(detail::allocateListBlock(count * sizeof(T)));
}

template <class T>
void ListAllocator<T>::deallocate(T* block, std::size_t count) noexcept {
  detail::deallocateListBlock(block, count * sizeof(T));
}

}  // namespace solver

#endif  // SOLVER_LIST_ALLOCATOR_HPP
