#ifndef SOLVER_PLATFORM_CLAIM_LEDGER_HPP
#define SOLVER_PLATFORM_CLAIM_LEDGER_HPP

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// The ledger of claims that runs of the program on one machine share. It
/// stores and returns each claim's text as its run wrote it, and knows
/// nothing of what the text says (memory/claims.hpp does). On Linux it is a
/// directory that only its owner can write: $SOLVER_RUNTIME_DIR where it is
/// set, otherwise /run/solver for root, "solver" in $XDG_RUNTIME_DIR or
/// /run/user/UID for another user, and "solver-UID" in $TMPDIR (else /tmp)
/// for a user with no runtime directory. Each run that claims keeps one file
/// there, created with O_EXCL and held under flock(LOCK_EX) for as long as
/// the run lives, so the kernel itself tells a live claim from one whose run
/// has died: a claim file that can be locked is stale, and is removed by the
/// next run that reads the ledger under its lock. A run that ends normally
/// withdraws its claim itself, once its list is freed. A claim is published,
/// and a stale one removed, under flock() of the directory, which a run
/// holds only while it reads the rooms and publishes its claim; a claim is
/// rewritten in place at its length, so a read without the lock sees one
/// version or the other whole. No path is followed through a symlink, and a
/// directory or file that another user could write is not used. Elsewhere
/// there is no ledger, and runs judge their rooms alone.
namespace platform {

/// How a try at the ledger's lock ended.
enum class LedgerLock {
  locked,
  /// Another run held it for the whole patience.
  timedOut,
  /// The lock call failed (errorNumber() says why).
  failed,
};

/// This run's view of the ledger: the directory, the lock and its own
/// claim, which it withdraws when destroyed; a process that ends with its
/// claim leaves it to the kernel, which drops the claim's lock once the
/// process's memory is freed.
class ClaimLedger {
 public:
  /// Opens the ledger, creating its directory where it is missing. A ledger
  /// that cannot be used is not usable(), and problem() says why; where the
  /// platform has none, problem() is empty.
  ClaimLedger();
  ClaimLedger(const ClaimLedger&) = delete;
  ClaimLedger& operator=(const ClaimLedger&) = delete;
  ~ClaimLedger();

  [[nodiscard]] bool usable() const noexcept { return directory_ >= 0; }
  /// Why the ledger cannot be used, as "cannot open /run/solver: Permission
  /// denied"; empty where it can, or where the platform has no ledger. Once
  /// usable, why the last lock() or publish() failed, as "cannot lock
  /// /run/solver: No locks available".
  [[nodiscard]] const std::string& problem() const noexcept { return problem_; }
  /// The ledger's directory.
  [[nodiscard]] const std::string& path() const noexcept { return path_; }

  /// Takes the ledger's lock, trying again while another run holds it for
  /// at most `patience`, and again at once after an interrupted call.
  [[nodiscard]] LedgerLock lock(std::chrono::milliseconds patience) noexcept;
  /// The errno of the lock call that failed (problem() says it in words).
  [[nodiscard]] int errorNumber() const noexcept { return error_; }
  /// Releases the lock.
  void unlock() noexcept;

  /// Returns the texts of the claims of every other live run; under the
  /// lock, removes the files of runs that have died (without it, only reads
  /// them). Passes over what is not a claim file (another file type, a link,
  /// another owner's file); a call that fails is kept for failure(), since a
  /// claim may then be hidden.
  [[nodiscard]] std::vector<std::string> claims();
  /// Empty where the last claims() read every claim; otherwise one line
  /// that says which call failed and why.
  [[nodiscard]] const std::string& failure() const noexcept { return failure_; }
  /// The texts of the claims of the runs that had died that the last
  /// claims() found (and, under the lock, removed).
  [[nodiscard]] const std::vector<std::string>& ended() const noexcept { return ended_; }

  /// Publishes `text` as the claim of this run, process `pid` that arrived
  /// at `arrival` (which name its file), or replaces the one it published,
  /// under the lock. A text that replaces another has its length. Returns
  /// false where the file cannot be written, and problem() says why.
  bool publish(std::int64_t pid, std::uint64_t arrival, std::string_view text);

  /// Withdraws this run's claim, if it published one.
  void withdraw() noexcept;

 private:
  std::string path_;
  std::string problem_;
  std::string claimName_;
  int directory_ = -1;
  int claim_ = -1;
  int error_ = 0;
  std::string failure_;
  std::vector<std::string> ended_;
  bool locked_ = false;
};

/// This process as a claim names it: its pid, its start time in clock
/// ticks since boot (0 where it cannot be read), now on the clock that
/// orders arrivals (CLOCK_BOOTTIME where there is one), and the memory it
/// holds now, in bytes (0 where it cannot be read).
struct ProcessIdentity {
  std::int64_t pid;
  std::uint64_t startTime;
  std::uint64_t now;
  std::uint64_t resident;
};
[[nodiscard]] ProcessIdentity thisProcess();

/// How a live process stands: whether it is stopped (SIGSTOP, a debugger),
/// its start time in clock ticks since boot, and the memory it holds now, in
/// bytes (0 where that cannot be read). std::nullopt where there is no such
/// process, or its state cannot be read.
struct ProcessState {
  bool stopped;
  std::uint64_t startTime;
  std::uint64_t resident;
};
[[nodiscard]] std::optional<ProcessState> processState(std::int64_t pid);

/// Returns whether the cgroup at `directory` is frozen (cgroup v2's freezer,
/// as docker pause uses it); false where it cannot be read.
[[nodiscard]] bool isFrozen(const std::string& directory);

/// Returns the memory that process `pid` holds now, in bytes, where it is the
/// process that started at `startTime` (clock ticks since boot); std::nullopt
/// where it is not, or cannot be read.
[[nodiscard]] std::optional<std::uint64_t> residentBytesOf(std::int64_t pid,
                                                           std::uint64_t startTime);

/// What /proc/PID/stat says of a process that a claim cares for.
struct ProcessStat {
  /// Stopped by a signal or a debugger (state T or t).
  bool stopped;
  /// Its start time in clock ticks since boot (field 22).
  std::uint64_t startTime;
};

/// Returns the state and start time of the text of /proc/PID/stat, read
/// after the last ')' (the command's name may hold spaces and parentheses);
/// std::nullopt for a text that does not have them.
/// Ex. parseProcessStat("7 (a b) T 1 ... 123 ...") has stopped true.
[[nodiscard]] std::optional<ProcessStat> parseProcessStat(std::string_view text) noexcept;

/// Returns the resident bytes of the text of /proc/PID/statm, its second
/// field in pages of `pageBytes`; std::nullopt for malformed text.
[[nodiscard]] std::optional<std::uint64_t> parseResidentBytes(std::string_view text,
                                                              std::uint64_t pageBytes) noexcept;

}  // namespace platform

#endif  // SOLVER_PLATFORM_CLAIM_LEDGER_HPP
