#ifndef SOLVER_MEMORY_GRANT_HPP
#define SOLVER_MEMORY_GRANT_HPP

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "memory/model.hpp"
#include "memory/rooms.hpp"

/// What an admitted list may do, which its allocator holds for as long as
/// the list lives, and the check of each growth against it. Pure: the
/// rooms were read once, at the admission (admission/admit.hpp), and a
/// growth reads nothing of the system.
namespace solver {

/// A claim published among the runs that share a room: withdrawn when the
/// object is destroyed.
class HeldClaim {
 public:
  HeldClaim() = default;
  HeldClaim(const HeldClaim&) = delete;
  HeldClaim& operator=(const HeldClaim&) = delete;
  virtual ~HeldClaim() = default;
  /// Publishes the claim again where it has gone from the ledger (its file
  /// or directory deleted), so that the runs that share the room still
  /// count it: called between the list's blocks, at the cost of a check of
  /// the held file where it has not gone. Does nothing where it cannot.
  virtual void keepSeen() {}
};

/// The terms of one list: how its blocks are laid out, the rooms each of its
/// growths is checked against (empty: none is checked), as they stood beside
/// the other runs' claims at its admission, and its claim, withdrawn when
/// the grant goes, after the list's memory.
struct Grant {
  PageLayout layout;
  std::vector<Room> rooms;
  std::uint64_t processors = 1;
  /// nullptr where no claim was published.
  std::unique_ptr<HeldClaim> claim;
};

/// Returns the refusal of a growth of a list that holds `held` bytes and
/// takes a new block of `block` bytes, against `grant`'s rooms, or
/// std::nullopt where they hold it (or state none).
[[nodiscard]] std::optional<Refusal> refuseGrowth(const Grant& grant, std::uint64_t held,
                                                  std::uint64_t block);

}  // namespace solver

#endif  // SOLVER_MEMORY_GRANT_HPP
