#ifndef SOLVER_PLATFORM_OUTPUT_PIPE_HPP
#define SOLVER_PLATFORM_OUTPUT_PIPE_HPP

#include <cstddef>
#include <cstdint>

/// The pipe on standard output: Linux lets a process grow its buffer
/// (F_SETPIPE_SZ, up to /proc/sys/fs/pipe-max-size; the pages are charged to
/// the writer's memory cgroup) and hand it pages instead of copies of them
/// (vmsplice). OnesText is such pages, holding "1 1 1 ..." and never written
/// once filled, so that what the pipe still refers to after the process ends
/// reads as that text. Elsewhere the buffer stays as the system made it and
/// nothing is spliced. docs/output.md states the whole mechanism.
namespace platform {

/// Returns whether file descriptor 1 is a pipe whose buffer this platform can
/// grow; false where it is closed, is a file, a terminal or a socket, or the
/// platform cannot grow a pipe.
[[nodiscard]] bool standardOutputPipeCanGrow() noexcept;

/// Asks the kernel, as a hint, for a buffer of `bytes` (a power of two of
/// pages) for the pipe on standard output, or of the largest power of two
/// below it that the system lets this process have: never one smaller than
/// the pipe has. A refusal, or a standard output that is no such pipe,
/// leaves everything as it was and says nothing. Returns the pipe's buffer
/// in bytes afterwards, 0 where standard output is no pipe that can grow.
/// Ex. growStandardOutputPipe(1 MiB) == 1 MiB on a Linux pipe whose
/// pipe-max-size is 1 MiB.
std::uint64_t growStandardOutputPipe(std::uint64_t bytes) noexcept;

/// Returns the bytes that an OnesText maps and fills where the platform can
/// splice: 64 KiB, or one base page where a page is larger; 0 elsewhere.
[[nodiscard]] std::size_t onesTextBytes() noexcept;

/// The text "1 1 1 ..." (onesTextBytes() bytes, a '1' at every even
/// offset) in an anonymous mapping of its own, page-aligned, filled once and
/// then made read-only, so that nothing writes its pages again; unmapped at
/// the end of its life, while a pipe keeps the pages it refers to.
class OnesText {
 public:
  /// Maps and fills the text; empty() where the platform splices nothing or
  /// the kernel refuses the mapping or its protection.
  OnesText() noexcept;
  OnesText(const OnesText&) = delete;
  OnesText& operator=(const OnesText&) = delete;
  ~OnesText();

  /// Returns whether there is no text to splice.
  [[nodiscard]] bool empty() const noexcept { return text_ == nullptr; }
  /// Returns the text's first byte, nullptr when empty().
  [[nodiscard]] const char* data() const noexcept { return text_; }
  /// Returns the text's length in bytes, 0 when empty().
  [[nodiscard]] std::size_t size() const noexcept { return bytes_; }

 private:
  char* text_ = nullptr;
  std::size_t bytes_ = 0;
};

/// Splices the first `bytes` bytes of "1 1 1 ..." into the pipe on standard
/// output, from the pages of `text` (reused as often as the length needs),
/// waiting for room as a write does. A call that moves less is continued, one
/// that is interrupted is tried again (100 times in a row at most). Returns
/// the bytes spliced: all of them, or fewer where a call failed (no vmsplice,
/// a refusal, standard output no pipe, its reader gone with SIGPIPE not
/// raised), and the rest is the caller's to write; 0 where `text` is empty.
/// A reader that has gone raises SIGPIPE, as for a write.
[[nodiscard]] std::uint64_t spliceOnes(const OnesText& text, std::uint64_t bytes) noexcept;

}  // namespace platform

#endif  // SOLVER_PLATFORM_OUTPUT_PIPE_HPP
