#ifndef SOLVER_ADMISSION_SURROUNDINGS_HPP
#define SOLVER_ADMISSION_SURROUNDINGS_HPP

#include <chrono>
#include <cstdint>
#include <memory>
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

/// The ledger of claims that runs of one user share. Destroying it
/// withdraws this run's claim, as withdraw() does.
class Ledger : public HeldClaim {
 public:
  /// Whether the ledger can be used; where not, problem() says why, or is
  /// empty where the platform has no ledger.
  [[nodiscard]] virtual bool usable() const = 0;
  /// The last problem: why the ledger cannot be used, why the lock failed
  /// or why a publish failed. One line, without the program's name.
  [[nodiscard]] virtual std::string problem() const = 0;
  /// The ledger's directory.
  [[nodiscard]] virtual std::string path() const = 0;
  /// Takes the ledger's lock, trying for at most `patience`.
  [[nodiscard]] virtual platform::LedgerLock lock(std::chrono::milliseconds patience) = 0;
  virtual void unlock() = 0;
  /// Reads the claims of the other runs and how their processes stand,
  /// removing those of runs that have died where it can (under the lock; a
  /// look without it only reads).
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
