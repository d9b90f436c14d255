#ifndef SOLVER_ADMISSION_SURROUNDINGS_HPP
#define SOLVER_ADMISSION_SURROUNDINGS_HPP

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "memory/claims.hpp"
#include "memory/grant.hpp"
#include "platform/claim_ledger.hpp"
#include "platform/memory_limits.hpp"

/// Everything the admission reads, waits on or writes outside the process,
/// in the platform layer's own types: the system's (admission/system.cpp)
/// in the program, fakes in the unit tests.
namespace solver {

/// The ledger of claims that runs of one user share, as the platform keeps
/// it: claims as texts. Destroying it withdraws this run's claim, as
/// withdraw() does.
class Ledger : public HeldClaim {
 public:
  /// Whether the run takes turns (open), the platform keeps no ledger
  /// (absent: problem() is empty), or no place for it could be had
  /// (unplaced: problem() is the one line that says why).
  [[nodiscard]] virtual platform::LedgerState state() const = 0;
  /// The last problem: why the ledger cannot be used, why the lock failed
  /// or why a publish failed. One line, without the program's name.
  [[nodiscard]] virtual std::string problem() const = 0;
  /// The ledger's directory.
  [[nodiscard]] virtual std::string path() const = 0;
  /// Takes the ledger's lock, trying for at most `patience`.
  [[nodiscard]] virtual platform::LedgerLock lock(std::chrono::milliseconds patience) = 0;
  virtual void unlock() = 0;
  /// The directory whose lock the last lock() waited for, and the process
  /// that holds it with its state; std::nullopt where none is seen.
  [[nodiscard]] virtual std::string lockWaitedFor() const = 0;
  [[nodiscard]] virtual std::optional<platform::LockHolder> lockHolder() const = 0;
  /// Reads the texts of the other live runs' claims, removing those of runs
  /// that have died where it can (under the lock; without it, only reads).
  [[nodiscard]] virtual std::vector<std::string> claims() = 0;
  /// The texts of the claims of dead runs that the last claims() found.
  [[nodiscard]] virtual std::vector<std::string> ended() const = 0;
  /// Empty where the last claims() read every claim; otherwise one line that
  /// says what could not be read: a sibling may be hidden.
  [[nodiscard]] virtual std::string failure() const = 0;
  /// Publishes `text` as the claim of process `pid`, arrived at `arrival`,
  /// or replaces the one it published. Returns false where it could not be
  /// written (problem() says why).
  [[nodiscard]] virtual bool publish(std::int64_t pid, std::uint64_t arrival,
                                     const std::string& text) = 0;
  /// Withdraws this run's claim, if it published one.
  virtual void withdraw() = 0;
  /// Whether the claim this run published has gone from the ledger (its
  /// file or the ledger's directory deleted); false where none is published.
  [[nodiscard]] virtual bool claimGone() = 0;
  /// Publishes the last claim again where it has gone, making the ledger's
  /// directory again where it went. Returns false where it could not be
  /// written (problem() says why).
  [[nodiscard]] virtual bool republish() = 0;
  void keepSeen() final {
    if (claimGone()) {
      static_cast<void>(republish());
    }
  }
};

/// What the admission reads and waits on.
class Surroundings {
 public:
  Surroundings() = default;
  Surroundings(const Surroundings&) = delete;
  Surroundings& operator=(const Surroundings&) = delete;
  virtual ~Surroundings() = default;

  [[nodiscard]] virtual platform::MemoryLimits limits() = 0;
  [[nodiscard]] virtual std::uint64_t processors() = 0;
  [[nodiscard]] virtual platform::ProcessIdentity self() = 0;
  /// How process `pid` stands, its cgroup's freezer included; std::nullopt
  /// where there is none.
  [[nodiscard]] virtual std::optional<platform::ProcessState> processState(std::int64_t pid) = 0;
  /// What process `pid`, started at `startTime`, holds now, in bytes.
  [[nodiscard]] virtual std::optional<std::uint64_t> residentBytesOf(std::int64_t pid,
                                                                     std::uint64_t startTime) = 0;
  /// The ledger for one admission; nullptr where runs are not to take
  /// turns (the list is judged against its rooms alone, silently).
  [[nodiscard]] virtual std::unique_ptr<Ledger> openLedger() = 0;
  [[nodiscard]] virtual std::chrono::steady_clock::time_point now() = 0;
  /// Returns once the ledger may have changed, after `timeout` at most.
  virtual void waitForChange(std::chrono::milliseconds timeout) = 0;
};

/// The system's limits, clock and sleep, with the machine's ledger where
/// `withLedger` (the program's) and none otherwise (tests and fuzzers, which
/// so never make a user's run wait).
[[nodiscard]] std::unique_ptr<Surroundings> systemSurroundings(bool withLedger);

}  // namespace solver

#endif  // SOLVER_ADMISSION_SURROUNDINGS_HPP
