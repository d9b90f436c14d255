#ifndef SOLVER_MEMORY_CONSTRUCTION_HPP
#define SOLVER_MEMORY_CONSTRUCTION_HPP

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "memory/claims.hpp"
#include "memory/model.hpp"
#include "memory/rooms.hpp"
#include "platform/memory_limits.hpp"

/// The construction step, or admission: before a checked list's first
/// element, judges its need (memory/model.hpp) against the rooms of this
/// process (memory/rooms.hpp) beside the claims of its siblings
/// (memory/claims.hpp), publishes its own claim, and waits its turn where it
/// must. docs/memory.md states the rule.
///
/// Everything it reads or waits on comes through Surroundings: the limits,
/// the ledger, the clock and the sleep (systemSurroundings() in the program,
/// fakes in the tests). It prints nothing and keeps nothing between calls:
/// it returns a Decision, whose Grant the list holds for as long as it lives
/// (ListAllocator keeps it), and with it the published claim.
///
///   request ──admit()──▶ Decision ─┬─ grant: rooms, margin, claim ─▶ each growth's check
///                                  ├─ refusal / unreadable limit / lost turn
///                                  └─ notice (a line for main to print)
namespace solver {

/// How long a run tries the ledger's lock, which a run holds while it reads
/// the claims and the rooms: long enough for a loaded or emulated machine,
/// short enough that a run stopped while holding it does not hold the
/// others up for long unseen.
inline constexpr std::chrono::milliseconds kLedgerPatience{5000};

/// How often a waiting run looks at the ledger again.
inline constexpr std::chrono::milliseconds kWaitPoll{10};

/// How long after a sibling's end its memory may still be on its way back
/// to the kernel: another process that reads its /proc files holds its
/// memory for as long as the read lasts. A refusal by a room that the
/// sibling shared looks again for at most this long, once.
inline constexpr std::chrono::milliseconds kSettling{200};

/// This process as its claim names it.
struct Self {
  std::int64_t pid = 0;
  /// Its start time in clock ticks since boot: 0 where it cannot be read.
  std::uint64_t startTime = 0;
  /// Now on the clock that every process of the machine shares, in
  /// nanoseconds: the order of turns.
  std::uint64_t arrival = 0;
  /// The memory it holds now, in bytes: 0 where it cannot be read.
  std::uint64_t resident = 0;
};

/// How a try at the ledger's lock ended.
enum class LockResult {
  locked,
  /// Another run held it for the whole patience.
  timedOut,
  /// The lock call failed (Ledger::problem() says why).
  failed,
};

/// What one look at the ledger found.
struct Look {
  /// The claims of the other live runs.
  std::vector<Sibling> siblings;
  /// The claims of runs that had died, found in this look.
  std::vector<Claim> ended;
  /// Empty where every claim was read; otherwise one line that says what
  /// could not be read, as "cannot read the claims in /run/solver: Input/
  /// output error": a sibling may be hidden.
  std::string failure;
};

/// The ledger of claims, as the construction step uses it: the directory
/// that runs of one user share (platform/claim_ledger.hpp on Linux).
class Ledger {
 public:
  Ledger() = default;
  Ledger(const Ledger&) = delete;
  Ledger& operator=(const Ledger&) = delete;
  virtual ~Ledger() = default;

  /// Whether the ledger can be used; where not, problem() says why, or is
  /// empty where the platform has no ledger.
  [[nodiscard]] virtual bool usable() const = 0;
  /// The last problem: why the ledger cannot be used, why the lock failed
  /// or why a publish failed. One line, without the program's name.
  [[nodiscard]] virtual std::string problem() const = 0;
  /// The ledger's directory.
  [[nodiscard]] virtual std::string path() const = 0;
  /// Takes the ledger's lock, trying for at most `patience`.
  [[nodiscard]] virtual LockResult lock(std::chrono::milliseconds patience) = 0;
  virtual void unlock() = 0;
  /// Reads the claims of the other runs, removing those of runs that have
  /// died where it can (under the lock; a look without it only reads).
  [[nodiscard]] virtual Look look() = 0;
  /// What `sibling` holds now, in bytes: a second reading, taken after the
  /// rooms were read.
  [[nodiscard]] virtual std::uint64_t residentNow(const Sibling& sibling) = 0;
  /// Publishes `claim` as this run's, or replaces the one it published.
  /// Returns false where it could not be written (problem() says why).
  [[nodiscard]] virtual bool publish(const Claim& claim) = 0;
  /// Withdraws this run's claim, if it published one.
  virtual void withdraw() = 0;
};

/// What the construction step reads and waits on.
class Surroundings {
 public:
  Surroundings() = default;
  Surroundings(const Surroundings&) = delete;
  Surroundings& operator=(const Surroundings&) = delete;
  virtual ~Surroundings() = default;

  [[nodiscard]] virtual platform::MemoryLimits limits() = 0;
  [[nodiscard]] virtual std::uint64_t processors() = 0;
  [[nodiscard]] virtual Self self() = 0;
  /// The ledger for one construction; nullptr where runs are not to take
  /// turns (the list is judged against its rooms alone, silently).
  [[nodiscard]] virtual std::unique_ptr<Ledger> openLedger() = 0;
  [[nodiscard]] virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
};

/// The system's limits, clock and sleep, with the machine's ledger where
/// `withLedger` (the program's) and none otherwise (tests and fuzzers, which
/// so never make a user's run wait).
[[nodiscard]] std::shared_ptr<Surroundings> systemSurroundings(bool withLedger);

/// How this process admits its lists: what it reads, whether a run that
/// would fit without its siblings waits for them (otherwise it is refused
/// at once, --no-wait), and how a notice is told to the user.
struct Admission {
  std::shared_ptr<Surroundings> surroundings;
  bool mayWait = true;
  std::function<void(const std::string& line)> tell;
};

/// What a list may do, held by the list (its allocator) for as long as it
/// lives: the rooms each of its growths is checked against, as they stood
/// beside the siblings' claims when it was admitted, and its claim, which
/// is withdrawn when the grant goes, after the list's memory.
struct Grant {
  /// Empty where no limit is known.
  std::vector<Room> rooms;
  std::uint64_t processors = 1;
  /// The ledger that holds this run's claim; nullptr where none was
  /// published.
  std::unique_ptr<Ledger> claim;
};

/// How a wait stands, at each look.
struct Waiting {
  /// The runs waited for, and what they hold or have claimed, in bytes.
  std::uint64_t runs = 0;
  std::uint64_t bytes = 0;
  /// How many of those runs are stopped (SIGSTOP, a debugger, a frozen
  /// cgroup).
  std::uint64_t stopped = 0;
  /// Empty, or why the run waits besides memory: a line, as "another run
  /// has held the lock of /run/solver for 5 s".
  std::string reason;
};

/// What a list of `count` elements of `elementBytes`, grown from
/// `capacity` by `growth` on `layout`, asks to be admitted; its answer is
/// written into `answerBuffer` bytes of the kernel's buffer, charged to this
/// process beside the finished list (an enlarged pipe on standard output; 0
/// where there is none to count).
struct ListRequest {
  std::uint64_t count;
  std::uint64_t capacity;
  std::uint64_t elementBytes;
  Growth growth;
  PageLayout layout;
  std::uint64_t answerBuffer = 0;
};

/// What the construction step decided: exactly one of grant (it may build;
/// nullptr for a list below kCheckedListBytes, which is not checked),
/// refusal, unreadable, lostTurn or pastMemory.
struct Decision {
  std::shared_ptr<const Grant> grant;
  /// It does not fit beside what others than its siblings hold (or, without
  /// waiting, beside their claims too).
  std::optional<Refusal> refusal;
  /// A file that states one of its limits cannot be read.
  std::optional<platform::UnreadableLimit> unreadable;
  /// It cannot take its turn and does not build beside siblings it cannot
  /// see: one line, without the program's name.
  std::string lostTurn;
  /// No room is stated and its size passes 64 bits.
  bool pastMemory = false;
  /// A line for the user where it went on without its siblings' claims (the
  /// ledger cannot be used); empty otherwise.
  std::string notice;
};

/// Admits `request` by `admission`: returns at once, reading nothing, for a
/// list below kCheckedListBytes; otherwise a grant once it may build, having
/// published its claim, after waiting for its siblings where
/// admission.mayWait allows, calling `waiting` at each look of the wait.
[[nodiscard]] Decision admit(const ListRequest& request, const Admission& admission,
                             const std::function<void(const Waiting&)>& waiting);

/// What a construction throws where it cannot take its turn among its
/// siblings (Decision::lostTurn): a std::bad_alloc that says why.
class TurnError : public std::bad_alloc {
 public:
  explicit TurnError(std::string line) : line_(std::move(line)) {}
  [[nodiscard]] const char* what() const noexcept override;
  [[nodiscard]] const std::string& line() const noexcept { return line_; }

 private:
  std::string line_;
};

/// Throws what `decision` says where it refuses the list: ListMemoryError,
/// UnreadableLimitError, TurnError or std::bad_alloc.
void enforce(const Decision& decision);

/// Throws ListMemoryError when a list holding `held` bytes may not take a
/// new block of `block` bytes: against the rooms of `grant`, or where the
/// list has none, against this process's rooms read now. The check of each
/// growth, behind the one of the whole construction.
void requireGrowthRoom(const Grant* grant, std::uint64_t held, std::uint64_t block,
                       const PageLayout& layout);

/// Returns whether a list of `count` elements of `elementBytes` is checked
/// before it is built: its exact finished size is kCheckedListBytes or more
/// (isCheckedSize()).
[[nodiscard]] constexpr bool isCheckedList(std::uint64_t count,
                                           std::uint64_t elementBytes) noexcept {
  return isCheckedSize(Bytes{count} * elementBytes);
}

/// The request of `list` growing to `count` elements on `layout`, with the
/// growth of `Vector`, measured once, and its answer written into
/// `answerBuffer` bytes of the kernel's buffer (ListRequest).
template <class Vector>
ListRequest requestToBuild(const Vector& list, std::uint64_t count, const PageLayout& layout,
                           std::uint64_t answerBuffer = 0) {
  constexpr std::uint64_t kElementBytes = sizeof(typename Vector::value_type);
  if (!isCheckedList(count, kElementBytes)) {
    return ListRequest{count, list.capacity(), kElementBytes, Growth{1024}, layout, answerBuffer};
  }
  static const Growth growth = measureGrowth<Vector>();
  return ListRequest{count, list.capacity(), kElementBytes, growth, layout, answerBuffer};
}

}  // namespace solver

#endif  // SOLVER_MEMORY_CONSTRUCTION_HPP
