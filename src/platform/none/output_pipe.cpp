#include "platform/output_pipe.hpp"

// Systems without F_SETPIPE_SZ and vmsplice(), Windows among them: a pipe
// keeps the buffer that the system gave it, and the answer reaches it by
// writes alone.
namespace platform {

bool standardOutputPipeCanGrow() noexcept {
  return false;
}

std::uint64_t growStandardOutputPipe(std::uint64_t /*bytes*/) noexcept {
  return 0;
}

std::size_t onesTextBytes() noexcept {
  return 0;
}

OnesText::OnesText() noexcept = default;

OnesText::~OnesText() = default;

std::uint64_t spliceOnes(const OnesText& /*text*/, std::uint64_t /*bytes*/) noexcept {
  return 0;
}

}  // namespace platform
