#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.hpp"
#include "list_allocator.hpp"
#include "memory/construction.hpp"
#include "memory/rooms.hpp"
#include "platform/standard_streams.hpp"
#include "solver.hpp"

namespace {

// Does what the arguments ask other than solving, and returns the exit
// status; std::nullopt when the program is to solve.
std::optional<int> followArguments(int argc, char** argv);

// Flushes std::cout and returns 0 when everything written to it has reached
// the descriptor; otherwise says so on standard error, with the system's
// reason where the failing write gave one, and returns 1. `what` names the
// text, as in "the answer"; `failedWrite` is the errno of a write that
// already failed the stream, 0 where none has.
int finishOutput(const char* what, int failedWrite);

// Writes `text` to std::cout, then finishOutput(what, ...) with the reason
// of a write that fails on the way: an unbuffered standard output (Windows
// leaves one on a character device unbuffered) meets the failure here rather
// than at the flush.
int writeText(std::string_view text, const char* what);

}  // namespace

// Answers one query from standard input on standard output. Exits 0 once
// the answer is written, and 1, with one line on standard error, when
// standard input cannot be read, the list does not fit in memory or the
// answer cannot be written; --help and --version print their text instead,
// and any other argument exits 2.
int main(int argc, char** argv) {
  // Before the first byte in or out: the same bytes on every system.
  platform::useBinaryStandardStreams();
  if (const std::optional<int> status = followArguments(argc, argv)) {
    return *status;
  }

  // Nothing has been written when the list fails: the answer is written
  // only once it is complete.
  try {
    solver::solve();
  } catch (const solver::ListMemoryError& refused) {
    // What the list needs, and what the limit that stops it leaves.
    std::cerr << "solver: " << solver::describe(solver::n, refused.refusal()) << '\n';
    return 1;
  } catch (const solver::TurnError& lost) {
    // The ledger failed: the run does not build beside runs it cannot see.
    std::cerr << "solver: " << lost.line() << "; a list of " << solver::n
              << " elements is not built without its turn\n";
    return 1;
  } catch (const solver::UnreadableLimitError& unknown) {
    // The file of a limit that could not be read, and why.
    std::cerr << "solver: " << solver::describe(solver::n, unknown.limit()) << '\n';
    return 1;
  } catch (const solver::MappingError& denied) {
    std::cerr << "solver: cannot map memory for a list of " << solver::n
              << " elements: " << std::strerror(denied.error()) << '\n';
    return 1;
  } catch (const std::bad_alloc&) {
    // The kernel refused a block.
    std::cerr << "solver: a list of " << solver::n << " elements does not fit in memory\n";
    return 1;
  }
  if (const int reason = solver::readError(); reason != 0) {
    // Nothing was written: a failed read is not input to answer.
    std::cerr << "solver: cannot read standard input: " << std::strerror(reason) << '\n';
    return 1;
  }
  return finishOutput("the answer", solver::writeError());
}

namespace {

int finishOutput(const char* what, int failedWrite) {
  // An answer larger than the stream's buffer has partly reached the
  // descriptor during solve(), which kept the reason of a write that failed
  // there; the rest is still buffered, and this flush is where a short answer
  // first meets a full disk or a closed descriptor.
  int reason = failedWrite;
  if (std::cout) {
    errno = 0;
    std::cout.flush();
    reason = errno;  // read only where the flush failed
  }
  if (!std::cout) {
    // The system's reason, as "solver: cannot write ...: No space left on
    // device", where the failing write gave one.
    std::cerr << "solver: cannot write " << what << " to standard output";
    reason = platform::standardOutputErrno(reason);
    if (reason != 0) {
      std::cerr << ": " << std::strerror(reason);
    }
    std::cerr << '\n';
    return 1;
  }
  return 0;
}

int writeText(std::string_view text, const char* what) {
  errno = 0;
  std::cout << text;
  return finishOutput(what, std::cout ? 0 : errno);
}

std::optional<int> followArguments(int argc, char** argv) {
  const solver::CommandLine line =
      solver::parseCommandLine(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
  switch (line.action) {
    case solver::Action::help:
      return writeText(solver::usageText(), "the help");
    case solver::Action::version:
      return writeText(solver::versionText(), "the version");
    case solver::Action::unexpectedArgument:
      std::cerr << "solver: unexpected argument '" << line.unexpected << "'\n"
                << "Try 'solver --help'.\n";
      return 2;
    case solver::Action::solve:
      // The program's list takes turns in the machine's ledger, and its
      // notices are printed here.
      solver::arr = std::vector<std::int64_t, solver::ListAllocator<std::int64_t>>(
          solver::ListAllocator<std::int64_t>(
              std::make_shared<const solver::Admission>(solver::Admission{
                  solver::systemSurroundings(true), !line.noWait,
                  [](const std::string& notice) { std::cerr << "solver: " << notice << '\n'; }})));
      break;
  }
  return std::nullopt;
}

}  // namespace
