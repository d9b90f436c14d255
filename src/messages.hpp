#ifndef SOLVER_MESSAGES_HPP
#define SOLVER_MESSAGES_HPP

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "admission/admit.hpp"
#include "memory/rooms.hpp"
#include "platform/memory_limits.hpp"
#include "progress.hpp"
#include "solver.hpp"

/// Every line the program writes to standard error, each with the one
/// prefix kProgramPrefix: the outcomes of a run, its notices, its wait and
/// its progress line (whose forms progress.hpp draws).
namespace solver {

/// The program's name, as every line on standard error begins.
inline constexpr std::string_view kProgramPrefix = "solver: ";

/// Writes the line that says why a run ended without an answer to `out`,
/// and returns the exit status: 0 for Answered, which writes nothing, and 1
/// otherwise.
int report(const Outcome& outcome, std::ostream& out);

/// Flushes std::cout and returns 0 when everything written to it has reached
/// the descriptor; otherwise says so on standard error, with the system's
/// reason where the failing write gave one, and returns 1. `what` names the
/// text, as in "the answer"; `failedWrite` is the errno of a write that
/// already failed the stream, 0 where none has.
int finishOutput(const char* what, int failedWrite);

/// Writes `text` to std::cout, then returns finishOutput(what, ...) with the
/// reason of a write that fails on the way (an unbuffered standard output
/// meets the failure here rather than at the flush).
int writeText(std::string_view text, const char* what);

/// Says on standard error that `argument` is not one the program takes.
void reportUnexpectedArgument(std::string_view argument);

/// Returns the line that states a refusal of a list of `elements` elements,
/// the need (its needMiB) rounded up and the room down to MiB, what other
/// runs have claimed of it (rounded up, never past the room stated) where
/// they have, and what waiting would answer where it would, without the
/// program's name.
/// Ex. "a list of 8388609 elements needs 210 MiB while it is built; the
/// address-space limit leaves 195 MiB".
[[nodiscard]] std::string describe(std::int64_t elements, const Refusal& refusal);

/// Returns the line that states why a list of `elements` elements is not
/// built without the limit of `limit`: the file and the system's reason
/// (strerror), or "unexpected contents" where the file was read, without the
/// program's name.
/// Ex. "cannot read the memory limit in /sys/fs/cgroup/memory.max:
/// Permission denied; a list of 16777217 elements is not built without it".
[[nodiscard]] std::string describe(std::int64_t elements, const platform::UnreadableLimit& limit);

/// The display of a run on standard error: its notices as lines, and where
/// that is a terminal, its wait and its build as one progress line, erased
/// before any other line and when the build ends. A wait shows nothing
/// before it has lasted kProgressDelay, and a list of one block nothing at
/// all unless its run waited for long.
class StandardError final : public Display {
 public:
  using IsTerminal = bool (*)() noexcept;
  using Now = ProgressLine::Clock::time_point (*)() noexcept;

  /// The display on std::cerr, the system's terminal and clock.
  StandardError() noexcept;
  /// The display on `out`, a terminal where `terminal()` says, `columns()`
  /// wide, on the clock `now`.
  StandardError(std::ostream& out, IsTerminal terminal, ProgressLine::Columns columns,
                Now now) noexcept;

  void waiting(const Waited& waited) override;
  void lockHeld(const LockHeld& held) override;
  void startBuild(std::int64_t total) override;
  void building(std::int64_t built) override;
  void endBuild() noexcept override;

 private:
  // Writes `line` with the prefix, on a line of its own.
  void tell(std::string_view line);
  // Sets progress_ for a phase that began at `start`, where `out_` is a
  // terminal; returns whether it is set.
  bool showProgress(std::int64_t total, ProgressLine::Clock::time_point start);

  std::ostream& out_;
  IsTerminal terminal_;
  ProgressLine::Columns columns_;
  Now now_;
  std::optional<ProgressLine> progress_;
  std::optional<ProgressLine::Clock::time_point> waitBegan_;
};

}  // namespace solver

#endif  // SOLVER_MESSAGES_HPP
