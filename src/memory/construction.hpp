#ifndef SOLVER_MEMORY_CONSTRUCTION_HPP
#define SOLVER_MEMORY_CONSTRUCTION_HPP

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "memory/model.hpp"
#include "memory/rooms.hpp"

/// The construction step: before a checked list's first element, judges its
/// need (memory/model.hpp) against the rooms of this process
/// (memory/rooms.hpp) beside the claims of its siblings (memory/claims.hpp),
/// publishes its own claim, and waits its turn where it must. docs/memory.md
/// states the rule. It prints nothing: what happened is returned, and a wait
/// is reported as it goes, for the caller to show.
namespace solver {

/// How long a run tries the ledger's lock, which a run holds for a few
/// milliseconds, before it goes on without it: long enough for a loaded or
/// emulated machine, short enough that a run stopped while holding it does
/// not hang the others for long.
inline constexpr std::chrono::milliseconds kLedgerPatience{5000};

/// How often a waiting run looks at the ledger again.
inline constexpr std::chrono::milliseconds kWaitPoll{10};

/// How a construction may take its turn.
struct ConstructionOptions {
  /// Whether a run that would fit without its siblings waits for them
  /// (otherwise it is refused at once).
  bool mayWait = true;
  /// Called while the run waits, at each look at the ledger, with the runs
  /// waited for and what they hold or have claimed, in bytes.
  std::function<void(std::uint64_t runs, std::uint64_t bytes)> waiting;
  /// The bytes of the kernel's buffer that the finished list's answer is
  /// written into, charged to this process's memory beside the list (an
  /// enlarged pipe on standard output); 0 where there is none to count.
  std::uint64_t answerBuffer = 0;
};

/// What the construction step did that the user may want to know.
struct Preparation {
  /// One line, without the program's name, where the run went on without
  /// its siblings' claims: the ledger or its lock could not be used. Empty
  /// otherwise.
  std::string notice;
};

/// Judges building a list of `count` elements of `elementBytes` from
/// `capacity`, by `growth`, on `layout`, and takes its turn: returns once
/// it may build, having published its claim, after waiting for its siblings
/// where options.mayWait allows. Throws ListMemoryError where the list does
/// not fit beside what others than its siblings hold (or, without waiting,
/// beside its siblings' claims too), and std::bad_alloc where no room is
/// stated and the list's size passes 64 bits. Returns at once, reading
/// nothing, for a list below kCheckedListBytes.
Preparation prepareConstruction(std::uint64_t count, std::uint64_t capacity,
                                std::uint64_t elementBytes, Growth growth, const PageLayout& layout,
                                const ConstructionOptions& options);

/// Withdraws the claim that this process published, if it did: for the
/// end of a run whose list has been freed. A run that ends without it
/// leaves its claim to the next run, which removes it as stale.
void withdrawClaim() noexcept;

/// Throws ListMemoryError when a list holding `held` bytes may not take a
/// new block of `block` bytes: against the rooms that the last
/// prepareConstruction() judged, beside its siblings' claims, or against
/// this process's rooms read once where none was prepared. The check of
/// each growth, behind the one of the whole construction.
void requireGrowthRoom(std::uint64_t held, std::uint64_t block, const PageLayout& layout);

/// Returns whether a list of `count` elements of `elementBytes` is checked
/// before it is built: its finished size is kCheckedListBytes or more.
[[nodiscard]] constexpr bool isCheckedList(std::uint64_t count,
                                           std::uint64_t elementBytes) noexcept {
  return elementBytes != 0 && count >= kCheckedListBytes / elementBytes;
}

/// prepareConstruction() for `list` growing to `count` elements on
/// `layout`, with the growth of `Vector`, measured once.
template <class Vector>
Preparation prepareToBuild(const Vector& list, std::uint64_t count, const PageLayout& layout,
                           const ConstructionOptions& options) {
  constexpr std::uint64_t kElementBytes = sizeof(typename Vector::value_type);
  if (!isCheckedList(count, kElementBytes)) {
    return {};
  }
  static const Growth growth = measureGrowth<Vector>();
  return prepareConstruction(count, list.capacity(), kElementBytes, growth, layout, options);
}

}  // namespace solver

#endif  // SOLVER_MEMORY_CONSTRUCTION_HPP
