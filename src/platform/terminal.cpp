/*
 * Decides what counts as a console from facts the caller gathered, making no system call.
 */
#include "platform/terminal.hpp"

namespace platform {

bool isConsole(FileKind kind, bool acceptsConsoleMode) noexcept {
  return kind == FileKind::character && acceptsConsoleMode;
}

}  // namespace platform
