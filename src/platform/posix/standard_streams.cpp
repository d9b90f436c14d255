#include "platform/standard_streams.hpp"

// POSIX streams are binary, and a failed write's errno is its own.
namespace platform {

void useBinaryStandardStreams() noexcept {}

int standardOutputErrno(int error) noexcept {
  return error;
}

}  // namespace platform
