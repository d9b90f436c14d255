#ifndef SOLVER_LIST_ALLOCATOR_HPP
#define SOLVER_LIST_ALLOCATOR_HPP

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>

#include "platform/memory_limits.hpp"

namespace solver {

/// The allocator of the solver's list. A list of millions of elements spends
/// most of its construction in the kernel, faulting in the fresh 4 KiB pages
/// of each block that its amortised growth asks for. Blocks of
/// kLargeBlockBytes and more are therefore mapped straight from the kernel,
/// 2 MiB-aligned, with a request for transparent huge pages, and returned to
/// it as soon as they are freed; smaller blocks, and every block on a
/// platform without anonymous mappings, come from ::operator new.
///
/// Before a block of kLargeBlockBytes or more is asked for, the allocator
/// checks it against the memory the process may have (listMemoryBound()):
/// where the kernel would only find out by killing the process, inside a
/// memory cgroup or on a machine without the memory, the growth throws
/// ListMemoryError instead, so the program can say what happened.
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

/// Blocks of this many bytes and more are mapped on huge pages, and checked
/// against the memory bound: one huge page.
inline constexpr std::size_t kLargeBlockBytes = std::size_t{2} * 1024 * 1024;

/// Which of the system's limits bounds the list.
enum class LimitSource { cgroup, addressSpace, dataSegment, physical };

/// The memory the process may have, and the limit that says so.
struct MemoryBound {
  std::uint64_t bytes;
  LimitSource source;
};

/// Returns the name of a limit as a message gives it. Ex. "memory cgroup".
[[nodiscard]] const char* describe(LimitSource source) noexcept;

/// Returns the smallest of the stated limits, or std::nullopt when none is
/// stated; of equal limits, the first in the order of LimitSource.
[[nodiscard]] std::optional<MemoryBound> chooseBound(const platform::MemoryLimits& limits) noexcept;

/// The memory beyond the list that a growth leaves free under the bound: for
/// the rest of the process (its code, stack and stream buffers, the output
/// buffer) and the extra huge page that an aligned mapping holds for a
/// moment. Small, so that a list that fits still succeeds.
inline constexpr std::uint64_t kBoundMarginBytes = std::uint64_t{16} * 1024 * 1024;

/// Returns whether a list that holds `held` bytes may take a new block of
/// `block` bytes: held + block + kBoundMarginBytes <= the bound, computed
/// without overflow; always true without a bound.
[[nodiscard]] bool growthFits(std::uint64_t held, std::uint64_t block,
                              const std::optional<MemoryBound>& bound) noexcept;

/// The bound of this process, read from the system on first use and kept.
[[nodiscard]] const std::optional<MemoryBound>& listMemoryBound();

/// What a list's growth throws when it would pass the memory bound: a
/// std::bad_alloc that also says which bound.
class ListMemoryError : public std::bad_alloc {
 public:
  explicit ListMemoryError(MemoryBound bound) noexcept : bound_(bound) {}
  [[nodiscard]] const char* what() const noexcept override;
  [[nodiscard]] MemoryBound bound() const noexcept { return bound_; }

 private:
  MemoryBound bound_;
};

/// Throws ListMemoryError when a finished list of `count` elements of
/// `elementBytes` each could not fit under the bound by itself, and
/// std::bad_alloc when no bound is known and its size does not fit in 64
/// bits; returns at once, without reading the system's limits, for a list
/// below kLargeBlockBytes. Lets a list that cannot be built fail before it
/// is started.
void requireListRoom(std::uint64_t count, std::size_t elementBytes);

/// Whether this build maps large blocks itself: false where the build turns
/// huge pages off (SOLVER_HUGE_PAGES=OFF) or the platform has no anonymous
/// mappings, and every block then comes from ::operator new.
[[nodiscard]] bool mapsLargeBlocks() noexcept;

namespace detail {

/// Returns a block of `bytes` bytes, aligned for any fundamental type, or
/// throws std::bad_alloc.
[[nodiscard]] void* allocateListBlock(std::size_t bytes);

/// Frees a block from allocateListBlock(bytes), of the same size.
void deallocateListBlock(void* block, std::size_t bytes) noexcept;

}  // namespace detail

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
