#include "solver.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <iostream>

namespace solver {

std::int64_t n = 0;
std::int64_t m = 0;
std::int64_t i = 0;
std::vector<std::int64_t, ListAllocator<std::int64_t>> arr;

namespace {

// The errno of the write that failed std::cout during this solve(), 0 while
// none has.
int writeErrno = 0;

// Hands `size` bytes of text to std::cout. When this is the call that fails
// the stream, keeps errno at once: it is the failing write's own reason, and
// any later call may overwrite it.
void put(const char* text, std::ptrdiff_t size) {
  const bool wasGood = std::cout.good();
  errno = 0;
  std::cout.write(text, size);
  if (wasGood && !std::cout.good()) {
    writeErrno = errno;
  }
}

// The answer's text is formatted into a buffer of this size and handed to
// std::cout a chunk at a time: one stream call per chunk rather than two per
// element, and memory stays at arr plus this buffer whatever n is.
constexpr std::size_t kChunkBytes = std::size_t{64} * 1024;
// Room for the longest piece put into the buffer at once: a 64-bit value
// ("-9223372036854775808", 20 characters) and the space after it. The closing
// "\n", 32-bit k and "\n" need no more than 13.
constexpr std::ptrdiff_t kMaxPieceBytes = 21;

// Writes every element of arr followed by " ", then "\n", k and "\n", as the
// stream's default formatting would: std::to_chars prints decimal at natural
// width with a leading '-' and ignores the locale, as the "C" locale that
// std::cout keeps does.
void writeAnswer(std::int32_t k) {
  std::array<char, kChunkBytes> buffer;
  char* const begin = buffer.data();
  char* const end = begin + buffer.size();
  char* pos = begin;
  const auto reserve = [&] {
    if (end - pos < kMaxPieceBytes) {
      put(begin, pos - begin);
      pos = begin;
    }
  };

  const auto size = static_cast<std::int64_t>(arr.size());
  for (i = 0; i < size; ++i) {
    reserve();
    const std::int64_t element = arr[static_cast<std::size_t>(i)];
    if (element == 1) {
      // Every element but the last is 1: a third fewer instructions per
      // element than the general conversion.
      *pos++ = '1';
    } else {
      // Cannot fail: reserve() left room for any 64-bit value.
      pos = std::to_chars(pos, end, element).ptr;
    }
    *pos++ = ' ';
  }
  reserve();
  *pos++ = '\n';
  pos = std::to_chars(pos, end, k).ptr;
  *pos++ = '\n';
  put(begin, pos - begin);
}

// Returns x - 1 modulo 2^32. Unsigned arithmetic wraps where the signed
// decrement of the smallest value would overflow; the conversion back is
// modular since C++20.
[[nodiscard]] std::int32_t wrappingDecrement(std::int32_t x) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(x) - 1U);
}

}  // namespace

int writeError() noexcept {
  return writeErrno;
}

void solve() {
  writeErrno = 0;
  std::cin >> n >> m;

  // The low 32 bits of m, read as a signed value.
  auto last = static_cast<std::int32_t>(static_cast<std::uint32_t>(m));

  arr.clear();
  // A list that cannot fit fails here, before anything is built, rather
  // than after growing for as long as memory lasts. It holds max(1, n)
  // elements.
  requireListRoom(n > 1 ? static_cast<std::uint64_t>(n) : 1U, sizeof(std::int64_t));
  // Means i < n - 1, written as i + 1 < n because n - 1 overflows for the
  // smallest n; i + 1 cannot overflow, since i < n - 1 <= INT64_MAX - 1
  // whenever it is taken.
  for (i = 0; i + 1 < n; ++i) {
    arr.push_back(1);
    last = wrappingDecrement(last);
  }
  arr.push_back(last);

  // k = max(0, m - last + 1) cut to its low 32 bits. m - last can leave the
  // 64-bit range, but its low 32 bits are those of the low 32 bits' difference,
  // which unsigned arithmetic gives without overflow.
  const std::int32_t k = m < last
                             ? 0
                             : static_cast<std::int32_t>(static_cast<std::uint32_t>(m) -
                                                         static_cast<std::uint32_t>(last) + 1U);

  if (k >= last) {
    put("NO\n", 3);
    return;
  }
  put("YES\n", 4);
  writeAnswer(k);
}

}  // namespace solver
