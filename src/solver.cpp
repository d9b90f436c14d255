#include "solver.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "messages.hpp"
#include "platform/output_pipe.hpp"

namespace solver {

std::int64_t n = 0;
std::int64_t m = 0;
std::int64_t i = 0;
std::vector<std::int64_t, ListAllocator<std::int64_t>> arr;

namespace {

// The errno of the read of standard input that failed during this solve(),
// 0 while none has.
int readErrno = 0;
// The errno of the write that failed std::cout during this solve(), 0 while
// none has.
int writeErrno = 0;

// Runs `write`, a call on std::cout. When this is the call that fails the
// stream, keeps errno at once: it is the failing write's own reason, and any
// later call may overwrite it.
template <class Write>
void keepingErrno(Write write) {
  const bool wasGood = std::cout.good();
  errno = 0;
  write();
  if (wasGood && !std::cout.good()) {
    writeErrno = errno;
  }
}

// Hands `size` bytes of text to std::cout.
void put(const char* text, std::ptrdiff_t size) {
  keepingErrno([&] { std::cout.write(text, size); });
}

// std::cout's own buffer, which writes to descriptor 1 (through stdout,
// the streams being synchronised). A run of ones is spliced into descriptor
// 1 only while std::cout writes through it, never past a buffer that a
// caller has put in its place.
std::streambuf* const standardOutputBuffer = std::cout.rdbuf();

// Room for the longest piece that writeAnswer() puts into its buffer at once: a 64-bit value
// ("-9223372036854775808", 20 characters) and the space after it. The closing
// "\n", 32-bit k and "\n" need no more than 13.
constexpr std::ptrdiff_t kMaxPieceBytes = 21;

// The ones that writeAnswer() copies as one piece, and their text, "1 "
// each.
constexpr std::int64_t kOnesRun = 32;
constexpr std::ptrdiff_t kOnesRunBytes = 2 * kOnesRun;
[[nodiscard]] constexpr std::array<char, kOnesRunBytes> onesText() noexcept {
  std::array<char, kOnesRunBytes> text{};
  for (std::size_t at = 0; at < text.size(); ++at) {
    text[at] = at % 2 == 0 ? '1' : ' ';
  }
  return text;
}
constexpr std::array<char, kOnesRunBytes> kOnesText = onesText();

// Returns whether the kOnesRun elements from `run` are all 1: one pass
// without a branch per element, which the compiler turns into vector
// compares.
[[nodiscard]] bool allOnes(const std::int64_t* run) noexcept {
  std::uint64_t differs = 0;
  for (std::int64_t at = 0; at < kOnesRun; ++at) {
    differs |= static_cast<std::uint64_t>(run[at]) ^ 1U;
  }
  return differs == 0;
}

// Returns how many elements equal to 1 follow one another from `from` in
// the `size` elements of `data`.
[[nodiscard]] std::int64_t runOfOnes(const std::int64_t* data, std::int64_t from,
                                     std::int64_t size) noexcept {
  std::int64_t at = from;
  while (size - at >= kOnesRun && allOnes(data + at)) {
    at += kOnesRun;
  }
  while (at < size && data[at] == 1) {
    ++at;
  }
  return at - from;
}

// The runs of ones whose text fills the answer's buffer or more: their
// text goes on in whole buffers of ones, or is spliced into the pipe.
constexpr std::int64_t kLongRun = static_cast<std::int64_t>(detail::kAnswerChunkBytes / 2);

// The answer's text on its way to std::cout (docs/output.md): formatted into
// `buffer`, which is handed on when full, while long runs of ones go on in
// buffers of their own or into the pipe. `written` counts the elements whose
// text is in the buffer or handed on; i takes it before anything is handed
// on, the one call that can see i.
struct AnswerText {
  std::array<char, detail::kAnswerChunkBytes> buffer;
  char* pos = buffer.data();
  std::int64_t written = 0;
  // Whether long runs are spliced, and their text once one is.
  bool splices = false;
  std::optional<platform::OnesText> ones;
};

// Hands the formatted text on to std::cout, with i up to date.
void handOn(AnswerText& text) {
  i = text.written;
  put(text.buffer.data(), text.pos - text.buffer.data());
  text.pos = text.buffer.data();
}

// Copies the text of `count` ones into the buffer, handing it on whenever
// it is full, at an element's end.
void copyOnes(AnswerText& text, std::int64_t count) {
  char* const end = text.buffer.data() + text.buffer.size();
  while (count > 0) {
    if (end - text.pos < 2) {
      handOn(text);
    }
    const std::int64_t room = (end - text.pos) / 2;
    const std::int64_t fit = std::min({count, room, kOnesRun});
    std::memcpy(text.pos, kOnesText.data(), static_cast<std::size_t>(2 * fit));
    text.pos += 2 * fit;
    text.written += fit;
    count -= fit;
  }
}

// Hands on bytes [at, bytes) of the text of a run of ones that starts at
// element `first`, after the text formatted before it, in pieces of a
// buffer filled with ones once. Leaves the buffer empty.
void streamOnes(AnswerText& text, std::int64_t first, std::uint64_t at, std::uint64_t bytes) {
  handOn(text);
  char* const begin = text.buffer.data();
  for (std::size_t piece = 0; piece < text.buffer.size(); piece += kOnesText.size()) {
    std::memcpy(begin + piece, kOnesText.data(), kOnesText.size());
  }
  while (at < bytes) {
    // A piece starts where the text's period puts its byte.
    const std::uint64_t phase = at % 2;
    const std::uint64_t piece = std::min<std::uint64_t>(bytes - at, text.buffer.size() - phase);
    i = first + static_cast<std::int64_t>((at + piece) / 2);
    put(begin + phase, static_cast<std::ptrdiff_t>(piece));
    at += piece;
  }
}

// Writes the text of `count` ones: a short run into the buffer, a long one
// spliced into the pipe where `text` splices and std::cout is good once
// flushed, so that what went before it is in the pipe first; whatever a
// splice leaves goes on through the stream.
void putOnes(AnswerText& text, std::int64_t count) {
  if (count < kLongRun) {
    copyOnes(text, count);
    return;
  }
  const std::int64_t first = text.written;
  // Exact: count < 2^63.
  const std::uint64_t bytes = 2 * static_cast<std::uint64_t>(count);
  std::uint64_t spliced = 0;
  if (text.splices) {
    handOn(text);
    keepingErrno([] { std::cout.flush(); });
    if (!text.ones) {
      text.ones.emplace();
    }
    spliced = std::cout.good() ? platform::spliceOnes(*text.ones, bytes) : 0;
  }
  if (spliced < bytes) {
    streamOnes(text, first, spliced, bytes);
  }
  text.written = first + count;
}

// Returns x - 1 modulo 2^32. Unsigned arithmetic wraps where the signed
// decrement of the smallest value would overflow; the conversion back is
// modular since C++20.
[[nodiscard]] std::int32_t wrappingDecrement(std::int32_t x) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(x) - 1U);
}

// The buffer asked of the kernel for a pipe on standard output that carries
// a long answer: a writer runs ahead of its reader by as much as the pipe
// holds before it waits, 64 KiB by default and 16 times that with 1 MiB,
// the usual pipe-max-size. What that gains depends on the machine: where a
// switch between the two is slow, most of the time of a long YES piped to
// another program (bench/README.md).
constexpr std::uint64_t kAnswerPipeBytes = std::uint64_t{1} << 20;

// Returns detail::pipedAnswerBytes() where standard output is a pipe that
// can grow, 0 otherwise: the buffer that the answer of a checked list is
// written into, which neither a larger pipe nor a splice serves elsewhere.
[[nodiscard]] std::uint64_t answerPipeBytes() noexcept {
  return platform::standardOutputPipeCanGrow() ? detail::pipedAnswerBytes() : 0;
}

// Returns k = max(0, m - last + 1) cut to its low 32 bits. m - last can
// leave the 64-bit range, but its low 32 bits are those of the low 32 bits'
// difference, which unsigned arithmetic gives without overflow.
[[nodiscard]] std::int32_t thresholdOf(std::int64_t total, std::int32_t last) noexcept {
  return total < last ? 0
                      : static_cast<std::int32_t>(static_cast<std::uint32_t>(total) -
                                                  static_cast<std::uint32_t>(last) + 1U);
}

// The list of one run, as arr holds it.
using List = std::vector<std::int64_t, ListAllocator<std::int64_t>>;

// Returns the request of arr grown to `count` elements; where it is
// checked, its answer is counted in the pipe's buffer that it will be
// written into.
[[nodiscard]] ListRequest listRequest(std::uint64_t count) {
  ListRequest request = requestToBuild(arr, count, listPageLayout);
  if (request.checked) {
    request.answerBuffer = answerPipeBytes();
  }
  return request;
}

// Admits `request` by `settings`, showing a wait on `display`. Out of
// solve(), whose loop over the elements keeps its registers to itself.
[[gnu::noinline]] Admitted admitList(const ListRequest& request, const Settings& settings,
                                     Display& display) {
  return admit(request, Admission{settings.surroundings, settings.mayWait}, display);
}

// The outcome of a list of `elements` elements that was not admitted. The
// reason is assigned into a NotBuilt made first: moved into a new one, GCC
// 12 at -O1 takes the variant's other alternatives for uninitialised.
[[nodiscard]] Outcome notAdmitted(std::int64_t elements, Admitted&& admitted) {
  NotBuilt failed{elements, PastMemory{}};
  std::visit(
      [&failed](auto&& why) {
        // A grant builds: it is not passed here.
        if constexpr (!std::is_same_v<std::decay_t<decltype(why)>, Granted>) {
          failed.why = std::forward<decltype(why)>(why);
        }
      },
      std::move(admitted));
  return failed;
}

// Appends max(0, n - 1) ones to arr, decrementing `last` for each, and then
// `last`; returns it. i counts the elements appended whenever anything can
// see it, and `display` is told before each block, when `claim` (nullptr:
// none) is kept seen.
std::int32_t buildList(std::int32_t last, HeldClaim* claim, Display& display) {
  // Means i < n - 1, written as i + 1 < n because n - 1 overflows for the
  // smallest n; i + 1 cannot overflow, since i < n - 1 <= INT64_MAX - 1
  // whenever it is taken. There n >= 2, so n - 1 - i is exact.
  i = 0;
  while (i + 1 < n) {
    display.building(i);
    if (claim != nullptr) {
      claim->keepSeen();
    }
    const std::int64_t blockEnd = n - 1 - i > kProgressBlock ? i + kProgressBlock : n - 1;
    // The block counts in a local, which stays in a register: a store
    // through the list's pointer may alias the global i, which would be
    // read back after every element. i takes the count at the block's
    // end, and before an exception out of push_back leaves the loop.
    std::int64_t next = i;
    try {
      for (; next < blockEnd; ++next) {
        arr.push_back(1);
        last = wrappingDecrement(last);
      }
    } catch (...) {
      i = next;
      throw;
    }
    i = next;
  }
  arr.push_back(last);
  return last;
}

// Builds the list granted `granted` from `last`, the low 32 bits of m, and
// returns its last element, or why it cannot be built.
[[nodiscard]] std::variant<std::int32_t, NotBuilt> buildGranted(std::int32_t last,
                                                                const Granted& granted,
                                                                Display& display) {
  arr = List(ListAllocator<std::int64_t>(granted.grant));
  display.startBuild(n);
  const auto ended = [&display](auto why) -> std::variant<std::int32_t, NotBuilt> {
    display.endBuild();
    return NotBuilt{n, std::move(why)};
  };
  try {
    last = buildList(last, granted.grant->claim.get(), display);
  } catch (const ListMemoryError& refused) {
    return ended(refused.refusal());
  } catch (const MappingError& denied) {
    return ended(MappingFailure{denied.error()});
  } catch (const std::bad_alloc&) {
    return ended(OutOfMemory{});
  }
  display.endBuild();
  return last;
}

}  // namespace

namespace detail {

// The text is formatted into a buffer and handed to std::cout a chunk at a
// time: one stream call per chunk rather than two per element, and memory
// stays at the list plus this buffer whatever its length. std::to_chars
// prints decimal at natural width with a leading '-' and ignores the locale,
// as the "C" locale that std::cout keeps does.
void writeAnswer(std::int64_t ones, std::span<const std::int64_t> elements, std::int32_t k,
                 bool spliceRuns) {
  AnswerText text;
  text.splices = spliceRuns && std::cout.rdbuf() == standardOutputBuffer;
  char* const end = text.buffer.data() + text.buffer.size();
  i = 0;
  putOnes(text, ones);
  const std::int64_t* const data = elements.data();
  const auto size = static_cast<std::int64_t>(elements.size());
  for (std::int64_t next = 0; next < size;) {
    if (data[next] == 1) {
      const std::int64_t run = runOfOnes(data, next, size);
      putOnes(text, run);
      next += run;
      continue;
    }
    if (end - text.pos < kMaxPieceBytes) {
      handOn(text);
    }
    // Cannot fail: there is room for any 64-bit value.
    text.pos = std::to_chars(text.pos, end, data[next]).ptr;
    *text.pos++ = ' ';
    ++text.written;
    ++next;
  }
  if (end - text.pos < kMaxPieceBytes) {
    handOn(text);
  }
  *text.pos++ = '\n';
  text.pos = std::to_chars(text.pos, end, k).ptr;
  *text.pos++ = '\n';
  handOn(text);
}

void writeAnswer(std::span<const std::int64_t> elements, std::int32_t k) {
  writeAnswer(0, elements, k, false);
}

std::uint64_t pipedAnswerBytes() noexcept {
  return kAnswerPipeBytes + platform::onesTextBytes();
}

}  // namespace detail

int readError() noexcept {
  return readErrno;
}

int writeError() noexcept {
  return writeErrno;
}

Outcome solve(const Settings& settings, Display& display) {
  readErrno = 0;
  writeErrno = 0;
  // std::cin reads through stdin (the standard streams stay synchronised),
  // whose error indicator is set by a read that fails and not by the end of
  // input; both leave std::cin at its end. After a failure no later
  // extraction reads, so errno is still the failing read's own. Neither
  // stdin's indicators nor std::cin's state are left from an earlier solve().
  std::clearerr(stdin);
  std::cin.clear();
  errno = 0;
  std::cin >> n >> m;
  // Empty, with the storage and the grant of an earlier list given back.
  arr = List();
  if (std::ferror(stdin) != 0) {
    readErrno = errno != 0 ? errno : EIO;
    return ReadFailure{readErrno};
  }

  // The list holds max(1, n) elements; one that cannot be built fails
  // before its first element, at its admission.
  const auto count = n > 1 ? static_cast<std::uint64_t>(n) : std::uint64_t{1};
  const ListRequest request = listRequest(count);
  Admitted admitted = admitList(request, settings, display);
  const auto* granted = std::get_if<Granted>(&admitted);
  if (granted == nullptr) {
    return notAdmitted(n, std::move(admitted));
  }
  // Built from the low 32 bits of m, read as a signed value.
  std::variant<std::int32_t, NotBuilt> built =
      buildGranted(static_cast<std::int32_t>(static_cast<std::uint32_t>(m)), *granted, display);
  if (auto* failed = std::get_if<NotBuilt>(&built)) {
    return std::move(*failed);
  }
  const std::int32_t last = std::get<std::int32_t>(built);

  const std::int32_t k = thresholdOf(m, last);

  if (k >= last) {
    put("NO\n", 3);
    return Answered{};
  }
  // Before the first write, so that every write of the answer finds the
  // larger pipe. A hint: where the kernel refuses, the pipe stays as it was.
  const bool piped = request.answerBuffer != 0;
  if (piped) {
    static_cast<void>(platform::growStandardOutputPipe(kAnswerPipeBytes));
  }
  put("YES\n", 4);
  // arr holds n - 1 ones and last, as just built: the writer is told so and
  // reads only the last element. Where the memory model counted the text
  // of ones beside the list, their run may be spliced into the pipe.
  const std::int64_t ones = n > 1 ? n - 1 : 0;
  detail::writeAnswer(
      ones, std::span<const std::int64_t>(arr).subspan(static_cast<std::size_t>(ones)), k, piped);
  return Answered{};
}

void solve() {
  const std::unique_ptr<Surroundings> surroundings = systemSurroundings(false);
  StandardError display;
  const Outcome outcome = solve(Settings{*surroundings, true}, display);
  if (std::holds_alternative<NotBuilt>(outcome)) {
    throw std::bad_alloc();
  }
}

}  // namespace solver
