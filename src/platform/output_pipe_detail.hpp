#ifndef SOLVER_PLATFORM_OUTPUT_PIPE_DETAIL_HPP
#define SOLVER_PLATFORM_OUTPUT_PIPE_DETAIL_HPP

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

/// The loops of linux/output_pipe.cpp, over calls passed in, so that
/// a test can refuse, cut short and interrupt them as a kernel may. Linux
/// only: the calls are Linux's.
namespace platform::detail {

/// F_SETPIPE_SZ on the pipe: returns the buffer granted, or -1 where the
/// kernel refuses `bytes`.
using SetPipeSize = std::function<int(int bytes)>;

/// Returns the buffer of a pipe that has `had` bytes after asking `set` for
/// `bytes`, then half of it, and so on while the request is larger than
/// `had`, up to the first request granted; `had` where none is. Asks at most
/// 2^30 bytes (F_SETPIPE_SZ takes an int). Ex. with a pipe-max-size of
/// 256 KiB, 1 MiB from 64 KiB asks 1 MiB, 512 KiB and 256 KiB, and gives
/// 256 KiB.
[[nodiscard]] std::uint64_t growPipe(const SetPipeSize& set, std::uint64_t had,
                                     std::uint64_t bytes) noexcept;

/// vmsplice() of `pieces` into the pipe: the bytes it moved, or -1 with errno
/// set.
using SpliceCall = std::function<std::int64_t(std::span<const iovec> pieces)>;

/// The pieces that one call of spliceRepeated() hands on at most: 16 of 64
/// KiB fill a pipe of 1 MiB.
inline constexpr std::size_t kSplicePieces = 16;

/// The interrupted calls in a row after which spliceRepeated() stops.
inline constexpr int kMostInterruptions = 100;

/// Hands `call` the first `bytes` bytes of a text of period 2, as pieces of
/// `text` (`textBytes` bytes of it, at least 2, its bytes at even offsets
/// alike and at odd ones alike): each piece starts at text or text + 1 and
/// is as long as the text allows. Continues after a call that moves less,
/// and after an interrupted one (EINTR), kMostInterruptions times in a row
/// at most. Returns the bytes moved: `bytes`, or fewer where a call failed
/// or moved nothing, the rest left to the caller.
[[nodiscard]] std::uint64_t spliceRepeated(const SpliceCall& call, const char* text,
                                           std::size_t textBytes, std::uint64_t bytes) noexcept;

}  // namespace platform::detail

#endif  // SOLVER_PLATFORM_OUTPUT_PIPE_DETAIL_HPP
