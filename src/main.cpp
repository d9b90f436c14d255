#include <cstdint>
#include <iostream>
#include <new>

#include "solver.hpp"

// Answers one query from standard input on standard output. Exits 0 once
// the answer is written, and 1, with one line on standard error, when the
// list does not fit in memory or the answer cannot be written.
int main() {
  try {
    solver::solve();
  } catch (const solver::ListMemoryError& error) {
    const solver::MemoryBound bound = error.bound();
    std::cerr << "solver: a list of " << solver::n << " elements does not fit in memory (limit "
              << bound.bytes / (std::uint64_t{1024} * 1024) << " MiB, "
              << solver::describe(bound.source) << ")\n";
    return 1;
  } catch (const std::bad_alloc&) {
    // Nothing has been written yet: the answer is written only once the
    // list is complete.
    std::cerr << "solver: a list of " << solver::n << " elements does not fit in memory\n";
    return 1;
  }

  // solve() leaves the answer in the stream's buffer; flushing here is what
  // reveals a full disk or a closed descriptor.
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "solver: cannot write the answer to standard output\n";
    return 1;
  }
  return 0;
}
