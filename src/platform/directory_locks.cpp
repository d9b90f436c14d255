#include "platform/directory_locks.hpp"

#include <cerrno>
#include <thread>
#include <utility>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace platform {

DirectoryLocks::DirectoryLocks(DirectoryLocks&& other) noexcept
    : descriptors_(std::exchange(other.descriptors_, {})),
      outcome_(other.outcome_),
      failure_(std::move(other.failure_)) {}

DirectoryLocks& DirectoryLocks::operator=(DirectoryLocks&& other) noexcept {
  if (this != &other) {
    release();
    descriptors_ = std::exchange(other.descriptors_, {});
    outcome_ = other.outcome_;
    failure_ = std::move(other.failure_);
  }
  return *this;
}

DirectoryLocks::~DirectoryLocks() {
  release();
}

#if defined(__unix__) || defined(__APPLE__)

namespace {

// The result of `call`, made again at once while a signal interrupts it, at
// most kInterruptedTries times in all; errno is the last call's.
template <class Call>
[[nodiscard]] int uninterrupted(Call call) {
  constexpr int kInterruptedTries = 100;
  int result = -1;
  for (int tries = 0; tries < kInterruptedTries; ++tries) {
    result = call();
    if (result >= 0 || errno != EINTR) {
      break;
    }
  }
  return result;
}

}  // namespace

void DirectoryLocks::release() noexcept {
  // Innermost first, the reverse of the order they were taken in.
  while (!descriptors_.empty()) {
    close(descriptors_.back());
    descriptors_.pop_back();
  }
}

DirectoryLocks DirectoryLocks::take(const std::vector<std::string>& paths,
                                    std::chrono::milliseconds patience) {
  using Clock = std::chrono::steady_clock;
  // Polled rather than blocked on, so that the wait is bounded without a
  // signal: a sibling holds a lock for a few milliseconds at most, so a few
  // milliseconds between tries lose little.
  constexpr std::chrono::milliseconds kPoll{2};
  const Clock::time_point deadline = Clock::now() + patience;
  DirectoryLocks locks;
  const auto giveUp = [&locks](LockOutcome outcome, const std::string& path, int error) {
    locks.release();
    locks.outcome_ = outcome;
    locks.failure_ = LockFailure{path, error};
    return std::move(locks);
  };
  // Every directory is opened first, once: the tries then only lock.
  for (const std::string& path : paths) {
    const int descriptor =
        uninterrupted([&path] { return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (descriptor < 0) {
      return giveUp(LockOutcome::failed, path, errno);
    }
    locks.descriptors_.push_back(descriptor);
  }
  for (;;) {
    std::size_t taken = 0;
    int error = 0;
    while (taken < paths.size()) {
      const int descriptor = locks.descriptors_[taken];
      if (uninterrupted([descriptor] { return flock(descriptor, LOCK_EX | LOCK_NB); }) != 0) {
        error = errno;
        break;
      }
      ++taken;
    }
    if (taken == paths.size()) {
      return locks;
    }
    if (error != EWOULDBLOCK) {
      return giveUp(LockOutcome::failed, paths[taken], error);
    }
    if (Clock::now() >= deadline) {
      return giveUp(LockOutcome::timedOut, paths[taken], error);
    }
    // Held elsewhere: the ones taken before it are let go while waiting.
    for (std::size_t k = taken; k-- > 0;) {
      flock(locks.descriptors_[k], LOCK_UN);
    }
    std::this_thread::sleep_for(kPoll);
  }
}

#else

void DirectoryLocks::release() noexcept {
  descriptors_.clear();
}

DirectoryLocks DirectoryLocks::take(const std::vector<std::string>& /*paths*/,
                                    std::chrono::milliseconds /*patience*/) {
  return DirectoryLocks();
}

#endif

}  // namespace platform
