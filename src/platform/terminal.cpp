#include "platform/terminal.hpp"

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>

#include <cerrno>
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

#else

bool standardErrorIsTerminal() noexcept {
  return false;
}

#endif

}  // namespace platform
