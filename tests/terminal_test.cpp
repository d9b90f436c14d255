/*
 * Tests the terminal decision twice: isConsole as a rule over a table of handle kinds, and
 * standardErrorIsTerminal on the process's real standard error, pointed at the null device for one
 * call and then restored.
 */
#include "platform/terminal.hpp"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

using platform::FileKind;

// Only a character device that takes console requests is a console.
TEST(TerminalTest, OnlyAConsoleIsAConsole) {
  struct Case {
    const char* what;
    FileKind kind;
    bool acceptsConsoleMode;
    bool console;
  };
  // Neither input decides alone: the first two rows differ only in acceptsConsoleMode, and the
  // last has it true on a disk file yet expects false.
  const Case cases[] = {
      {"a console", FileKind::character, true, true},
      {"NUL, a serial port or a printer", FileKind::character, false, false},
      {"a file", FileKind::disk, false, false},
      {"a pipe (a terminal emulator's pseudo-console too)", FileKind::pipe, false, false},
      {"no handle", FileKind::missing, false, false},
      {"a handle of no known kind", FileKind::unknown, false, false},
      {"a file that took console requests", FileKind::disk, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(platform::isConsole(c.kind, c.acceptsConsoleMode), c.console);
  }
}

// Standard error on the null device, a character device, is no terminal.
TEST(TerminalTest, TheNullDeviceIsNoTerminal) {
#if defined(_WIN32)
  const HANDLE nul = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(nul, INVALID_HANDLE_VALUE);
  // NUL reports the same type as a real console, so the type alone cannot give the false expected
  // below.
  EXPECT_EQ(GetFileType(nul), static_cast<DWORD>(FILE_TYPE_CHAR));
  const HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
  ASSERT_NE(SetStdHandle(STD_ERROR_HANDLE, nul), 0);
  const bool terminal = platform::standardErrorIsTerminal();
  // Restored before nul is closed, so that standard error never names a closed handle.
  SetStdHandle(STD_ERROR_HANDLE, saved);
  CloseHandle(nul);
#else
  const int nul = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(nul, 0);
  // Keeps the original stream open under another number, since dup2 closes what STDERR_FILENO
  // held.
  const int saved = dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(dup2(nul, STDERR_FILENO), STDERR_FILENO);
  const bool terminal = platform::standardErrorIsTerminal();
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(nul);
#endif
  EXPECT_FALSE(terminal);
}

}  // namespace
