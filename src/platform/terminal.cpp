#include "platform/terminal.hpp"

#if defined(__unix__) || defined(__APPLE__)
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace platform {

bool isConsole(FileKind kind, bool acceptsConsoleMode) noexcept {
  return kind == FileKind::character && acceptsConsoleMode;
}

#if defined(__unix__) || defined(__APPLE__)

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

#elif defined(_WIN32)

namespace {

[[nodiscard]] FileKind kindOf(HANDLE handle) noexcept {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return FileKind::missing;
  }
  switch (GetFileType(handle)) {
    case FILE_TYPE_DISK:
      return FileKind::disk;
    case FILE_TYPE_CHAR:
      return FileKind::character;
    case FILE_TYPE_PIPE:
      return FileKind::pipe;
    default:
      return FileKind::unknown;
  }
}

}  // namespace

bool standardErrorIsTerminal() noexcept {
  // A console, not merely a character device (as _isatty() takes it).
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  const FileKind kind = kindOf(handle);
  DWORD mode = 0;
  return isConsole(kind, kind != FileKind::missing && GetConsoleMode(handle, &mode) != 0);
}

std::size_t standardErrorColumns() noexcept {
  // The console window's visible width, which its buffer may exceed.
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) == 0 ||
      info.srWindow.Right < info.srWindow.Left) {
    return 0;
  }
  return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left) + 1;
}

#else

bool standardErrorIsTerminal() noexcept {
  return false;
}

std::size_t standardErrorColumns() noexcept {
  return 0;
}

#endif

}  // namespace platform
