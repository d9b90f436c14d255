#include <windows.h>

#include "platform/terminal.hpp"

namespace platform {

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

}  // namespace platform
