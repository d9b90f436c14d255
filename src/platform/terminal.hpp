#ifndef SOLVER_PLATFORM_TERMINAL_HPP
#define SOLVER_PLATFORM_TERMINAL_HPP

/// Whether the process's standard error is a terminal, so that a line meant
/// for a person watching (a progress indicator redrawn in place) is shown only
/// to one. On Windows a terminal is a console (GetConsoleMode() accepts the
/// handle). Where the platform cannot tell, the answer is false: a line that
/// cannot be redrawn in place is never written.
namespace platform {

/// Returns whether file descriptor 2 refers to a terminal (on Windows,
/// whether the standard error handle is a console); false where it is
/// closed, is a file, a pipe or the NUL device, or the platform cannot tell.
[[nodiscard]] bool standardErrorIsTerminal() noexcept;

}  // namespace platform

#endif  // SOLVER_PLATFORM_TERMINAL_HPP
