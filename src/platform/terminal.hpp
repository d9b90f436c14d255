#ifndef SOLVER_PLATFORM_TERMINAL_HPP
#define SOLVER_PLATFORM_TERMINAL_HPP

#include <cstddef>

/// Whether the process's standard error is a terminal, so that a line meant
/// for a person watching (a progress indicator redrawn in place) is shown only
/// to one, and how wide that terminal is, so that the line never wraps. On
/// Windows a terminal is a console (GetConsoleMode() accepts the handle), as
/// wide as its window. Where the platform cannot tell (no isatty(), no
/// TIOCGWINSZ), standard error is no terminal and its width is unknown: a
/// line that cannot be redrawn in place is never written.
namespace platform {

/// Returns whether file descriptor 2 refers to a terminal (on Windows,
/// whether the standard error handle is a console); false where it is
/// closed, is a file, a pipe or the NUL device, or the platform cannot tell.
[[nodiscard]] bool standardErrorIsTerminal() noexcept;

/// The kind of file a stream's handle is, as Windows' GetFileType() says;
/// `missing` where there is no handle.
enum class FileKind { missing, disk, character, pipe, unknown };

/// Returns whether a stream is a console, from what Windows says of its
/// handle: its kind, and whether GetConsoleMode() accepts it. Only a
/// character device that GetConsoleMode() accepts is one: NUL, a serial port
/// or a printer is a character device too, where a redrawn line would be
/// bytes written for no one. Pure, so that it is tested on every system.
/// Ex. isConsole(FileKind::character, false) == false (NUL).
[[nodiscard]] bool isConsole(FileKind kind, bool acceptsConsoleMode) noexcept;

/// Returns the number of columns of the terminal on file descriptor 2, as
/// TIOCGWINSZ states it at this moment (the user may resize it at any time),
/// or 0 where it cannot be read: no terminal, a terminal that states no size
/// (0 columns), or a platform without the request.
[[nodiscard]] std::size_t standardErrorColumns() noexcept;

}  // namespace platform

#endif  // SOLVER_PLATFORM_TERMINAL_HPP
