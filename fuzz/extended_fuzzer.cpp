// The software extended format against x87's long double, bit for bit, on
// operands the fuzzer chooses: every arithmetic operation and comparison on
// two canonical extended values, and findMod and cordist end to end on
// doubles, findMod on both paths against its loop of one rounded
// subtraction per step, or beyond its reach against the loop's runs a
// binade at a time. Where long double is not x87's format there is no
// reference and every input passes.

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "find_mod_loop.hpp"
#include "numeric/extended.hpp"
#include "numeric/misc_detail.hpp"
#include "x87.hpp"

namespace {

using numeric::detail::Extended;

constexpr std::uint64_t kInteger = std::uint64_t{1} << 63;
// findMod's loop, the reference, takes one step per whole multiple of |b| in
// |a|; more than this many cost too much time per input.
constexpr double kMaxQuotient = 100000;

void fail(const char* what, Extended a, Extended b, const std::string& got,
          const std::string& expected) {
  std::fprintf(stderr, "%s %s %s: %s instead of x87's %s\n", x87::describe(a).c_str(), what,
               x87::describe(b).c_str(), got.c_str(), expected.c_str());
  std::abort();
}

// A canonical value from fuzzer-chosen bits: the integer bit follows the
// exponent field (clear for zeros and subnormals, set otherwise), so there
// are no pseudo-denormals or unnormals, which x87 reads in ways of its own.
// The field of a second operand may instead be chosen near the first's, for
// cancellation, ties and near-overflow.
Extended consumeValue(FuzzedDataProvider& data, const Extended* near) {
  Extended x;
  x.significand = data.ConsumeIntegral<std::uint64_t>();
  x.signExponent = data.ConsumeIntegral<std::uint16_t>();
  if (near != nullptr && data.ConsumeBool()) {
    const int field = (near->signExponent & 0x7FFF) + data.ConsumeIntegralInRange(-70, 70);
    x.signExponent = static_cast<std::uint16_t>((x.signExponent & 0x8000U) |
                                                static_cast<std::uint32_t>(field & 0x7FFF));
    if (data.ConsumeBool()) {
      x.significand = near->significand ^ (x.significand >> data.ConsumeIntegralInRange(0, 64 - 1));
    }
  }
  if ((x.signExponent & 0x7FFFU) == 0) {
    x.significand &= ~kInteger;
  } else {
    x.significand |= kInteger;
  }
  return x;
}

void checkArithmetic(FuzzedDataProvider& data) {
  const Extended a = consumeValue(data, nullptr);
  const Extended b = consumeValue(data, &a);
  const long double nativeA = x87::toNative(a);
  const long double nativeB = x87::toNative(b);
  const struct {
    const char* what;
    Extended got;
    long double expected;
  } results[] = {
      {"+", a + b, nativeA + nativeB},
      {"-", a - b, nativeA - nativeB},
      {"*", a * b, nativeA * nativeB},
      {"sqrt of the first, beside", sqrt(a), std::sqrt(nativeA)},
      {"sqrt of the second, beside", sqrt(b), std::sqrt(nativeB)},
      {"negated, beside", -a, -nativeA},
  };
  for (const auto& r : results) {
    const Extended expected = x87::fromNative(r.expected);
    if (!x87::agree(r.got, expected)) {
      fail(r.what, a, b, x87::describe(r.got), x87::describe(expected));
    }
  }
  const struct {
    const char* what;
    bool got;
    bool expected;
  } comparisons[] = {
      {">=", a >= b, nativeA >= nativeB},
      {"<=", b >= a, nativeB >= nativeA},
      {"==", a == b, nativeA == nativeB},
      {"unordered with", isUnordered(a, b), std::isunordered(nativeA, nativeB)},
  };
  for (const auto& c : comparisons) {
    if (c.got != c.expected) {
      fail(c.what, a, b, c.got ? "true" : "false", c.expected ? "true" : "false");
    }
  }
}

void failEndToEnd(const char* what, double a, double b, double c, double d, long double got,
                  long double expected) {
  std::fprintf(stderr, "%s(%a, %a, %a, %a): %s instead of x87's %s\n", what, a, b, c, d,
               x87::describe(x87::fromNative(got)).c_str(),
               x87::describe(x87::fromNative(expected)).c_str());
  std::abort();
}

void checkEndToEnd(FuzzedDataProvider& data) {
  const auto a = data.ConsumeFloatingPoint<double>();
  const auto b = data.ConsumeFloatingPoint<double>();
  const auto c = data.ConsumeFloatingPoint<double>();
  const auto d = data.ConsumeFloatingPoint<double>();
  const auto widened = x87::toNative(numeric::detail::widen(a));
  if (!x87::agree(widened, static_cast<long double>(a))) {
    failEndToEnd("widen", a, 0, 0, 0, widened, static_cast<long double>(a));
  }
  if (std::isfinite(a) && b != 0 && !std::isnan(b)) {
    // Beyond the loop's reach (b is finite there), its runs a binade at a time.
    const long double loop = std::fabs(a / b) <= kMaxQuotient
                                 ? find_mod_loop::expected(a, b)
                                 : numeric::detail::toLongDouble(find_mod_loop::inRuns(a, b));
    const long double soft = numeric::detail::findModSoftware(a, b);
    const long double native = numeric::detail::findModNative(a, b);
    if (!x87::agree(soft, loop)) {
      failEndToEnd("findModSoftware", a, b, 0, 0, soft, loop);
    }
    if (!x87::agree(native, loop)) {
      failEndToEnd("findModNative", a, b, 0, 0, native, loop);
    }
  }
  const long double soft = numeric::detail::cordistSoftware({a, b}, {c, d});
  const long double native = numeric::detail::cordistNative({a, b}, {c, d});
  if (!x87::agree(soft, native)) {
    failEndToEnd("cordist", a, b, c, d, soft, native);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if constexpr (numeric::detail::kLongDoubleIsExtended) {
    FuzzedDataProvider data(bytes, size);
    if (data.ConsumeBool()) {
      checkArithmetic(data);
    } else {
      checkEndToEnd(data);
    }
  }
  return 0;
}
