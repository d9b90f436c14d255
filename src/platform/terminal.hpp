#ifndef SOLVER_PLATFORM_TERMINAL_HPP
#define SOLVER_PLATFORM_TERMINAL_HPP

/// Whether the process's standard error is a terminal, so that a line meant
/// for a person watching (a progress indicator redrawn in place) is shown only
/// to one. Where the platform cannot tell (no isatty()), the answer is false:
/// a line that cannot be redrawn in place is never written.
namespace platform {

/// Returns whether file descriptor 2 refers to a terminal; false where it is
/// closed, is a file or a pipe, or the platform has no isatty().
[[nodiscard]] bool standardErrorIsTerminal() noexcept;

}  // namespace platform

#endif  // SOLVER_PLATFORM_TERMINAL_HPP
