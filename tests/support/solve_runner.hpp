#ifndef SOLVER_TESTS_SOLVE_RUNNER_HPP
#define SOLVER_TESTS_SOLVE_RUNNER_HPP

#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "solver.hpp"

namespace testing_support {

// Points std::cin and std::cout at other buffers for its lifetime, and puts
// the original buffers back, with the streams' states cleared, at its end.
class StreamRedirect {
 public:
  StreamRedirect(std::streambuf* in, std::streambuf* out)
      : savedIn_(std::cin.rdbuf(in)), savedOut_(std::cout.rdbuf(out)) {
    std::cin.clear();
    std::cout.clear();
  }
  StreamRedirect(const StreamRedirect&) = delete;
  StreamRedirect& operator=(const StreamRedirect&) = delete;
  ~StreamRedirect() {
    std::cin.rdbuf(savedIn_);
    std::cout.rdbuf(savedOut_);
    std::cin.clear();
    std::cout.clear();
  }

 private:
  std::streambuf* savedIn_;
  std::streambuf* savedOut_;
};

// Runs solver::solve() on `input` from the state of a fresh process (the
// globals zero, the streams good) and returns what it wrote to std::cout.
// Throws std::runtime_error when solve() left std::cout failed: writing to a
// string never fails, so that is a fault of solve().
inline std::string runSolve(const std::string& input) {
  solver::n = 0;
  solver::m = 0;
  solver::i = 0;
  solver::arr.clear();
  std::istringstream in(input);
  std::ostringstream out;
  bool written = false;
  {
    const StreamRedirect redirect(in.rdbuf(), out.rdbuf());
    solver::solve();
    written = std::cout.good();
  }
  if (!written) {
    throw std::runtime_error("solve() left std::cout failed");
  }
  return out.str();
}

}  // namespace testing_support

#endif  // SOLVER_TESTS_SOLVE_RUNNER_HPP
