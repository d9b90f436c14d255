#ifndef SOLVER_PLATFORM_DIRECTORY_LOCKS_HPP
#define SOLVER_PLATFORM_DIRECTORY_LOCKS_HPP

#include <chrono>
#include <string>
#include <vector>

/// Exclusive locks between processes on directories that they all can open:
/// flock(2) on each directory itself, so that no lock file is created, none
/// is left behind and none needs a name. Where the platform has no flock,
/// nothing is locked.
namespace platform {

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

  /// Takes an exclusive lock on each of `paths`, in their order, waiting for
  /// them at most `patience` in all. A path that cannot be opened, or that
  /// refuses flock, is passed over: a lock that cannot be taken by this run
  /// cannot be held by a sibling either. When the time runs out, releases
  /// every lock it holds and returns locks whose timedOut() is true.
  [[nodiscard]] static DirectoryLocks take(const std::vector<std::string>& paths,
                                           std::chrono::milliseconds patience);

  /// Whether take() gave up waiting (and then holds nothing).
  [[nodiscard]] bool timedOut() const noexcept { return timedOut_; }

  /// The number of directories locked.
  [[nodiscard]] std::size_t held() const noexcept { return descriptors_.size(); }

 private:
  void release() noexcept;

  std::vector<int> descriptors_;
  bool timedOut_ = false;
};

}  // namespace platform

#endif  // SOLVER_PLATFORM_DIRECTORY_LOCKS_HPP
