#ifndef SOLVER_LIST_ALLOCATOR_HPP
#define SOLVER_LIST_ALLOCATOR_HPP

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "memory/model.hpp"

namespace solver {

struct Admission;
struct Grant;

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
/// whole construction (memory/construction.hpp), against the rooms of the
/// list's grant, or where it has none, the process's rooms read then.
///
/// The allocator is the list's terms: how its construction is admitted
/// (an Admission, which main gives the program's list), the Grant of its
/// admission, held for as long as the list lives (a grant's claim is
/// withdrawn only once the list's memory is freed, at its destruction), and
/// the bytes of its blocks now allocated, so that a growth is checked with
/// the block it replaces still counted. A default allocator admits with the
/// system's limits and no ledger. The terms move with the storage (by
/// move, move assignment and swap); a copy of a list starts with the same
/// terms and no blocks.
///
/// Guarantees: allocate() returns memory aligned for T or throws
/// std::bad_alloc (never returns nullptr): MappingError where the kernel
/// denies the mapping for another reason than a lack of memory. Every
/// instance can free every other's blocks, so every instance equals every
/// other. It prints nothing.
template <class T>
class ListAllocator {
 public:
  using value_type = T;
  // The terms and the count of blocks go with the storage.
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::true_type;

  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__,
                "blocks are aligned only as ::operator new aligns them");

  ListAllocator() noexcept = default;
  /// The terms of a list admitted by `admission`, granted `grant` (nullptr
  /// for either where there is none yet).
  explicit ListAllocator(std::shared_ptr<const Admission> admission,
                         std::shared_ptr<const Grant> grant = nullptr) noexcept
      : admission_(std::move(admission)), grant_(std::move(grant)) {}
  // Allocators of other element types convert implicitly, as the standard's
  // do, with the same terms and no blocks.
  template <class U>
  // cppcheck-suppress noExplicitConstructor
  ListAllocator(const ListAllocator<U>& other) noexcept
      : admission_(other.admission()), grant_(other.grant()) {}
  ListAllocator(const ListAllocator& other) noexcept
      : admission_(other.admission_), grant_(other.grant_) {}
  ListAllocator(ListAllocator&& other) noexcept
      : admission_(std::move(other.admission_)),
        grant_(std::move(other.grant_)),
        held_(std::exchange(other.held_, 0)) {}
  // The terms alone: the count stays this allocator's, of its own blocks.
  // cppcheck-suppress operatorEqVarError
  ListAllocator& operator=(const ListAllocator& other) noexcept {
    if (this != &other) {
      admission_ = other.admission_;
      grant_ = other.grant_;
    }
    return *this;
  }
  ListAllocator& operator=(ListAllocator&& other) noexcept {
    admission_ = std::move(other.admission_);
    grant_ = std::move(other.grant_);
    held_ = std::exchange(other.held_, 0);
    return *this;
  }
  ~ListAllocator() = default;

  [[nodiscard]] T* allocate(std::size_t count);
  void deallocate(T* block, std::size_t count) noexcept;

  /// How the list is admitted: nullptr for the system's limits without a
  /// ledger.
  [[nodiscard]] const std::shared_ptr<const Admission>& admission() const noexcept {
    return admission_;
  }
  /// What its admission granted: nullptr where it has not been admitted.
  [[nodiscard]] const std::shared_ptr<const Grant>& grant() const noexcept { return grant_; }

  friend bool operator==(const ListAllocator& /*a*/, const ListAllocator& /*b*/) noexcept {
    return true;
  }

 private:
  std::shared_ptr<const Admission> admission_;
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

/// How this build lays out the list's blocks: the system's base and huge
/// page sizes, and whether it maps large blocks itself (false where the
/// build turns huge pages off, SOLVER_HUGE_PAGES=OFF, or the platform has no
/// anonymous mappings, and every block then comes from ::operator new).
/// Blocks of its hugePage bytes and more are mapped when it does.
[[nodiscard]] PageLayout listPageLayout() noexcept;

namespace detail {

/// Returns a block of `bytes` bytes, aligned for any fundamental type, for a
/// list that holds `held` bytes in other blocks and was granted `grant`
/// (nullptr where it has none), or throws std::bad_alloc (ListMemoryError
/// where the growth would pass the memory bound, MappingError where the
/// kernel denies the mapping).
[[nodiscard]] void* allocateListBlock(std::size_t bytes, std::uint64_t held, const Grant* grant);

/// Frees a block from allocateListBlock(bytes), of the same size.
void deallocateListBlock(void* block, std::size_t bytes) noexcept;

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
  detail::deallocateListBlock(block, count * sizeof(T));
}

}  // namespace solver

#endif  // SOLVER_LIST_ALLOCATOR_HPP
