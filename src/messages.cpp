#include "messages.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <type_traits>

#include "platform/standard_streams.hpp"
#include "platform/terminal.hpp"
#include "support/mebibytes.hpp"

namespace solver {

namespace {

// The text of a lock that another run has held for the whole patience.
[[nodiscard]] std::string heldLine(const LockHeld& held) {
  return "another run has held the lock of " + held.ledger + " for " +
         std::to_string(held.waited.count()) + " s";
}

// The line of a loss of the turn by a list of `list`: a ledger without a
// place says what to set, and says it alone.
[[nodiscard]] std::string lostLine(const LostTurn& lost, const std::string& list) {
  if (const auto* unplaced = std::get_if<NoLedgerPlace>(&lost.why)) {
    return unplaced->why;
  }
  const auto* held = std::get_if<LockHeld>(&lost.why);
  return (held != nullptr ? heldLine(*held) : std::get<std::string>(lost.why)) + "; " + list +
         " is not built without its turn";
}

// The line that says why a list of `elements` elements was not built.
[[nodiscard]] std::string notBuiltLine(const NotBuilt& failed) {
  const std::string list = "a list of " + std::to_string(failed.elements) + " elements";
  return std::visit(
      [&](const auto& why) -> std::string {
        using Why = std::decay_t<decltype(why)>;
        if constexpr (std::is_same_v<Why, Refusal> ||
                      std::is_same_v<Why, platform::UnreadableLimit>) {
          return describe(failed.elements, why);
        } else if constexpr (std::is_same_v<Why, LostTurn>) {
          // The ledger failed: the run does not build beside runs it cannot see.
          return lostLine(why, list);
        } else if constexpr (std::is_same_v<Why, MappingFailure>) {
          return "cannot map memory for " + list + ": " + std::strerror(why.error);
        } else {
          return list + " does not fit in memory";
        }
      },
      failed.why);
}

}  // namespace

int report(const Outcome& outcome, std::ostream& out) {
  if (const auto* failed = std::get_if<NotBuilt>(&outcome)) {
    out << kProgramPrefix << notBuiltLine(*failed) << '\n';
    return 1;
  }
  if (const auto* read = std::get_if<ReadFailure>(&outcome)) {
    // Nothing was written: a failed read is not input to answer.
    out << kProgramPrefix << "cannot read standard input: " << std::strerror(read->error) << '\n';
    return 1;
  }
  return 0;
}

int finishOutput(const char* what, int failedWrite) {
  // An answer larger than the stream's buffer has partly reached the
  // descriptor during solve(), which kept the reason of a write that failed
  // there; the rest is still buffered, and this flush is where a short answer
  // first meets a full disk or a closed descriptor.
  int reason = failedWrite;
  if (std::cout) {
    errno = 0;
    std::cout.flush();
    reason = errno;  // read only where the flush failed
  }
  if (!std::cout) {
    std::cerr << kProgramPrefix << "cannot write " << what << " to standard output";
    reason = platform::standardOutputErrno(reason);
    if (reason != 0) {
      std::cerr << ": " << std::strerror(reason);
    }
    std::cerr << '\n';
    return 1;
  }
  return 0;
}

int writeText(std::string_view text, const char* what) {
  errno = 0;
  std::cout << text;
  return finishOutput(what, std::cout ? 0 : errno);
}

void reportUnexpectedArgument(std::string_view argument) {
  std::cerr << kProgramPrefix << "unexpected argument '" << argument << "'\n"
            << "Try 'solver --help'.\n";
}

using support::mebibytesAbove;
using support::mebibytesBelow;

namespace {

// The line of describe() but for what other runs have claimed.
std::string describeRoom(std::int64_t elements, const Refusal& refusal) {
  std::string text = "a list of " + std::to_string(elements) + " elements needs " +
                     std::to_string(refusal.needMiB) + " MiB while it is built; ";
  const std::string room = std::to_string(mebibytesBelow(refusal.room.bytes)) + " MiB";
  switch (refusal.room.source) {
    case LimitSource::cgroup:
      return text + "the memory cgroup (limit " +
             std::to_string(mebibytesBelow(refusal.room.limit)) + " MiB) has " + room + " free";
    case LimitSource::addressSpace:
      return text + "the address-space limit leaves " + room;
    case LimitSource::dataSegment:
      return text + "the data-segment limit leaves " + room;
    case LimitSource::physical:
      return text + "the machine has " + room + " of memory available";
    case LimitSource::jobMemory:
      return text + "the job object's memory limit leaves " + room;
    case LimitSource::processMemory:
      return text + "the job object's per-process memory limit leaves " + room;
    case LimitSource::commit:
      return text + "the system's commit limit leaves " + room;
    case LimitSource::addressSpan:
      return text + "the 32-bit address space has " + room + " free";
  }
  return text + "the limit leaves " + room;
}

}  // namespace

std::string describe(std::int64_t elements, const Refusal& refusal) {
  std::string line = describeRoom(elements, refusal);
  if (refusal.claimed != 0) {
    // Rounded up, but never stated as more than the room it is part of.
    const std::uint64_t claimed =
        std::min(mebibytesAbove(Bytes{refusal.claimed}), mebibytesBelow(refusal.room.bytes));
    line += ", " + std::to_string(claimed) + " MiB of it claimed by other runs";
  }
  if (refusal.aheadRuns != 0) {
    line += "; without --no-wait it would wait for " +
            std::to_string(mebibytesAbove(Bytes{refusal.aheadBytes})) + " MiB held by " +
            std::to_string(refusal.aheadRuns) +
            (refusal.aheadRuns == 1 ? " other run" : " other runs");
  }
  return line;
}

std::string describe(std::int64_t elements, const platform::UnreadableLimit& limit) {
  const std::string why = !limit.why.empty() ? limit.why
                          : limit.error != 0 ? std::strerror(limit.error)
                                             : "unexpected contents";
  return "cannot read the memory limit in " + limit.path + ": " + why + "; a list of " +
         std::to_string(elements) + " elements is not built without it";
}

StandardError::StandardError() noexcept
    : StandardError(std::cerr, platform::standardErrorIsTerminal, platform::standardErrorColumns,
                    []() noexcept { return ProgressLine::Clock::now(); }) {}

StandardError::StandardError(std::ostream& out, IsTerminal terminal, ProgressLine::Columns columns,
                             Now now) noexcept
    : out_(out), terminal_(terminal), columns_(columns), now_(now) {}

void StandardError::tell(std::string_view line) {
  // Never into the progress line: it is erased first, and drawn again only
  // after its delay.
  if (progress_) {
    progress_->restart(now_());
  }
  out_ << kProgramPrefix << line << '\n';
}

bool StandardError::showProgress(std::int64_t total, ProgressLine::Clock::time_point start) {
  if (!progress_ && terminal_()) {
    progress_.emplace(total, out_, start, columns_);
  }
  return progress_.has_value();
}

// A wait asks nothing of the terminal before it has lasted the line's
// delay: a run that waits a moment, as one beside a sibling that ends,
// looks at its terminal only when it builds.
void StandardError::waiting(const Waited& waited) {
  const ProgressLine::Clock::time_point now = now_();
  if (!waitBegan_) {
    waitBegan_ = now;
  }
  if (now - *waitBegan_ >= kProgressDelay && showProgress(1, *waitBegan_)) {
    progress_->wait(waited.runs, waited.bytes, waited.stopped, now);
  }
}

// As apt names the process it waits for: the holder's pid and its state
// letter of /proc/PID/stat (T stopped, D as a frozen process reads).
void StandardError::lockHeld(const LockHeld& held) {
  std::string line = "waiting for the lock of " + held.ledger;
  if (held.holder) {
    line += " held by pid " + std::to_string(held.holder->pid) + " (state " +
            std::string(1, held.holder->state) + ")";
  }
  tell(line);
}

// A list of one block is built before any look at the clock. A line that
// showed the wait gives the construction the line's whole delay afresh; a
// new one counts its delay from the clock read before the terminal was
// asked, so that all the time since is the construction's.
void StandardError::startBuild(std::int64_t total) {
  const bool showedTheWait = progress_.has_value();
  progress_.reset();
  if (total > kProgressBlock + 1) {
    const ProgressLine::Clock::time_point start = now_();
    if (showedTheWait || terminal_()) {
      progress_.emplace(total, out_, start, columns_);
    }
  }
}

void StandardError::building(std::int64_t built) {
  if (progress_) {
    progress_->update(built, now_());
  }
}

void StandardError::endBuild() noexcept {
  progress_.reset();
}

}  // namespace solver
