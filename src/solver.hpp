#ifndef SOLVER_SOLVER_HPP
#define SOLVER_SOLVER_HPP

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "list_allocator.hpp"

namespace solver {

/// The first value read. For n >= 1 it is the length of the list that
/// solve() builds; every n <= 1 builds a list of one element.
extern std::int64_t n;
/// The second value read: the total that the list is to reach.
extern std::int64_t m;
/// The loop counter of both loops in solve().
extern std::int64_t i;
/// The list built by the last solve(): max(0, n - 1) ones, then one last
/// element.
extern std::vector<std::int64_t, ListAllocator<std::int64_t>> arr;

/// Reads n and m from std::cin, rebuilds arr and writes "NO\n", or "YES\n"
/// followed by the list (each element followed by one space) on one line and
/// the threshold k on the next, to std::cout.
///
/// For 1 <= n < 2^31 with m - n + 1 in the 32-bit range the list is n - 1
/// ones and m - n + 1, k is n, and the answer is YES exactly when m >= 2n.
/// Input is read by formatted extraction and its failures are not reported:
/// a value that is not a number stores 0, one out of the 64-bit range stores
/// the nearest limit, and a value missing or after a failure keeps what its
/// variable held (0 in a fresh process). A read that fails, as opposed to
/// input that ends (std::cin reads through stdin, whose error indicator tells
/// the two apart), is kept for readError(): then nothing is built or written.
/// While the list is built, a progress line is shown on standard error when
/// that is a terminal and the construction runs for long (see ProgressLine),
/// and erased before anything else is written. Never flushes std::cout,
/// though an answer larger than the stream's buffer reaches the descriptor as
/// it is written; where standard output is a pipe and the list is checked,
/// a YES answer first asks for a larger pipe (platform/output_pipe.hpp) and
/// splices its run of ones into it, flushing std::cout before the run
/// (detail::writeAnswer()): the memory model counts the pipe's buffer and
/// the text of ones beside the finished list. Before a
/// checked list's first element, takes its turn
/// among the runs that share its memory, as the admission of arr's allocator
/// says (memory/construction.hpp; a default one reads the system's limits
/// and no ledger), showing the wait on that terminal, and hands its notice,
/// where it goes on without their claims, to the admission's tell(). Throws
/// std::bad_alloc, before anything is written, when arr does not fit in
/// memory: ListMemoryError, before the list's first element, when its
/// construction would pass the process's memory bound; TurnError where it
/// cannot take its turn; MappingError when the kernel denies a block's
/// mapping.
void solve();

/// Returns the errno of the read of standard input that failed during the
/// last solve() (EIO where it stated none), or 0 when none failed: the end
/// of input and a value that is not a number are not failures.
[[nodiscard]] int readError() noexcept;

/// Returns the errno of the write that failed std::cout during the last
/// solve(), or 0 when none failed (or the failure stated no reason).
[[nodiscard]] int writeError() noexcept;

namespace detail {

/// The size of the buffer in which writeAnswer() formats the answer, which
/// reaches std::cout one full buffer at a time.
inline constexpr std::size_t kAnswerChunkBytes = std::size_t{64} * 1024;

/// Writes `ones` elements equal to 1, then every element of `elements`,
/// each followed by " ", then "\n", k and "\n", to std::cout, as the
/// stream's default formatting would; the write errors are kept for
/// writeError(). Exact for any `ones` >= 0 and any elements, which may hold
/// runs of ones too. Uses i as its loop counter: before each write it holds
/// the elements whose text has been handed on. With `spliceRuns`, where
/// std::cout writes through its own buffer, a run of 32768 ones or more goes
/// to a pipe on standard output by platform::spliceOnes(), std::cout flushed
/// before it, and what the pipe does not take through std::cout
/// (docs/output.md).
void writeAnswer(std::int64_t ones, std::span<const std::int64_t> elements, std::int32_t k,
                 bool spliceRuns);

/// writeAnswer(0, elements, k, false): every element read, nothing spliced.
void writeAnswer(std::span<const std::int64_t> elements, std::int32_t k);

/// Returns the bytes that the YES answer of a checked list takes beside the
/// finished list where standard output is a pipe that can grow: the pipe's
/// enlarged buffer and the text of ones spliced into it, which the memory
/// model counts there (solve() passes them as the request's answerBuffer).
[[nodiscard]] std::uint64_t pipedAnswerBytes() noexcept;

}  // namespace detail

}  // namespace solver

#endif  // SOLVER_SOLVER_HPP
