#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <new>

#include "solver.hpp"

// Answers one query from standard input on standard output. Exits 0 once
// the answer is written, and 1, with one line on standard error, when the
// list does not fit in memory or the answer cannot be written.
int main() {
  try {
    solver::solve();
  } catch (const std::bad_alloc& error) {
    // Nothing has been written yet: the answer is written only once the
    // list is complete.
    std::cerr << "solver: a list of " << solver::n << " elements does not fit in memory";
    if (const auto* beyond = dynamic_cast<const solver::ListMemoryError*>(&error)) {
      const solver::MemoryBound bound = beyond->bound();
      std::cerr << " (limit " << bound.bytes / (std::uint64_t{1024} * 1024) << " MiB, "
                << solver::describe(bound.source) << ")";
    }
    std::cerr << '\n';
    return 1;
  }

  // An answer larger than the stream's buffer has partly reached the
  // descriptor during solve(), which kept the reason of a write that failed
  // there; the rest is still buffered, and this flush is where a short answer
  // first meets a full disk or a closed descriptor.
  int reason = solver::writeError();
  if (std::cout) {
    errno = 0;
    std::cout.flush();
    reason = errno;  // read only where the flush failed
  }
  if (!std::cout) {
    // The system's reason, as "solver: cannot write ...: No space left on
    // device", where the failing write gave one.
    std::cerr << "solver: cannot write the answer to standard output";
    if (reason != 0) {
      std::cerr << ": " << std::strerror(reason);
    }
    std::cerr << '\n';
    return 1;
  }
  return 0;
}
