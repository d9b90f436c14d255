#include "progress.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <numeric>
#include <ostream>
#include <string_view>

#include "messages.hpp"
#include "support/int128.hpp"
#include "support/mebibytes.hpp"

namespace solver {

namespace {

// Holds "\r" and the longest line (105 characters: both counts of 19 digits,
// 100%, 14 digits of MiB), or "\r", as many spaces and "\r".
constexpr std::size_t kLineBytes = 128;

// The most characters a line takes on a terminal of `columns` columns (0
// when its width is unknown): all but the last column.
[[nodiscard]] std::size_t roomOn(std::size_t columns) noexcept {
  return (columns == 0 ? kProgressDefaultColumns : columns) - 1;
}

// The decimal digits of a value, without allocating.
class Decimal {
 public:
  explicit Decimal(std::uint64_t value) noexcept
      : size_(static_cast<std::size_t>(
            std::to_chars(digits_.data(), digits_.data() + digits_.size(), value).ptr -
            digits_.data())) {}
  [[nodiscard]] std::string_view text() const noexcept { return {digits_.data(), size_}; }

 private:
  // Declared, and so initialised, before size_, which is counted in it.
  std::array<char, 20> digits_{};  // UINT64_MAX has 20 digits
  std::size_t size_;
};

[[nodiscard]] std::size_t lengthOf(const std::array<std::string_view, 10>& form) noexcept {
  return std::accumulate(
      form.begin(), form.end(), std::size_t{0},
      [](std::size_t length, std::string_view piece) { return length + piece.size(); });
}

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

// Returns the MiB that `built` elements of 8 bytes take, to the nearest:
// exact in 128 bits for every count.
[[nodiscard]] std::uint64_t mebibytes(std::uint64_t built) noexcept {
  return support::mebibytesNearest(support::UInt128{built} * 8);
}

}  // namespace

ProgressLine::ProgressLine(std::int64_t total, std::ostream& out, Clock::time_point start,
                           Columns columns) noexcept
    : total_(std::max<std::int64_t>(total, 1)),
      out_(out),
      next_(start + kProgressDelay),
      columns_(columns) {}

ProgressLine::~ProgressLine() {
  erase();
}

void ProgressLine::erase() {
  if (drawn_ == 0) {
    return;
  }
  // The widest line drawn, as far as the terminal's present width shows it:
  // more spaces would wrap onto the next line. drawn_ is at most the longest
  // line; the bound is kept all the same.
  const std::size_t width = std::min({drawn_, roomOn(columns_()), kLineBytes - 2});
  std::array<char, kLineBytes> erase;
  erase.fill(' ');
  erase[0] = '\r';
  erase[width + 1] = '\r';
  out_.write(erase.data(), static_cast<std::streamsize>(width + 2));
  drawn_ = 0;
}

void ProgressLine::update(std::int64_t built, Clock::time_point now) {
  if (now < next_) {
    return;
  }
  // Due an interval after this drawing, not after the due time it missed.
  next_ = now + kProgressInterval;

  const auto count = static_cast<std::uint64_t>(std::clamp<std::int64_t>(built, 0, total_));
  const auto total = static_cast<std::uint64_t>(total_);
  const Decimal built10(count);
  const Decimal total10(total);
  const Decimal percent10(percent(count, total));
  const Decimal mebibytes10(mebibytes(count));
  const std::string_view c = built10.text();
  const std::string_view t = total10.text();
  const std::string_view p = percent10.text();
  const std::string_view mib = mebibytes10.text();
  // Longest first: the first that fits is drawn, the last cut where none does.
  const Form forms[] = {
      {kProgramPrefix, "building the list: ", c, " of ", t, " elements (", p, "%), ", mib, " MiB"},
      {kProgramPrefix, c, " of ", t, " elements (", p, "%), ", mib, " MiB"},
      {kProgramPrefix, c, " of ", t, " (", p, "%)"},
      {kProgramPrefix, p, "%"},
      {p, "%"},
  };
  draw(forms, std::size(forms));
}

void ProgressLine::wait(std::uint64_t runs, std::uint64_t bytes, std::uint64_t stopped,
                        Clock::time_point now) {
  if (now < next_) {
    return;
  }
  next_ = now + kProgressInterval;
  const Decimal mib10(support::mebibytesAbove(bytes));
  const Decimal runs10(runs);
  const std::string_view mib = mib10.text();
  const std::string_view k = runs10.text();
  const std::string_view other = runs == 1 ? " other run" : " other runs";
  const Decimal stopped10(stopped);
  const std::string_view ofThem = stopped == 0 ? "" : ", ";
  const std::string_view s = stopped == 0 ? "" : stopped10.text();
  const std::string_view stoppedText = stopped == 0 ? "" : " of them stopped";
  const Form forms[] = {
      {kProgramPrefix, "waiting for ", mib, " MiB held by ", k, other, ofThem, s, stoppedText},
      {kProgramPrefix, "waiting for ", k, other},
      {kProgramPrefix, "waiting"},
      {"waiting"},
  };
  draw(forms, std::size(forms));
}

void ProgressLine::restart(Clock::time_point now) {
  erase();
  next_ = now + kProgressDelay;
}

void ProgressLine::draw(const Form* forms, std::size_t count) {
  // The buffer holds the longest form; the room is bounded by it all the
  // same, so that no width or count can write past it.
  // A form is drawn whole or not at all: cut, "50%" would read as "5".
  // Where none fits, nothing is drawn, and a line on the screen is covered.
  const std::size_t room = std::min(roomOn(columns_()), kLineBytes - 1);
  const Form* const form =
      std::find_if(forms, forms + count, [room](const Form& f) { return lengthOf(f) <= room; });

  std::array<char, kLineBytes> line;
  line[0] = '\r';
  char* const begin = line.data() + 1;
  char* pos = begin;
  if (form != forms + count) {
    for (const std::string_view piece : *form) {
      pos = std::copy(piece.begin(), piece.end(), pos);
    }
  }
  const auto drawn = static_cast<std::size_t>(pos - begin);
  // A line shorter than the one on the screen covers the rest with spaces,
  // as far as the terminal's width shows it.
  const std::size_t cover = std::min(drawn_, room);
  if (drawn < cover) {
    pos = std::fill_n(pos, cover - drawn, ' ');
  }
  if (pos == begin) {
    return;  // nothing fits, and nothing is on the screen to cover
  }
  drawn_ = std::max(drawn, drawn_);
  out_.write(line.data(), pos - line.data());
}

}  // namespace solver
