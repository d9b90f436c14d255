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
    : descriptors_(std::exchange(other.descriptors_, {})), timedOut_(other.timedOut_) {}

DirectoryLocks& DirectoryLocks::operator=(DirectoryLocks&& other) noexcept {
  if (this != &other) {
    release();
    descriptors_ = std::exchange(other.descriptors_, {});
    timedOut_ = other.timedOut_;
  }
  return *this;
}

DirectoryLocks::~DirectoryLocks() {
  release();
}

#if defined(__unix__) || defined(__APPLE__)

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
  // signal: a sibling holds the lock while it populates its memory, a few
  // tenths of a second, so a few milliseconds between tries lose little.
  constexpr std::chrono::milliseconds kPoll{2};
  const Clock::time_point deadline = Clock::now() + patience;
  DirectoryLocks locks;
  for (const std::string& path : paths) {
    const int descriptor = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
      continue;
    }
    for (;;) {
      if (flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
        locks.descriptors_.push_back(descriptor);
        break;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) {
        close(descriptor);  // this directory takes no lock
        break;
      }
      if (Clock::now() >= deadline) {
        close(descriptor);
        locks.release();
        locks.timedOut_ = true;
        return locks;
      }
      std::this_thread::sleep_for(kPoll);
    }
  }
  return locks;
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
