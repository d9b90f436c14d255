#ifndef SOLVER_SOLVER_HPP
#define SOLVER_SOLVER_HPP

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "admission/admit.hpp"
#include "admission/surroundings.hpp"
#include "memory/list_allocator.hpp"
#include "memory/rooms.hpp"
#include "platform/memory_limits.hpp"

namespace solver {

/// The first value read. For n >= 1 it is the length of the list that
/// solve() builds; every n <= 1 builds a list of one element.
extern std::int64_t n;
/// The second value read: the total that the list is to reach.
extern std::int64_t m;
/// The loop counter of the construction, and of the answer's writing
/// (detail::writeAnswer()).
extern std::int64_t i;
/// The list built by the last solve(): max(0, n - 1) ones, then one last
/// element.
extern std::vector<std::int64_t, ListAllocator<std::int64_t>> arr;

/// The construction tells its display how it stands only between blocks of
/// this many elements: a few milliseconds of work, and nothing added to the
/// work of each element.
inline constexpr std::int64_t kProgressBlock = std::int64_t{1} << 20;

/// How a run admits its list: what it reads, and whether it may wait for
/// the other runs (false: --no-wait).
struct Settings {
  Surroundings& surroundings;
  bool mayWait = true;
};

/// Where a run shows how it stands on standard error (messages.hpp), called
/// between the steps of solve(): its wait, its notice, its build's progress.
class Display : public WaitSink {
 public:
  /// The list's construction, of `total` elements, begins.
  virtual void startBuild(std::int64_t total) = 0;
  /// Before each block of the construction, `built` elements built.
  virtual void building(std::int64_t built) = 0;
  /// The construction has ended, by an exception too: nothing of it stays
  /// on the screen.
  virtual void endBuild() noexcept = 0;
};

/// The answer was written to std::cout (writeError() says whether all of it
/// reached standard output).
struct Answered {};
/// The read of standard input failed, with `error` (errno; EIO where none
/// was stated): nothing was built or written.
struct ReadFailure {
  int error;
};
/// The kernel denied a block's mapping, with `error` (errno).
struct MappingFailure {
  int error;
};
/// The kernel refused a block.
struct OutOfMemory {};
/// The list of `elements` elements was not built, and why.
struct NotBuilt {
  std::int64_t elements;
  std::variant<Refusal, platform::UnreadableLimit, LostTurn, PastMemory, MappingFailure,
               OutOfMemory>
      why;
};
/// How a run ended.
using Outcome = std::variant<Answered, ReadFailure, NotBuilt>;

/// Reads n and m from std::cin, rebuilds arr and writes "NO\n", or "YES\n",
/// the list (each element followed by one space) on one line and k on the
/// next, to std::cout, admitting the list by `settings` and showing how it
/// stands on `display`; nothing is written unless it returns Answered. For
/// 1 <= n < 2^31 with m - n + 1 in the 32-bit range the list is n - 1 ones
/// and m - n + 1, k is n, and the answer is YES exactly when m >= 2n. A value
/// that is not a number stores 0, one out of range the nearest limit, and a
/// missing one keeps what its variable held; a read that fails, unlike input
/// that ends, is a ReadFailure and leaves arr empty. Flushes std::cout only
/// before a run of ones spliced into a pipe (detail::writeAnswer()).
/// docs/design.md draws the steps.
[[nodiscard]] Outcome solve(const Settings& settings, Display& display);

/// solve() with the system's limits and no ledger, showing its progress on
/// standard error where that is a terminal: the design's entry. Throws
/// std::bad_alloc, before anything is written, where the list is not built.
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
