#include "platform/output_pipe.hpp"

// Systems without F_SETPIPE_SZ, Windows among them: a pipe keeps the buffer
// that the system gave it.
namespace platform {

bool standardOutputPipeCanGrow() noexcept {
  return false;
}

std::uint64_t growStandardOutputPipe(std::uint64_t /*bytes*/) noexcept {
  return 0;
}

}  // namespace platform
