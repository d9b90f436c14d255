#ifndef SOLVER_PLATFORM_CLAIM_LEDGER_HPP
#define SOLVER_PLATFORM_CLAIM_LEDGER_HPP

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// The ledger of claims that runs of the program on one machine share. It
/// stores and returns each claim's text as its run wrote it, and knows
/// nothing of what the text says (memory/claims.hpp does). On Linux it is a
/// directory that only its owner can open (0700, owner checked on the open
/// descriptor), in a parent that no other user can rename it out of; where
/// the usual place is another user's, the user's own directories named like
/// it with a suffix serve instead, found by their owner. Each claim is a
/// file of mode 0600 that its run holds under flock(LOCK_EX) while it lives,
/// created already locked. docs/memory.md states the place, the one rule for
/// entries that are not claims, and why no other user can break it.
/// Elsewhere there is no ledger, and runs judge their rooms alone.
namespace platform {

/// Where a user's ledger is looked for: the directory `name` in `parent`.
struct LedgerPlace {
  std::string parent;
  std::string name;
  /// Named by SOLVER_RUNTIME_DIR: no other place stands in for it.
  bool chosen = false;

  [[nodiscard]] std::string path() const {
    return parent == "/" ? "/" + name : parent + '/' + name;
  }
  friend bool operator==(const LedgerPlace&, const LedgerPlace&) = default;
};

/// Returns the usual place of the ledger of user `user`, where `environment`
/// returns a variable's value (std::nullopt where unset) and `isOwnDirectory`
/// tells a directory of the user's: an absolute $SOLVER_RUNTIME_DIR (its
/// trailing slashes dropped), else /run/solver for root, else "solver" in
/// $XDG_RUNTIME_DIR or /run/user/UID (the first that is the user's own),
/// else "solver-UID" in an absolute $TMPDIR or /tmp.
/// Ex. ledgerPlace(0, none, any) == LedgerPlace{"/run", "solver"}.
[[nodiscard]] LedgerPlace ledgerPlace(
    std::uint32_t user,
    const std::function<std::optional<std::string>(const char* name)>& environment,
    const std::function<bool(const std::string& path)>& isOwnDirectory);

/// How this run stands with the ledger.
enum class LedgerState : std::uint8_t {
  /// Open: the run takes turns with the other runs of its user.
  open,
  /// The system keeps no ledger (problem() is empty).
  absent,
  /// No place that only this user can open could be had: problem() is the
  /// one line that names the place and SOLVER_RUNTIME_DIR. A checked run
  /// refuses rather than build as if alone.
  unplaced,
};

/// The process that holds a lock, and its state letter of /proc/PID/stat
/// ('T' stopped, 'D' in the kernel, as a frozen process reads, ...).
struct LockHolder {
  std::int64_t pid;
  char state;

  friend bool operator==(const LockHolder&, const LockHolder&) = default;
};

/// Returns the pid that /proc/locks text `locks` names as holding a flock()
/// on the file of device `major`:`minor` and inode `inode` (the waiters'
/// "->" lines passed over); std::nullopt where none does.
/// Ex. "1: FLOCK  ADVISORY  WRITE 42 00:1d:7 0 EOF\n" names 42 for 0, 0x1d, 7.
[[nodiscard]] std::optional<std::int64_t> parseLockHolder(std::string_view locks,
                                                          std::uint32_t major, std::uint32_t minor,
                                                          std::uint64_t inode) noexcept;

/// The file that states whether a process's cgroup is frozen, where
/// `cgroups` and `mounts` are its /proc/PID/cgroup and the reader's
/// /proc/self/mountinfo: v1's freezer.state of the freezer hierarchy, and
/// v2's cgroup.events of the unified one, each where mounted.
struct FreezerFiles {
  std::optional<std::string> v1State;
  std::optional<std::string> v2Events;

  friend bool operator==(const FreezerFiles&, const FreezerFiles&) = default;
};
[[nodiscard]] FreezerFiles freezerFiles(std::string_view cgroups, std::string_view mounts);

/// Returns whether the texts of the freezer files say frozen: v1's
/// "FROZEN" or "FREEZING", or a line "frozen 1" anywhere in v2's events.
[[nodiscard]] bool saysFrozen(std::string_view v1State, std::string_view v2Events) noexcept;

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
  /// Opens the ledger at this user's ledgerPlace(), creating its directory
  /// where it is missing; where that place is not a directory that only
  /// this user can open, and was not chosen, the user's directories named
  /// like it with a suffix serve (one made where there is none). state()
  /// says how it ended, problem() why where not open.
  ClaimLedger();
  /// The same at `place`.
  explicit ClaimLedger(LedgerPlace place);
  ClaimLedger(const ClaimLedger&) = delete;
  ClaimLedger& operator=(const ClaimLedger&) = delete;
  ~ClaimLedger();

  [[nodiscard]] bool usable() const noexcept { return !directories_.empty(); }
  /// Whether the run takes turns, the system keeps no ledger, or no place
  /// could be had.
  [[nodiscard]] LedgerState state() const noexcept { return state_; }
  /// Why the ledger cannot be used, as "cannot open /run/solver: Permission
  /// denied"; empty where it can, or where the platform has no ledger. Once
  /// usable, why the last lock() or publish() failed, as "cannot lock
  /// /run/solver: No locks available".
  [[nodiscard]] const std::string& problem() const noexcept { return problem_; }
  /// The ledger's directory: the one this run publishes in.
  [[nodiscard]] const std::string& path() const noexcept { return path_; }
  /// Every directory of the ledger that the last lock() (or the opening)
  /// found, in the order their locks are taken: a run reads the claims in
  /// each.
  [[nodiscard]] const std::vector<std::string>& paths() const noexcept { return paths_; }
  /// Their open descriptors, in the order of paths() (for LedgerWatch).
  [[nodiscard]] const std::vector<int>& descriptors() const noexcept { return directories_; }

  /// Takes the ledger's lock, the flock() of each of its directories in the
  /// order of paths() (found afresh first), trying again while another run
  /// holds one for at most `patience` in all, and again at once after an
  /// interrupted call.
  [[nodiscard]] LedgerLock lock(std::chrono::milliseconds patience) noexcept;
  /// The errno of the lock call that failed (problem() says it in words).
  [[nodiscard]] int errorNumber() const noexcept { return error_; }
  /// Releases the lock.
  void unlock() noexcept;
  /// The process that holds the lock of the ledger's directory that the
  /// last lock() waited for, and its state; std::nullopt where none is
  /// seen (/proc/locks names no holder, or it has ended).
  [[nodiscard]] std::optional<LockHolder> lockHolder() const;
  /// The directory that the last lock() waited for.
  [[nodiscard]] const std::string& lockWaitedFor() const noexcept { return waitedFor_; }

  /// Returns the texts of the claims of every other live run; under the
  /// lock, removes the files of runs that have died (without it, only reads
  /// them). Opens only regular files of this user of mode 0600 and passes
  /// over anything else, never removing it, and an entry passed over once is
  /// not opened again while it is unchanged; a call that fails as the ledger
  /// fails (EIO, EMFILE, ENOMEM, ...) is kept for failure(), since a claim
  /// may then be hidden.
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

  /// Returns whether the claim this run published has gone from the
  /// ledger: its file, or the directory it is in, deleted (one fstat() of
  /// each held descriptor finds no link); false where none is published.
  [[nodiscard]] bool claimGone() const noexcept;
  /// Publishes the last published claim again where claimGone() says it
  /// has gone, in the ledger's directory opened afresh (made again where it
  /// went); returns false where it cannot, and problem() says why.
  bool republish();

  /// Withdraws this run's claim, if it published one.
  void withdraw() noexcept;

 private:
  /// An entry passed over: not opened again while it stays as it was.
  struct PassedOver {
    std::uint64_t device;
    std::uint64_t inode;
    std::int64_t modified;
    std::int64_t size;
    friend bool operator==(const PassedOver&, const PassedOver&) = default;
  };
  [[nodiscard]] bool readDirectory(std::size_t which, std::vector<std::string>& found);
  [[nodiscard]] bool readEntry(std::size_t which, const char* name,
                               std::vector<std::string>& found);
  void refreshDirectories();

  LedgerPlace place_;
  LedgerState state_ = LedgerState::absent;
  std::string path_;
  std::vector<std::string> paths_;
  std::string problem_;
  std::string claimName_;
  int parent_ = -1;
  std::vector<int> directories_;
  std::size_t own_ = 0;
  int claim_ = -1;
  // What the last publish() wrote, for republish().
  std::int64_t claimPid_ = 0;
  std::uint64_t claimArrival_ = 0;
  std::string claimText_;
  int error_ = 0;
  std::string failure_;
  std::vector<std::string> ended_;
  std::vector<std::pair<std::string, PassedOver>> passedOver_;
  std::string waitedFor_;
  int waitedForDescriptor_ = -1;
  std::size_t locked_ = 0;
};

/// How a wait for a change of the ledger ended.
enum class LedgerChange : std::uint8_t {
  /// An entry of a directory was made, removed, renamed or written, or a
  /// directory itself went.
  changed,
  /// `timeout` passed without one.
  timedOut,
  /// The watch cannot be kept: the caller looks again at its own pace.
  failed,
};

/// A watch of the ledger's directories (inotify on Linux): wait() returns
/// once one changes, so that a waiting run looks only after a change. Where
/// the system has no such watch, wait() sleeps for its timeout and says
/// timedOut.
class LedgerWatch {
 public:
  /// Watches the directories open in `ledger` now.
  explicit LedgerWatch(const ClaimLedger& ledger);
  LedgerWatch(const LedgerWatch&) = delete;
  LedgerWatch& operator=(const LedgerWatch&) = delete;
  ~LedgerWatch();

  /// Waits for a change for at most `timeout`, an interrupted wait resumed
  /// with what remains; the events that it returns for are consumed.
  [[nodiscard]] LedgerChange wait(std::chrono::milliseconds timeout) noexcept;

 private:
  int descriptor_ = -1;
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
/// its start time in clock ticks since boot, the memory it holds now, in
/// bytes (0 where that cannot be read), and whether its cgroup is frozen
/// (v1 freezer or v2, found through its /proc/PID/cgroup; false where that
/// cannot be read). std::nullopt where there is no such process, its state
/// cannot be read, or it is not the same process at the end of the reading.
struct ProcessState {
  bool stopped;
  std::uint64_t startTime;
  std::uint64_t resident;
  bool frozen = false;
};
[[nodiscard]] std::optional<ProcessState> processState(std::int64_t pid);
/// The same, where `mounts` is the reader's mount table as mountTable()
/// read it: a caller that asks of many processes reads the table once.
[[nodiscard]] std::optional<ProcessState> processState(std::int64_t pid, std::string_view mounts);

/// The text of this process's mount table (/proc/self/mountinfo), which
/// finds a process's freezer; empty where it cannot be read.
[[nodiscard]] std::string mountTable();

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
  /// The state letter (field 3).
  char state = '?';
};

/// Returns the state and start time of the text of /proc/PID/stat, read
/// after the last ')' (the command's name may hold spaces and parentheses);
/// std::nullopt for a text that does not have them.
/// Ex. parseProcessStat("7 (a b) T 1 ... 123 ...") has stopped true.
[[nodiscard]] std::optional<ProcessStat> parseProcessStat(std::string_view text) noexcept;

/// Returns the resident bytes of the text of /proc/PID/statm, its second
/// field in pages of `pageBytes`; std::nullopt for malformed text or bytes
/// past 2^64 - 1.
[[nodiscard]] std::optional<std::uint64_t> parseResidentBytes(std::string_view text,
                                                              std::uint64_t pageBytes) noexcept;

}  // namespace platform

#endif  // SOLVER_PLATFORM_CLAIM_LEDGER_HPP
