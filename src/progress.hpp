#ifndef SOLVER_PROGRESS_HPP
#define SOLVER_PROGRESS_HPP

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>

namespace solver {

/// How long the construction runs before its progress is shown: a run that
/// ends sooner shows nothing.
inline constexpr std::chrono::milliseconds kProgressDelay{1000};
/// How often the line is redrawn once it is shown.
inline constexpr std::chrono::milliseconds kProgressInterval{250};

/// The one-line progress indicator of the list's construction, for a person
/// watching a terminal: "solver: building the list: 123456789 of 1000000000
/// elements (12%), 942 MiB", drawn once the construction has run for
/// kProgressDelay, redrawn in place ("\r") every kProgressInterval, and erased
/// (overwritten with spaces, the cursor back at the start of the line) when
/// the object is destroyed, so that what is written next, the answer or an
/// error message, starts on a clean line, also when the construction ends by
/// an exception. Nothing is drawn or erased before the delay has passed.
///
/// The line is formatted without allocating (it may be drawn while memory
/// runs out) and written with one call on `out`. Time is the caller's to read
/// and pass in, so the caller chooses how often a clock is read at all.
class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  /// A line for a list of `total` elements (8 bytes each), started at
  /// `start`, drawn on `out`.
  ProgressLine(std::int64_t total, std::ostream& out, Clock::time_point start) noexcept;
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine();

  /// Draws the line for `built` elements (0 <= built <= total) when `now`
  /// is kProgressDelay or more after the start and kProgressInterval or more
  /// after the last drawing; otherwise does nothing.
  void update(std::int64_t built, Clock::time_point now);

 private:
  std::int64_t total_;
  std::ostream& out_;
  Clock::time_point next_;
  // The length of the line last drawn, 0 while none is on the screen.
  std::size_t drawn_ = 0;
};

}  // namespace solver

#endif  // SOLVER_PROGRESS_HPP
