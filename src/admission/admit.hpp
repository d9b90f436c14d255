#ifndef SOLVER_ADMISSION_ADMIT_HPP
#define SOLVER_ADMISSION_ADMIT_HPP

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "admission/surroundings.hpp"
#include "memory/claims.hpp"
#include "memory/grant.hpp"
#include "memory/list_allocator.hpp"
#include "memory/model.hpp"
#include "memory/rooms.hpp"
#include "platform/memory_limits.hpp"

/// The admission: before a checked list's first element, judges its need
/// (memory/model.hpp) against the rooms of this process (memory/rooms.hpp)
/// beside the claims of the other runs (memory/claims.hpp), publishes its
/// own claim and waits its turn where it must. It reads only through its
/// Surroundings, prints nothing, and returns what it decided as a value.
/// docs/memory.md states the rule; docs/design.md draws the steps.
namespace solver {

/// How long a run tries the ledger's lock, which a run holds while it reads
/// the claims and the rooms.
inline constexpr std::chrono::milliseconds kLedgerPatience{5000};

/// How long a waiting run sleeps for the ledger to change before it looks
/// again all the same: memory that frees without a claim's change (another
/// program's, a sibling's as it exits) is seen within this long.
inline constexpr std::chrono::milliseconds kWaitPoll{250};

/// How often a run looks again while a sibling that ended may still be
/// giving its memory back (kSettling).
inline constexpr std::chrono::milliseconds kSettlingPoll{10};

/// How long after a sibling's end its memory may still be on its way back
/// to the kernel. A refusal by a room that the sibling shared looks again
/// for at most this long, once.
inline constexpr std::chrono::milliseconds kSettling{200};

/// What one look at the ledger found.
struct Look {
  /// The claims of the other live runs, with how each run stands now.
  std::vector<Sibling> siblings;
  /// The claims of runs that had died, found in this look.
  std::vector<Claim> ended;
  /// Empty where every claim was read; otherwise one line that says what
  /// could not be read, as "cannot read the claims in /run/solver: Input/
  /// output error": a sibling may be hidden.
  std::string failure;
};

/// Reads `ledger`'s claims, and how each run stands through `surroundings`:
/// only the process that published a claim (its start time matches), not
/// another that reuses its number, and only where it can go before the run
/// of `self` (a builder, or an earlier waiter): a later waiter's memory and
/// state weigh in no turn of this run's, and are left at 0 and running.
/// Texts that hold no claim are passed over.
[[nodiscard]] Look lookAt(Ledger& ledger, Surroundings& surroundings, const Claim& self);

/// What a list of `count` elements of `elementBytes`, grown from `capacity`
/// by `growth` on `layout`, asks to be admitted; its answer is written into
/// `answerBuffer` bytes of the kernel's buffer charged to this process (an
/// enlarged pipe; 0 where there is none). `checked` says whether it is
/// judged at all (requestToBuild() decides it, once).
struct ListRequest {
  std::uint64_t count;
  std::uint64_t capacity;
  std::uint64_t elementBytes;
  Growth growth;
  PageLayout layout;
  std::uint64_t answerBuffer = 0;
  bool checked = true;
};

/// What a request needs under each charge, and its margin, as its
/// admission judges them against the rooms.
struct ListNeed {
  ConstructionPlan plan;
  Margin margin;
  Needs needs;
};

/// Returns what `request` needs on a machine of `processors` processors.
[[nodiscard]] ListNeed needOf(const ListRequest& request, std::uint64_t processors) noexcept;

/// The run may build: its grant.
struct Granted {
  std::shared_ptr<const Grant> grant;
};

/// Another run held the ledger's lock, the directory `ledger`'s, for the
/// whole patience: `holder` where the system names it.
struct LockHeld {
  std::string ledger;
  std::chrono::seconds waited;
  std::optional<platform::LockHolder> holder = std::nullopt;
};

/// No place that only this user can open could be had for the ledger: the
/// one line that names the place and SOLVER_RUNTIME_DIR.
struct NoLedgerPlace {
  std::string why;
};

/// The run cannot take its turn, and does not build beside runs it cannot
/// see: the ledger's problem, one line without the program's name, the lock
/// that another run held, or a ledger without a place.
struct LostTurn {
  std::variant<std::string, LockHeld, NoLedgerPlace> why;
};

/// No room is stated and the list's size passes 64 bits.
struct PastMemory {};

/// What the admission decided: a grant, or one way of refusing.
using Admitted = std::variant<Granted, Refusal, platform::UnreadableLimit, LostTurn, PastMemory>;

/// Where a waiting run shows how its wait stands: called with no lock held.
class WaitSink {
 public:
  WaitSink() = default;
  WaitSink(const WaitSink&) = delete;
  WaitSink& operator=(const WaitSink&) = delete;
  virtual ~WaitSink() = default;
  /// At each look of a wait for memory.
  virtual void waiting(const Waited& waited) = 0;
  /// Once per admission, the first time another run holds the lock past
  /// the patience and this run goes on waiting for it.
  virtual void lockHeld(const LockHeld& held) = 0;
};

/// How this process admits its lists: what it reads, and whether a run that
/// would fit without its siblings waits for them (otherwise it is refused at
/// once, --no-wait).
struct Admission {
  Surroundings& surroundings;
  bool mayWait = true;
};

/// Admits `request` by `admission`: at once, reading nothing, a grant of
/// no rooms for a request that is not checked; otherwise a grant once it
/// may build, having published its claim, after waiting for its siblings
/// where admission.mayWait allows, telling `sink` how the wait stands.
[[nodiscard]] Admitted admit(const ListRequest& request, const Admission& admission,
                             WaitSink& sink);

/// Returns whether a list of `count` elements of `elementBytes` is checked
/// before it is built: its exact finished size is kCheckedListBytes or more.
[[nodiscard]] constexpr bool isCheckedList(std::uint64_t count,
                                           std::uint64_t elementBytes) noexcept {
  return isCheckedSize(Bytes{count} * elementBytes);
}

/// The request of `list` growing to `count` elements, answered into
/// `answerBuffer` bytes of the kernel's buffer: a checked list with the
/// growth of `Vector`, measured once, on `layout()`; any other on base pages,
/// so that it reads no file.
template <class Vector, class Layout>
ListRequest requestToBuild(const Vector& list, std::uint64_t count, Layout layout,
                           std::uint64_t answerBuffer = 0) {
  constexpr std::uint64_t kElementBytes = sizeof(typename Vector::value_type);
  if (!isCheckedList(count, kElementBytes)) {
    return ListRequest{count,        list.capacity(),   kElementBytes,
                       Growth{1024}, smallListLayout(), answerBuffer,
                       false};
  }
  static const Growth growth = measureGrowth<Vector>();
  return ListRequest{count, list.capacity(), kElementBytes, growth, layout(), answerBuffer, true};
}

}  // namespace solver

#endif  // SOLVER_ADMISSION_ADMIT_HPP
