#ifndef SOLVER_MEMORY_ROOMS_HPP
#define SOLVER_MEMORY_ROOMS_HPP

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "memory/model.hpp"
#include "platform/memory_limits.hpp"

/// The rooms that the system's limits leave a list, and the judgement of a
/// need against them (docs/memory.md states the rule). Pure: the limits are
/// read by platform/memory_limits.hpp, and admission/admit.hpp applies
/// the judgement.
namespace solver {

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
  /// The cgroup whose runs share the room, by the kernel's identity
  /// (platform::CgroupRoom::identity) or, where that is not known, its
  /// directory; empty for the others.
  std::string directory;
};

/// Returns the rooms that `limits` state, in the order of LimitSource.
[[nodiscard]] std::vector<Room> roomsOf(const platform::MemoryLimits& limits);

/// A construction or growth that does not fit.
struct Refusal {
  /// Its need under the room's charge plus its margin, in bytes.
  Bytes need;
  Room room;
  /// The same need in MiB, rounded up: the figure a refusal states.
  std::uint64_t needMiB;
  /// What other runs of the program have claimed of the room's free bytes
  /// and not yet charged, which the refusal counted as taken: 0 where none.
  std::uint64_t claimed = 0;
  /// Where a run that may not wait would fit once the runs ahead of it are
  /// done: how many they are, and what they hold or have claimed, in bytes
  /// (0 runs otherwise).
  std::uint64_t aheadRuns = 0;
  std::uint64_t aheadBytes = 0;
};

/// A construction's or growth's need under each charge.
struct Needs {
  Bytes touched;
  Bytes address;
  Bytes span;

  [[nodiscard]] Bytes under(Charge charge) const noexcept;
};

/// Returns the refusal of a construction whose needs are `needs`, against
/// the room that it passes by the most (the first such of `rooms` on a tie),
/// or std::nullopt when every room holds its need plus its charge's
/// `margin` (the address-space one for a mapped span). A
/// 32-bit address space, which no setting widens, is named only where no
/// limit refuses. Its needMiB is its need's, rounded up.
[[nodiscard]] std::optional<Refusal> judge(const Needs& needs, const std::vector<Room>& rooms,
                                           const Margin& margin) noexcept;

/// What a list's construction throws when it would pass a room: a
/// std::bad_alloc that also says which room, and by how much.
class ListMemoryError : public std::bad_alloc {
 public:
  // Taken by value and moved, which cannot throw, as copying its room's
  // directory could.
  // cppcheck-suppress passedByValue
  explicit ListMemoryError(Refusal refusal) noexcept : refusal_(std::move(refusal)) {}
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

}  // namespace solver

#endif  // SOLVER_MEMORY_ROOMS_HPP
