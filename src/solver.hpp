#ifndef SOLVER_SOLVER_HPP
#define SOLVER_SOLVER_HPP

#include <cstdint>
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
/// variable held (0 in a fresh process). Never flushes std::cout, though an
/// answer larger than the stream's buffer reaches the descriptor as it is
/// written. Throws std::bad_alloc, before anything is written, when arr does
/// not fit in memory: ListMemoryError when it would pass the process's memory
/// bound.
void solve();

/// Returns the errno of the write that failed std::cout during the last
/// solve(), or 0 when none failed (or the failure stated no reason).
[[nodiscard]] int writeError() noexcept;

}  // namespace solver

#endif  // SOLVER_SOLVER_HPP
