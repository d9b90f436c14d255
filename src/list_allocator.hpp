#ifndef SOLVER_LIST_ALLOCATOR_HPP
#define SOLVER_LIST_ALLOCATOR_HPP

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

#include "memory/model.hpp"

namespace solver {

/// The allocator of the solver's list. A list of millions of elements spends
/// most of its construction in the kernel, faulting in the fresh pages of
/// each block that its amortised growth asks for. Blocks of one huge page
/// (listPageLayout().hugePage) and more are therefore mapped straight
/// from the kernel, aligned to a huge page, with a request for transparent
/// huge pages, and returned to it as soon as they are freed; smaller blocks,
/// and every block on a platform without anonymous mappings, come from
/// ::operator new.
///
/// A mapped block's pages are faulted in by the container's own writes,
/// and given back whole when the block is freed: a growth holds the old
/// block and the part of the new one that it writes (frontOfNewBlock()),
/// as the model of memory/model.hpp counts.
///
/// Before a block of kCheckedListBytes or more is asked for, the allocator
/// asks whether the growth fits (requireGrowthRoom()): where the kernel
/// would only find out by killing the process, inside a memory cgroup or on
/// a machine without the memory, the growth throws ListMemoryError instead,
/// so the program can say what happened. It stands behind the check of the
/// whole construction (memory/construction.hpp).
///
/// Guarantees: allocate() returns memory aligned for T or throws
/// std::bad_alloc (never returns nullptr): MappingError where the kernel
/// denies the mapping for another reason than a lack of memory. The
/// allocator is stateless and every instance equals every other, so
/// containers may swap, move and compare their storage freely. It prints
/// nothing.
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

/// What allocate() throws where the kernel refuses to map a block for
/// another reason than a lack of memory (a sandbox that denies mmap, say).
class MappingError : public std::bad_alloc {
 public:
  explicit MappingError(int error) noexcept : error_(error) {}
  [[nodiscard]] const char* what() const noexcept override;
  /// The errno of the refused mapping.
  [[nodiscard]] int error() const noexcept { return error_; }

 private:
  int error_;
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
/// memory bound, MappingError where the kernel denies the mapping).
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
