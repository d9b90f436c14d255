#include "progress.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <ostream>
#include <string_view>

namespace solver {

namespace {

// Holds "\r" and the longest line (105 characters: both counts of 19 digits,
// 100%, 14 digits of MiB), or "\r", as many spaces and "\r".
constexpr std::size_t kLineBytes = 128;

// Returns floor(100 * built / total) for 0 <= built <= total < 2^63, exact
// where the product 100 * built would leave 64 bits: two decimal digits of
// long division, each found by adding the remainder ten times. The
// remainder stays below total, so every sum stays below 2^64.
[[nodiscard]] std::uint64_t percent(std::uint64_t built, std::uint64_t total) noexcept {
  if (built >= total) {
    return 100;
  }
  std::uint64_t result = 0;
  std::uint64_t rest = built;
  for (int digit = 0; digit < 2; ++digit) {
    std::uint64_t next = 0;
    std::uint64_t quotient = 0;
    for (int add = 0; add < 10; ++add) {
      next += rest;
      if (next >= total) {
        next -= total;
        ++quotient;
      }
    }
    result = result * 10 + quotient;
    rest = next;
  }
  return result;
}

// Returns the MiB that `built` elements of 8 bytes take, to the nearest.
[[nodiscard]] std::uint64_t mebibytes(std::uint64_t built) noexcept {
  // built * 8 / 2^20 without the product, which leaves 64 bits for the
  // largest counts: 2^17 elements make a MiB.
  constexpr std::uint64_t kElementsPerMiB = std::uint64_t{1} << 17;
  return (built + kElementsPerMiB / 2) / kElementsPerMiB;
}

}  // namespace

ProgressLine::ProgressLine(std::int64_t total, std::ostream& out, Clock::time_point start) noexcept
    : total_(std::max<std::int64_t>(total, 1)), out_(out), next_(start + kProgressDelay) {}

ProgressLine::~ProgressLine() {
  if (drawn_ == 0) {
    return;
  }
  // drawn_ is at most the longest line; the bound is kept all the same.
  const std::size_t width = std::min(drawn_, kLineBytes - 2);
  std::array<char, kLineBytes> erase;
  erase.fill(' ');
  erase[0] = '\r';
  erase[width + 1] = '\r';
  out_.write(erase.data(), static_cast<std::streamsize>(width + 2));
}

void ProgressLine::update(std::int64_t built, Clock::time_point now) {
  if (now < next_) {
    return;
  }
  next_ = now + kProgressInterval;

  const auto count = static_cast<std::uint64_t>(std::clamp<std::int64_t>(built, 0, total_));
  const auto total = static_cast<std::uint64_t>(total_);
  std::array<char, kLineBytes> line;
  char* pos = line.data();
  char* const end = line.data() + line.size();
  // kLineBytes has room for the longest line; each piece is cut to the room
  // left all the same, so that no count can write past the buffer.
  const auto room = [&] { return static_cast<std::size_t>(end - pos); };
  const auto text = [&](std::string_view piece) {
    pos = std::copy_n(piece.data(), std::min(piece.size(), room()), pos);
  };
  const auto number = [&](std::uint64_t value) { pos = std::to_chars(pos, end, value).ptr; };
  text("\rsolver: building the list: ");
  number(count);
  text(" of ");
  number(total);
  text(" elements (");
  number(percent(count, total));
  text("%), ");
  number(mebibytes(count));
  text(" MiB");
  // A line shorter than the one on the screen covers the rest with spaces.
  const auto drawn = static_cast<std::size_t>(pos - line.data()) - 1;
  if (drawn < drawn_) {
    pos = std::fill_n(pos, std::min(drawn_ - drawn, room()), ' ');
  }
  drawn_ = std::max(drawn, drawn_);
  out_.write(line.data(), pos - line.data());
}

}  // namespace solver
