#ifndef SOLVER_PLATFORM_STANDARD_STREAMS_HPP
#define SOLVER_PLATFORM_STANDARD_STREAMS_HPP

/// The standard streams as byte streams on every system. Windows opens them
/// in text mode, which writes "\r\n" for each "\n" and reads a Ctrl-Z as
/// the end of input; in binary mode the program reads and writes the same
/// bytes there as everywhere else.
namespace platform {

/// Puts standard input, output and error in binary mode (Windows: _setmode
/// with _O_BINARY), before anything is read or written; does nothing where
/// the streams are byte streams already. A descriptor that is closed is
/// left as it is.
void useBinaryStandardStreams() noexcept;

/// Returns the reason to give for a write to standard output that failed
/// with `error`: `error` itself, except on Windows where the C runtime
/// reports a pipe whose reader has gone as EINVAL, which becomes EPIPE
/// ("Broken pipe") when standard output is a pipe. Windows has no SIGPIPE:
/// there that is a write error like any other.
[[nodiscard]] int standardOutputErrno(int error) noexcept;

}  // namespace platform

#endif  // SOLVER_PLATFORM_STANDARD_STREAMS_HPP
