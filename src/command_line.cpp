/*
 * Turns the program's arguments into one CommandLine value and supplies the texts for the help and
 * version requests, leaving all printing and exiting to the caller.
 */
#include "command_line.hpp"

#include "version.hpp"

namespace solver {

CommandLine parseCommandLine(std::span<const char* const> argv) noexcept {
  bool options = true;
  bool noWait = false;
  // Skips the program's name; an empty span keeps offset 0, since subspan(1) on it would be
  // undefined, and so falls through to solve.
  for (const char* const argument : argv.subspan(argv.empty() ? 0 : 1)) {
    // Reads up to the terminating null, so the span must not include argv's closing null pointer.
    const std::string_view text(argument);
    // Once `options` is false no branch matches, so a second "--" is itself reported as
    // unexpected.
    if (options && text == "--") {
      options = false;
    } else if (options && text == "--help") {
      return {Action::help, {}};
    } else if (options && text == "--version") {
      return {Action::version, {}};
    } else if (options && text == "--no-wait") {
      noWait = true;
    } else {
      // The view points into the caller's argv, so it is valid only as long as those strings are.
      // Matching is exact: an empty argument or "--no-wait=1" ends here too.
      return {Action::unexpectedArgument, text};
    }
  }
  return {Action::solve, {}, noWait};
}

std::string_view usageText() noexcept {
  // A literal has static storage, so the returned view cannot dangle.
  return "Usage: solver [--no-wait] [--] < INPUT\n"
         "  or:  solver --help\n"
         "  or:  solver --version\n"
         "Read two integers n and m from standard input and write to standard output\n"
         "NO, or YES followed by a list of numbers and a threshold k: for ordinary\n"
         "inputs n - 1 ones and m - n + 1, which add up to m, and k = n; YES exactly\n"
         "when m >= 2n.\n"
         "\n"
         "      --no-wait  refuse a list at once, rather than wait, when other runs of\n"
         "                 solver hold the memory it needs\n"
         "      --help     display this help and exit\n"
         "      --version  output version information and exit\n"
         "\n"
         "Exit status:\n"
         "  0  the answer was written, YES or NO\n"
         "  1  standard input cannot be read, the list does not fit in memory, or\n"
         "     standard output cannot be written (one line on standard error says why)\n"
         "  2  an unexpected argument\n"
         "\n"
         "Full documentation: man solver\n";
}

std::string versionText() {
  // Building the string may allocate and throw, hence no noexcept here.
  std::string text = "solver ";
  text += kVersion;
  text +=
      "\n"
      "Copyright (c) 2026 The solver developers.\n"
      // The program states its licence where each way of installing it puts
      // the text: the Debian package's copyright file, or the LICENSE file
      // that `cmake --install` puts in share/doc/solver under its prefix.
      "License MIT: see /usr/share/doc/solver/copyright (Debian package),\n"
      "or share/doc/solver/LICENSE under the prefix it was installed to.\n"
      "This is free software: you are free to change and redistribute it.\n"
      "There is NO WARRANTY, to the extent permitted by law.\n";
  return text;
}

}  // namespace solver
