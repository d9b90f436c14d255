/*
 * Turns inotify events on the ledger's directories into one blocking wait with a timeout. The
 * constructor sets up all the watches or none, and wait() then reports a change, a timeout or a
 * failure, without saying what changed.
 */
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/claim_ledger.hpp"

// The watch of the ledger's directories: inotify, each directory watched
// through its open descriptor, so that no path is resolved again.
namespace platform {

namespace {

// A file being written counts once its writer closes it, not at each write.
constexpr std::uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                   IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

LedgerWatch::LedgerWatch(const ClaimLedger& ledger) {
  descriptor_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (descriptor_ < 0) {
    return;
  }
  for (const int directory : ledger.descriptors()) {
    const std::string path = "/proc/self/fd/" + std::to_string(directory);
    if (inotify_add_watch(descriptor_, path.c_str(), kChanges | IN_ONLYDIR) < 0) {
      close(descriptor_);
      // Marks the watch as failed: wait() returns at once and the destructor does not close the
      // number again.
      descriptor_ = -1;
      return;
    }
  }
}

LedgerWatch::~LedgerWatch() {
  if (descriptor_ >= 0) {
    close(descriptor_);
  }
}

LedgerChange LedgerWatch::wait(std::chrono::milliseconds timeout) noexcept {
  if (descriptor_ < 0) {
    return LedgerChange::failed;
  }
  using Clock = std::chrono::steady_clock;
  // Fixed once, so interruptions do not lengthen the wait: 250 ms interrupted after 100 polls
  // again for 150.
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd watched{descriptor_, POLLIN, 0};
    // A negative timeout would make poll() block without limit.
    const int ready = poll(&watched, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready < 0 || (ready > 0 && (watched.revents & POLLIN) == 0)) {
      return LedgerChange::failed;
    }
    if (ready == 0) {
      return LedgerChange::timedOut;
    }
    // The events themselves say nothing that a look does not: consumed.
    std::array<char, 4096> events;
    // Empties the queue, or the next poll() would return at once for old events; IN_NONBLOCK makes
    // the last read() fail instead of block.
    while (read(descriptor_, events.data(), events.size()) > 0) {
    }
    return LedgerChange::changed;
  }
}

}  // namespace platform
