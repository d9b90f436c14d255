#include "platform/terminal.hpp"

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>

#include <cerrno>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace platform {

#if defined(__unix__) || defined(__APPLE__)

bool standardErrorIsTerminal() noexcept {
  // isatty() sets errno when the answer is no (ENOTTY, EBADF); the caller's
  // errno is not this question's business.
  const int saved = errno;
  const bool terminal = isatty(STDERR_FILENO) == 1;
  errno = saved;
  return terminal;
}

#elif defined(_WIN32)

bool standardErrorIsTerminal() noexcept {
  // A console, not merely a character device: _isatty() is true for NUL
  // too, where a redrawn line would be bytes written for no one.
  // GetConsoleMode() succeeds only on a console handle.
  DWORD mode = 0;
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

#else

bool standardErrorIsTerminal() noexcept {
  return false;
}

#endif

}  // namespace platform
