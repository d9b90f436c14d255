#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/output_pipe.hpp"

// Linux grows a pipe by F_SETPIPE_SZ (since 2.6.35) and refuses an
// unprivileged size above /proc/sys/fs/pipe-max-size with EPERM, or one
// past the user's pipe-user-pages-soft with EPERM too; halving the request
// finds the largest it gives without reading either file, as the kernel
// keeps every pipe size and pipe-max-size a power of two of pages.
namespace platform {

bool standardOutputPipeCanGrow() noexcept {
  struct stat status {};
  return fstat(STDOUT_FILENO, &status) == 0 && S_ISFIFO(status.st_mode);
}

std::uint64_t growStandardOutputPipe(std::uint64_t bytes) noexcept {
  if (!standardOutputPipeCanGrow()) {
    return 0;
  }
  const int current = fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
  if (current <= 0) {
    return 0;
  }
  const auto had = static_cast<std::uint64_t>(current);
  // A size past int's range is never asked for: F_SETPIPE_SZ takes an int.
  constexpr std::uint64_t kLargest = std::uint64_t{1} << 30;
  for (std::uint64_t ask = bytes < kLargest ? bytes : kLargest; ask > had; ask /= 2) {
    const int got = fcntl(STDOUT_FILENO, F_SETPIPE_SZ, static_cast<int>(ask));
    if (got > 0) {
      return static_cast<std::uint64_t>(got);
    }
  }
  return had;
}

}  // namespace platform
