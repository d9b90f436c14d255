#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/terminal.hpp"

namespace platform {

bool standardErrorIsTerminal() noexcept {
  // isatty() sets errno when the answer is no (ENOTTY, EBADF); the caller's
  // errno is not this question's business.
  const int saved = errno;
  const bool terminal = isatty(STDERR_FILENO) == 1;
  errno = saved;
  return terminal;
}

std::size_t standardErrorColumns() noexcept {
#ifdef TIOCGWINSZ
  // Like isatty(), a failed request sets errno, which stays the caller's.
  const int saved = errno;
  winsize size{};
  const bool known = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0;
  errno = saved;
  return known ? size.ws_col : 0;
#else
  return 0;
#endif
}

}  // namespace platform
