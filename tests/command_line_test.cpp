/*
 * Checks how an argument vector turns into an action, a refused argument and a no-wait flag, and
 * how the help text begins. One table drives the parsing test: a row holds the arguments with the
 * three expected results, and the loop parses the row and compares each result. The second test
 * parses nothing and compares text alone.
 */
#include "command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using solver::Action;
using solver::parseCommandLine;

TEST(CommandLineTest, ParsesArgumentsInOrder) {
  struct Case {
    // The program's name comes first when there is one. No null pointer closes the list, unlike
    // main's argv, so its size alone marks the end.
    std::vector<const char*> argv;
    Action action;
    // Empty when nothing is refused, but also when the refused argument is itself empty, as in
    // {"solver", ""}; only the action tells the two apart.
    std::string_view unexpected;
    // Rows that leave this out expect false, even "--no-wait --help": in this table the flag is
    // set only beside Action::solve.
    bool noWait = false;
  };
  const Case cases[] = {
      {{}, Action::solve, ""},  // started without even a name
      {{"solver"}, Action::solve, ""},
      {{"solver", "--"}, Action::solve, ""},
      {{"solver", "--help"}, Action::help, ""},
      {{"solver", "--version"}, Action::version, ""},
      {{"solver", "--", "--help"}, Action::unexpectedArgument, "--help"},  // an operand
      {{"solver", "--", "--"}, Action::unexpectedArgument, "--"},
      {{"solver", "--", "3"}, Action::unexpectedArgument, "3"},
      {{"solver", "--bogus"}, Action::unexpectedArgument, "--bogus"},
      {{"solver", "-h"}, Action::unexpectedArgument, "-h"},
      {{"solver", "--he"}, Action::unexpectedArgument, "--he"},  // no abbreviations
      {{"solver", "--help=1"}, Action::unexpectedArgument, "--help=1"},
      {{"solver", ""}, Action::unexpectedArgument, ""},
      {{"solver", "3", "8"}, Action::unexpectedArgument, "3"},
      // The first argument that decides, decides.
      {{"solver", "--help", "--bogus"}, Action::help, ""},
      {{"solver", "--version", "--help"}, Action::version, ""},
      {{"solver", "--bogus", "--help"}, Action::unexpectedArgument, "--bogus"},
      {{"solver", "--", "--help", "--version"}, Action::unexpectedArgument, "--help"},
      {{"solver", "--help", "--"}, Action::help, ""},
      // --no-wait is taken and the parsing goes on.
      {{"solver", "--no-wait"}, Action::solve, "", true},
      {{"solver", "--no-wait", "--"}, Action::solve, "", true},
      {{"solver", "--no-wait", "--help"}, Action::help, ""},
      {{"solver", "--no-wait", "--bogus"}, Action::unexpectedArgument, "--bogus"},
      {{"solver", "--", "--no-wait"}, Action::unexpectedArgument, "--no-wait"},
      {{"solver", "--no-wai"}, Action::unexpectedArgument, "--no-wai"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const char* argument : c.argv) {
      // The quotes keep an empty argument visible: {"solver", ""} is shown as 'solver' ''.
      shown += std::string(" '") + argument + "'";
    }
    SCOPED_TRACE("argv:" + shown);
    const solver::CommandLine line = parseCommandLine(c.argv);
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.unexpected, c.unexpected);
    EXPECT_EQ(line.noWait, c.noWait);
  }
}

// The help's usage lines are the three forms of the manual's synopsis,
// "--" before the input among them.
TEST(CommandLineTest, UsageShowsEachFormOfTheSynopsis) {
  const std::string_view usage = solver::usageText();
  // Only the text before the first "Read " is compared, so what follows can change freely.
  EXPECT_EQ(usage.substr(0, usage.find("Read ")),
            "Usage: solver [--no-wait] [--] < INPUT\n"
            "  or:  solver --help\n"
            "  or:  solver --version\n");
}

}  // namespace
