#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

#include "platform/output_pipe.hpp"
#include "platform/output_pipe_detail.hpp"
#include "platform/pages.hpp"

// Linux grows a pipe by F_SETPIPE_SZ (since 2.6.35) and refuses an
// unprivileged size above /proc/sys/fs/pipe-max-size with EPERM, or one
// past the user's pipe-user-pages-soft with EPERM too; halving the request
// finds the largest it gives without reading either file, as the kernel
// keeps every pipe size and pipe-max-size a power of two of pages.
//
// vmsplice() (since 2.6.17) without SPLICE_F_GIFT hands the pipe references
// to the caller's pages: the pipe keeps each page until its reader has read
// it, whatever the process does with its mapping meanwhile, and a later
// write() never merges into such a page. It raises SIGPIPE and fails with
// EPIPE where the reader has gone, as write() does (docs/output.md).
namespace platform {

namespace {

// The text's length where a base page is no larger.
constexpr std::size_t kOnesTextBytes = std::size_t{64} * 1024;

// Whether this build times the answer without the splice where the
// environment asks (SOLVER_BENCH_SWITCHES, on only in the benchmark's own
// build): the program users run never reads the variable.
constexpr bool kBenchSwitches = SOLVER_BENCH_SWITCHES != 0;

}  // namespace

namespace detail {

std::uint64_t growPipe(const SetPipeSize& set, std::uint64_t had, std::uint64_t bytes) noexcept {
  constexpr std::uint64_t kLargest = std::uint64_t{1} << 30;
  for (std::uint64_t ask = std::min(bytes, kLargest); ask > had; ask /= 2) {
    const int got = set(static_cast<int>(ask));
    if (got > 0) {
      return static_cast<std::uint64_t>(got);
    }
  }
  return had;
}

std::uint64_t spliceRepeated(const SpliceCall& call, const char* text, std::size_t textBytes,
                             std::uint64_t bytes) noexcept {
  std::array<iovec, kSplicePieces> pieces{};
  std::uint64_t done = 0;
  int interrupted = 0;
  while (done < bytes) {
    // Each piece starts where the text's period puts the next byte.
    std::size_t count = 0;
    for (std::uint64_t at = done; at < bytes && count < pieces.size(); ++count) {
      const std::size_t phase = at % 2;
      const std::uint64_t length = std::min<std::uint64_t>(bytes - at, textBytes - phase);
      // iovec's base is not const; vmsplice() only reads through it.
      pieces[count] = iovec{const_cast<char*>(text + phase), static_cast<std::size_t>(length)};
      at += length;
    }
    const std::int64_t moved = call(std::span<const iovec>(pieces.data(), count));
    if (moved > 0) {
      done += static_cast<std::uint64_t>(moved);
      interrupted = 0;
    } else if (moved < 0 && errno == EINTR && ++interrupted < kMostInterruptions) {
      continue;
    } else {
      break;
    }
  }
  return done;
}

}  // namespace detail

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
  return detail::growPipe([](int ask) { return fcntl(STDOUT_FILENO, F_SETPIPE_SZ, ask); },
                          static_cast<std::uint64_t>(current), bytes);
}

std::size_t onesTextBytes() noexcept {
  return std::max(kOnesTextBytes, basePageBytes());
}

OnesText::OnesText() noexcept {
  if (kBenchSwitches && std::getenv("SOLVER_BENCH_NO_SPLICE") != nullptr) {
    return;
  }
  const std::size_t bytes = onesTextBytes();
  void* const mapped =
      mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // NOLINTNEXTLINE(performance-no-int-to-ptr): MAP_FAILED is the API's
  if (mapped == MAP_FAILED) {
    return;
  }
  auto* const text = static_cast<char*>(mapped);
  for (std::size_t at = 0; at < bytes; ++at) {
    text[at] = at % 2 == 0 ? '1' : ' ';
  }
  // From here on nothing can write the pages, which a pipe may refer to
  // for as long as its reader has not read them.
  if (mprotect(mapped, bytes, PROT_READ) != 0) {
    munmap(mapped, bytes);
    return;
  }
  text_ = text;
  bytes_ = bytes;
}

OnesText::~OnesText() {
  // The pipe keeps its references to the pages: they stay, unchanged, until
  // read.
  if (text_ != nullptr) {
    munmap(text_, bytes_);
  }
}

std::uint64_t spliceOnes(const OnesText& text, std::uint64_t bytes) noexcept {
  if (text.empty()) {
    return 0;
  }
  return detail::spliceRepeated(
      [](std::span<const iovec> pieces) -> std::int64_t {
        return vmsplice(STDOUT_FILENO, pieces.data(), pieces.size(), 0);
      },
      text.data(), text.size(), bytes);
}

}  // namespace platform
