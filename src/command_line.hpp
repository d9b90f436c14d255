#ifndef SOLVER_COMMAND_LINE_HPP
#define SOLVER_COMMAND_LINE_HPP

#include <span>
#include <string>
#include <string_view>

namespace solver {

/// What the command line asks of the program.
enum class Action { solve, help, version, unexpectedArgument };

/// A command line, parsed.
struct CommandLine {
  Action action;
  /// The argument that is not understood, for Action::unexpectedArgument;
  /// empty otherwise.
  std::string_view unexpected;
  /// "--no-wait": refuse a list at once rather than wait for other runs
  /// that hold the memory it needs.
  bool noWait = false;
};

/// Returns what `argv`, as main() receives it (the program's name, then the
/// arguments; empty where the program was started without even a name),
/// asks for. The arguments are taken in order, as GNU programs take them:
/// "--help" and "--version" act where they stand, whatever follows;
/// "--no-wait" is taken and the parsing goes on; the first
/// "--" ends the options, and every argument after it is an operand, which
/// the program takes none of; any other argument is unexpected. With no
/// argument, or "--" alone, the program solves.
/// Ex. {"solver", "--", "--help"} is unexpectedArgument "--help".
[[nodiscard]] CommandLine parseCommandLine(std::span<const char* const> argv) noexcept;

/// Returns the text of --help: what the program reads and writes, its
/// options, its exit statuses and where its manual is.
[[nodiscard]] std::string_view usageText() noexcept;

/// Returns the text of --version: "solver " and the project's version on the
/// first line, then the copyright, the licence and where its text is
/// installed.
[[nodiscard]] std::string versionText();

}  // namespace solver

#endif  // SOLVER_COMMAND_LINE_HPP
