#ifndef SOLVER_MEMORY_LIST_ALLOCATOR_HPP
#define SOLVER_MEMORY_LIST_ALLOCATOR_HPP

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "memory/grant.hpp"
#include "memory/model.hpp"

namespace solver {

/// Returns whether allocators of `a` and `b` (nullptr: none) lay blocks out
/// alike, so that each can free the other's.
[[nodiscard]] bool sameLayout(const Grant* a, const Grant* b) noexcept;

/// The allocator of the solver's list, which holds the list's Grant: blocks
/// of a huge page and more of the grant's layout are mapped straight from
/// the kernel on transparent huge pages and given back when freed; smaller
/// ones come from ::operator new. A block of kCheckedListBytes or more is
/// first checked against the grant's rooms (refuseGrowth(), which reads
/// nothing of the system) and throws ListMemoryError where it would pass
/// one. Without a grant nothing is checked, on listPageLayout().
/// allocate() returns memory aligned for T or throws std::bad_alloc
/// (MappingError where the kernel denies a mapping for another reason than
/// a lack of memory). The grant and the bytes held move with the storage.
/// It prints nothing. docs/memory.md says why.
template <class T>
class ListAllocator {
 public:
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;

  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__,
                "blocks are aligned only as ::operator new aligns them");

  ListAllocator() noexcept = default;
  /// The allocator of a list granted `grant` (nullptr: none).
  explicit ListAllocator(std::shared_ptr<const Grant> grant) noexcept : grant_(std::move(grant)) {}
  // Allocators of other element types convert implicitly, as the standard's
  // do, with the same grant and no blocks.
  template <class U>
  // cppcheck-suppress noExplicitConstructor
  ListAllocator(const ListAllocator<U>& other) noexcept : grant_(other.grant()) {}
  ListAllocator(const ListAllocator& other) noexcept : grant_(other.grant_) {}
  ListAllocator(ListAllocator&& other) noexcept
      : grant_(std::move(other.grant_)), held_(std::exchange(other.held_, 0)) {}
  // The grant alone: the count stays this allocator's, of its own blocks.
  // cppcheck-suppress operatorEqVarError
  ListAllocator& operator=(const ListAllocator& other) noexcept {
    if (this != &other) {
      grant_ = other.grant_;
    }
    return *this;
  }
  ListAllocator& operator=(ListAllocator&& other) noexcept {
    grant_ = std::move(other.grant_);
    held_ = std::exchange(other.held_, 0);
    return *this;
  }
  ~ListAllocator() = default;

  [[nodiscard]] T* allocate(std::size_t count);
  void deallocate(T* block, std::size_t count) noexcept;

  /// What the list's admission granted: nullptr where it has none.
  [[nodiscard]] const std::shared_ptr<const Grant>& grant() const noexcept { return grant_; }

  /// Allocators free each other's blocks where they lay them out alike.
  friend bool operator==(const ListAllocator& a, const ListAllocator& b) noexcept {
    return sameLayout(a.grant_.get(), b.grant_.get());
  }

 private:
  std::shared_ptr<const Grant> grant_;
  // The bytes of this list's blocks now allocated.
  std::uint64_t held_ = 0;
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

/// How this build lays out a checked list's blocks: the system's base and
/// huge page sizes (the huge page's read on first use), and whether it maps
/// large blocks itself (false where the build turns huge pages off,
/// SOLVER_HUGE_PAGES=OFF, or the platform has no anonymous mappings).
[[nodiscard]] PageLayout listPageLayout() noexcept;

/// The layout of a list below kCheckedListBytes: base pages from
/// ::operator new, which needs no file read.
[[nodiscard]] PageLayout smallListLayout() noexcept;

namespace detail {

/// Returns a block of `bytes` bytes, aligned for any fundamental type, for a
/// list that holds `held` bytes in other blocks under `grant` (nullptr:
/// none), or throws std::bad_alloc (ListMemoryError where the grant refuses
/// the growth, MappingError where the kernel denies the mapping).
[[nodiscard]] void* allocateListBlock(std::size_t bytes, std::uint64_t held, const Grant* grant);

/// Frees a block from allocateListBlock(bytes, ..., grant), of the same size
/// and layout.
void deallocateListBlock(void* block, std::size_t bytes, const Grant* grant) noexcept;

}  // namespace detail

template <class T>
T* ListAllocator<T>::allocate(std::size_t count) {
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
    throw std::bad_array_new_length();
  }
  T* const block =
      static_cast<T*>(detail::allocateListBlock(count * sizeof(T), held_, grant_.get()));
  held_ += count * sizeof(T);
  return block;
}

template <class T>
void ListAllocator<T>::deallocate(T* block, std::size_t count) noexcept {
  held_ -= held_ < count * sizeof(T) ? held_ : count * sizeof(T);
  detail::deallocateListBlock(block, count * sizeof(T), grant_.get());
}

}  // namespace solver

#endif  // SOLVER_MEMORY_LIST_ALLOCATOR_HPP
