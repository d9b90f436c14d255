#ifndef SOLVER_PROGRESS_HPP
#define SOLVER_PROGRESS_HPP

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string_view>

namespace solver {

/// How long the construction runs before its progress is shown: a run that
/// ends sooner shows nothing.
inline constexpr std::chrono::milliseconds kProgressDelay{1000};
/// How often the line is redrawn once it is shown.
inline constexpr std::chrono::milliseconds kProgressInterval{250};
/// The width taken for a terminal whose width cannot be read.
inline constexpr std::size_t kProgressDefaultColumns = 80;

/// The one-line progress indicator of the list's construction and of a
/// wait, for a person watching a terminal: "solver: building the list:
/// 123456789 of 1000000000 elements (12%), 942 MiB", drawn once the phase
/// has run for kProgressDelay, redrawn in place ("\r") no more often than
/// every kProgressInterval, and erased when the object is destroyed or
/// restart()ed, so that what is written next starts on a clean line. The
/// line never wraps: where it does not fit the terminal's width, read at
/// each drawing, the first shorter form that fits is drawn whole, or
/// nothing. It is formatted without allocating and written with one call on
/// `out`; time is the caller's to pass in. docs/design.md gives the forms
/// and the rules of the erasure.
class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;
  /// Returns the width of the terminal the line is drawn on, in columns, or
  /// 0 where it cannot be read.
  using Columns = std::size_t (*)() noexcept;

  /// A line for a list of `total` elements (8 bytes each), started at
  /// `start`, drawn on `out`, a terminal `columns()` wide.
  ProgressLine(std::int64_t total, std::ostream& out, Clock::time_point start,
               Columns columns) noexcept;
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine();

  /// Draws the line for `built` elements (0 <= built <= total) when `now`
  /// is kProgressDelay or more after the start and kProgressInterval or more
  /// after the last drawing; otherwise does nothing. The next drawing is due
  /// an interval after this one, however late this one came: after a long
  /// step of the construction, no burst of drawings makes up for the ones
  /// missed.
  void update(std::int64_t built, Clock::time_point now);

  /// Draws, as update() does, the line of a run that waits for `runs` other
  /// runs holding or having claimed `bytes`: "solver: waiting for 300 MiB
  /// held by 2 other runs", or where that does not fit "solver: waiting for
  /// 2 other runs", "solver: waiting", "waiting".
  void wait(std::uint64_t runs, std::uint64_t bytes, Clock::time_point now) {
    wait(runs, bytes, 0, now);
  }
  /// The same, where `stopped` of those runs are stopped (or frozen):
  /// "solver: waiting for 300 MiB held by 2 other runs, 1 of them stopped".
  void wait(std::uint64_t runs, std::uint64_t bytes, std::uint64_t stopped, Clock::time_point now);

  /// Starts a new phase at `now`: erases the line, and draws nothing before
  /// kProgressDelay has passed again.
  void restart(Clock::time_point now);

 private:
  // One form of the line: its pieces in order, unused ones empty.
  using Form = std::array<std::string_view, 10>;
  void draw(const Form* forms, std::size_t count);
  void erase();

  std::int64_t total_;
  std::ostream& out_;
  Clock::time_point next_;
  Columns columns_;
  // The width of the widest line drawn, 0 while none is on the screen.
  std::size_t drawn_ = 0;
};

}  // namespace solver

#endif  // SOLVER_PROGRESS_HPP
