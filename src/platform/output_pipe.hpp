#ifndef SOLVER_PLATFORM_OUTPUT_PIPE_HPP
#define SOLVER_PLATFORM_OUTPUT_PIPE_HPP

#include <cstdint>

/// The pipe on standard output, whose buffer bounds how much of a long answer
/// one write hands on: a writer that fills it waits for its reader. Linux
/// lets a process grow the pipe's buffer (F_SETPIPE_SZ) up to
/// /proc/sys/fs/pipe-max-size; the buffer's pages are charged to the memory
/// cgroup of the process that writes them. Elsewhere the buffer stays as the
/// system made it, and standard output counts as no pipe that can grow.
namespace platform {

/// Returns whether file descriptor 1 is a pipe whose buffer this platform can
/// grow; false where it is closed, is a file, a terminal or a socket, or the
/// platform cannot grow a pipe.
[[nodiscard]] bool standardOutputPipeCanGrow() noexcept;

/// Asks the kernel, as a hint, for a buffer of `bytes` (a power of two of
/// pages) for the pipe on standard output, or of the largest power of two
/// below it that the system lets this process have: never one smaller than
/// the pipe has. A refusal, or a standard output that is no such pipe,
/// leaves everything as it was and says nothing. Returns the pipe's buffer
/// in bytes afterwards, 0 where standard output is no pipe that can grow.
/// Ex. growStandardOutputPipe(1 MiB) == 1 MiB on a Linux pipe whose
/// pipe-max-size is 1 MiB.
std::uint64_t growStandardOutputPipe(std::uint64_t bytes) noexcept;

}  // namespace platform

#endif  // SOLVER_PLATFORM_OUTPUT_PIPE_HPP
