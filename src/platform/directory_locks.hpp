#ifndef SOLVER_PLATFORM_DIRECTORY_LOCKS_HPP
#define SOLVER_PLATFORM_DIRECTORY_LOCKS_HPP

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

/// Exclusive locks between processes on directories that they all can open:
/// flock(2) on each directory itself, so that no lock file is created, none
/// is left behind and none needs a name. Where the platform has no flock,
/// nothing is locked.
namespace platform {

/// How take() ended.
enum class LockOutcome {
  locked,    ///< every lock is held
  timedOut,  ///< another process held one of them until the patience ran out
  failed,    ///< a directory could not be opened, or the lock call failed
};

/// The directory whose lock was not taken, and why: the errno of the open or
/// flock that failed, or EWOULDBLOCK where another process held it.
struct LockFailure {
  std::string path;
  int error;

  friend bool operator==(const LockFailure&, const LockFailure&) = default;
};

/// The locks held on a list of directories, released when destroyed (by
/// closing their descriptors, which the kernel also does should the process
/// end first).
class DirectoryLocks {
 public:
  DirectoryLocks() = default;
  DirectoryLocks(const DirectoryLocks&) = delete;
  DirectoryLocks& operator=(const DirectoryLocks&) = delete;
  DirectoryLocks(DirectoryLocks&& other) noexcept;
  DirectoryLocks& operator=(DirectoryLocks&& other) noexcept;
  ~DirectoryLocks();

  /// Takes an exclusive lock on each of `paths`, in their order, all or
  /// none, waiting for them at most `patience` in all. While one is held by
  /// another process it holds none of them: it lets the ones before go and
  /// tries them all again a moment later, so that a run waiting for an inner
  /// lock never keeps others from an outer one. A call interrupted by a
  /// signal is made again at once, up to 100 times in a row. Ends locked;
  /// timedOut where a lock was still held elsewhere when the patience ran
  /// out; or failed at the first directory that cannot be opened or whose
  /// flock fails otherwise (ENOLCK, or EINTR 100 times), without waiting.
  /// Holds nothing unless locked.
  [[nodiscard]] static DirectoryLocks take(const std::vector<std::string>& paths,
                                           std::chrono::milliseconds patience);

  /// How take() ended.
  [[nodiscard]] LockOutcome outcome() const noexcept { return outcome_; }

  /// Whether take() gave up waiting (and then holds nothing).
  [[nodiscard]] bool timedOut() const noexcept { return outcome_ == LockOutcome::timedOut; }

  /// Where take() timed out or failed, and why; std::nullopt once locked.
  [[nodiscard]] const std::optional<LockFailure>& failure() const noexcept { return failure_; }

  /// The number of directories locked.
  [[nodiscard]] std::size_t held() const noexcept { return descriptors_.size(); }

 private:
  void release() noexcept;

  std::vector<int> descriptors_;
  LockOutcome outcome_ = LockOutcome::locked;
  std::optional<LockFailure> failure_;
};

}  // namespace platform

#endif  // SOLVER_PLATFORM_DIRECTORY_LOCKS_HPP
