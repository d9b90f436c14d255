#include <cstddef>
#include <iostream>
#include <memory>
#include <optional>
#include <span>

#include "admission/surroundings.hpp"
#include "command_line.hpp"
#include "messages.hpp"
#include "platform/standard_streams.hpp"
#include "solver.hpp"

namespace {

// Does what the arguments ask other than solving, and returns the exit
// status; std::nullopt when the program is to solve, with `line` read.
std::optional<int> followArguments(const solver::CommandLine& line) {
  switch (line.action) {
    case solver::Action::help:
      return solver::writeText(solver::usageText(), "the help");
    case solver::Action::version:
      return solver::writeText(solver::versionText(), "the version");
    case solver::Action::unexpectedArgument:
      solver::reportUnexpectedArgument(line.unexpected);
      return 2;
    case solver::Action::solve:
      break;
  }
  return std::nullopt;
}

}  // namespace

// Answers one query from standard input on standard output. Exits 0 once
// the answer is written, and 1, with one line on standard error, when
// standard input cannot be read, the list is not built or the answer cannot
// be written; --help and --version print their text instead, and any other
// argument exits 2.
int main(int argc, char** argv) {
  // Before the first byte in or out: the same bytes on every system.
  platform::useBinaryStandardStreams();
  const solver::CommandLine line =
      solver::parseCommandLine(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
  if (const std::optional<int> status = followArguments(line)) {
    return *status;
  }
  // The program's list takes turns in the machine's ledger.
  const std::unique_ptr<solver::Surroundings> surroundings = solver::systemSurroundings(true);
  solver::StandardError display;
  const solver::Outcome outcome =
      solver::solve(solver::Settings{*surroundings, !line.noWait}, display);
  if (const int status = solver::report(outcome, std::cerr); status != 0) {
    return status;
  }
  return solver::finishOutput("the answer", solver::writeError());
}
