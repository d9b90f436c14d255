#include "numeric/misc.hpp"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "numeric/extended.hpp"
#include "numeric/misc_detail.hpp"
#include "numeric/subtraction_runs.hpp"
#include "numeric/x87_detail.hpp"

// findMod and cordist promise the values of the 80-bit extended format. They
// compute in long double where it is that format (x87), and in the software
// format elsewhere or when SOLVER_SOFT_EXTENDED asks for it; the software
// path's toLongDouble rounds the results where long double cannot hold
// them. A mode that may reassociate or flush computes other values on
// either path.
#ifdef __FAST_MATH__
#error "the floating-point helpers need IEEE semantics; build without -ffast-math"
#endif

namespace numeric {

namespace {

// The truncating remainder a % b for b != 0. A remainder by -1 is always 0,
// and taking it with % would trap for INT64_MIN (the quotient overflows).
[[nodiscard]] std::int64_t truncatingRemainder(std::int64_t a, std::int64_t b) noexcept {
  return b == -1 ? 0 : a % b;
}

// Two's-complement wrapping arithmetic: unsigned operations wrap, and the
// conversion back to signed is modular since C++20.
[[nodiscard]] std::int64_t wrappingNegate(std::int64_t a) noexcept {
  return static_cast<std::int64_t>(0U - static_cast<std::uint64_t>(a));
}

[[nodiscard]] std::int64_t wrappingMultiply(std::int64_t a, std::int64_t b) noexcept {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

[[nodiscard]] bool isBitPosition(std::int32_t bit) noexcept {
  return bit >= 0 && bit < 32;
}

// The mask with only bit `bit` set, for a position in [0, 31]. Unsigned, so
// that bit 31 is not a signed overflow.
[[nodiscard]] std::uint32_t bitOf(std::int32_t bit) noexcept {
  return std::uint32_t{1} << static_cast<std::uint32_t>(bit);
}

// Whether findMod and cordist compute in the software format: where long
// double is not the 80-bit format, and wherever the build option
// SOLVER_SOFT_EXTENDED forces it.
#if defined(SOLVER_SOFT_EXTENDED) && SOLVER_SOFT_EXTENDED
constexpr bool kSoftwareForced = true;
#else
constexpr bool kSoftwareForced = false;
#endif
constexpr bool kSoftware = kSoftwareForced || !detail::kLongDoubleIsExtended;

// x87's arithmetic follows its control word: precision (24, 53 or 64
// bits), rounding and which exceptions trap. A caller may have set any (the
// Windows x64 ABI starts in 53-bit precision, and a host program or library
// may change it anywhere), so the native path computes under x87's own
// initial word, 0x037F: every exception masked, 64-bit precision, round to
// nearest, and gives the caller's word back afterwards. Where the caller
// has unmasked an exception, its exception flags are given back as they
// were too: the flags this computation raised are dropped (as the software
// path raises none), so that none is left pending to trap in the caller's
// next x87 instruction. Where the word already is the initial one, nothing
// is changed.
using detail::kX87ExceptionMasks;
using detail::kX87InitialControlWord;
using detail::x87ControlWord;

// Whether double arithmetic runs on x87 too (i386 without SSE2 math): the
// software path's estimates in double then follow the control word as
// well.
#if defined(__i386__) && !defined(__SSE2_MATH__)
constexpr bool kDoublesOnX87 = true;
#else
constexpr bool kDoublesOnX87 = false;
#endif

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))

// The x87 environment as FNSTENV stores it and FLDENV loads it (28 bytes in
// 32-bit and 64-bit mode): the control, status and tag words, each in the
// low half of 32 bits, then where the last instruction and operand were.
struct X87Environment {
  std::uint32_t control;
  std::uint32_t status;
  std::uint32_t tags;
  std::uint32_t last[4];
};
static_assert(sizeof(X87Environment) == 28);

// The status word's exception flags, the stack fault and the error summary
// (bits 0-7); the rest, the condition codes and the stack top, describe the
// registers as they are now.
constexpr std::uint32_t kX87Flags = 0x00FF;

// Makes x a value the compiler knows nothing about at this point of the
// program: it cannot compute with x before, nor move the computation of x
// after, this (volatile) statement.
template <typename T>
void opaque(T& x) noexcept {
  asm volatile("" : "+m"(x));
}

// Whether the caller's control word lets an x87 exception trap.
[[nodiscard]] bool callerUnmasksX87Exceptions() noexcept {
  return (x87ControlWord() & kX87ExceptionMasks) != kX87ExceptionMasks;
}

// Returns compute(args...) computed under x87's initial control word.
template <typename Compute, typename... Args>
[[nodiscard]] long double underInitialControlWord(Compute compute, Args... args) noexcept {
  const std::uint16_t word = x87ControlWord();
  if (word == kX87InitialControlWord) {
    return compute(args...);
  }
  const std::uint16_t initial = kX87InitialControlWord;
  // With every exception masked, the flags raised here can trap nowhere,
  // and stay raised as the caller's own arithmetic would leave them; with
  // one unmasked, the caller's environment is kept to give its flags back.
  const bool masked = (word & kX87ExceptionMasks) == kX87ExceptionMasks;
  X87Environment caller{};
  if (masked) {
    asm volatile("fldcw %0" : : "m"(initial) : "memory");
  } else {
    asm volatile("fnstenv %0\n\tfldcw %1" : "=m"(caller) : "m"(initial) : "memory");
  }
  // The arguments pass through an asm after the word is set, and the
  // result through one before it is restored: the compiler cannot move
  // the arithmetic out from between the two, as it could move operations
  // on registers across asm statements that do not use them.
  (opaque(args), ...);
  long double result = compute(args...);
  opaque(result);
  if (masked) {
    asm volatile("fldcw %0" : : "m"(word) : "memory");
  } else {
    // The environment as it is now (its tags say which registers hold
    // values), with the caller's control word and flags.
    X87Environment now{};
    asm volatile("fnstenv %0" : "=m"(now) : : "memory");
    now.control = caller.control;
    now.status = (now.status & ~kX87Flags) | (caller.status & kX87Flags);
    asm volatile("fldenv %0" : : "m"(now) : "memory");
  }
  return result;
}

#else

// No x87 here: none of its exceptions can trap.
[[nodiscard]] bool callerUnmasksX87Exceptions() noexcept {
  return false;
}

template <typename Compute, typename... Args>
[[nodiscard]] long double underInitialControlWord(Compute compute, Args... args) noexcept {
  return compute(args...);
}

#endif

[[nodiscard]] long double asLongDouble(long double x) noexcept {
  return x;
}

[[nodiscard]] long double asLongDouble(detail::Extended x) noexcept {
  return detail::toLongDouble(x);
}

// The extended format's finite non-zero values as takeRun's Scaled ones and
// back: significand * 2^(field - 16383 - 63). findMod meets no value below
// the normal range (every one is a multiple of 2^-1074), and none above it.
constexpr std::int32_t kFieldToExponent = 16383 + 63;

[[nodiscard]] detail::Scaled scaledOf(detail::Extended x) noexcept {
  return {x.significand, (x.signExponent & 0x7FFF) - kFieldToExponent};
}

[[nodiscard]] detail::Extended extendedOf(detail::Scaled x) noexcept {
  if (x.significand == 0) {
    return {};  // +0, as x - x is when rounding to nearest.
  }
  return {x.significand, static_cast<std::uint16_t>(x.exponent + kFieldToExponent)};
}

// realOf(x, scaledOf(widen(x))) is widen(x) for a positive finite x, from
// the Scaled value already made: widen is exact and gives a normal value,
// which extendedOf(scaledOf(.)) leaves as it is.
struct SoftwareValues {
  [[nodiscard]] detail::Scaled scaled(detail::Extended x) const noexcept { return scaledOf(x); }
  [[nodiscard]] detail::Extended real(detail::Scaled x) const noexcept { return extendedOf(x); }
  [[nodiscard]] detail::Extended realOf(double /*x*/, detail::Scaled scaledX) const noexcept {
    return extendedOf(scaledX);
  }
  [[nodiscard]] detail::Extended wide(double x) const noexcept { return detail::widen(x); }
};

// x87's long double holds the same ten bytes as Extended, little-endian
// (the padding after them is never read); meaningful only where long double
// is that format, and sized to compile everywhere. A value goes to integers
// through its ten bytes in memory, as x87 stores them; it comes back by
// arithmetic, as the 64-bit integer converted (exact: it has 64 bits) times
// two powers of two (exact: findMod's values are normal in the format), so
// that no load of ten bytes waits for the smaller stores that wrote them.
struct X87Values {
  [[nodiscard]] detail::Scaled scaled(long double x) const noexcept {
    constexpr std::size_t kBytes = sizeof(long double) < 10 ? sizeof(long double) : 10;
    unsigned char bytes[10] = {};
    std::memcpy(bytes, &x, kBytes);
    detail::Extended bits;
    std::memcpy(&bits.significand, bytes, sizeof bits.significand);
    std::memcpy(&bits.signExponent, bytes + sizeof bits.significand, sizeof bits.signExponent);
    return scaledOf(bits);
  }
  // A double's long double, by the conversion: exact.
  [[nodiscard]] long double realOf(double x, detail::Scaled /*scaledX*/) const noexcept {
    return static_cast<long double>(x);
  }
  [[nodiscard]] long double wide(double x) const noexcept { return static_cast<long double>(x); }
  [[nodiscard]] long double real(detail::Scaled x) const noexcept {
    if (x.significand == 0) {
      return 0.0L;  // +0, as x - x is when rounding to nearest.
    }
    // findMod's exponents lie in [-1074 - 63, 1024 - 64]: each half within
    // double's normal range.
    const std::int32_t half = x.exponent / 2;
    return static_cast<long double>(x.significand) * static_cast<long double>(powerOfTwo(half)) *
           static_cast<long double>(powerOfTwo(x.exponent - half));
  }

  // 2^n as a double, for n in [-1022, 1023]: its exponent field written
  // directly.
  [[nodiscard]] static double powerOfTwo(std::int32_t n) noexcept {
    return std::bit_cast<double>(static_cast<std::uint64_t>(1023 + n) << 52);
  }
};

// findMod's repeated subtraction in the working format Real (long double or
// detail::Extended), with Convert between doubles, Real and Scaled values:
// each Real is made where it is used, so that no long double passes through
// memory as an argument and the software path widens each double once.
// Where a comparison is unordered the loop does not run and a comes back; a
// subtraction that leaves the remainder unchanged, which b == 0 and an
// infinite a give at once, would repeat forever and gives a NaN instead; an
// infinite b leaves a finite a as it is.
template <typename Convert>
[[nodiscard]] long double remainderBySubtraction(double a, double b, Convert convert) noexcept {
  if (std::isnan(a) || std::isnan(b) || (std::isinf(b) && std::isfinite(a))) {
    return asLongDouble(convert.wide(a));
  }
  if (std::isinf(a) || b == 0) {
    return std::numeric_limits<long double>::quiet_NaN();
  }
  // |a| and |b| in integers from the doubles themselves (exact), so that
  // neither path waits for a Real's bits in memory. A quotient below one
  // gives a back, -0 included.
  detail::Scaled left = scaledOf(detail::widen(a < 0 ? -a : a));
  const double magnitudeB = b < 0 ? -b : b;
  const detail::Scaled step = scaledOf(detail::widen(magnitudeB));
  if (!detail::atLeast(left, step)) {
    return asLongDouble(convert.wide(a));
  }
  if (!detail::subtractWhileAtLeast<64>(left, step, convert.realOf(magnitudeB, step), convert)) {
    return std::numeric_limits<long double>::quiet_NaN();
  }
  const auto remainder = convert.real(left);
  return asLongDouble(a < 0 ? -remainder : remainder);
}

// cordist's square root of the squared differences in the working format
// Real.
template <typename Real>
[[nodiscard]] long double distance(Real x1, Real y1, Real x2, Real y2) noexcept {
  using std::sqrt;  // Or detail::sqrt, found by its argument's type.
  const Real dx = x1 - x2;
  const Real dy = y1 - y2;
  return asLongDouble(sqrt(dx * dx + dy * dy));
}

}  // namespace

std::int64_t gcd(std::int64_t a, std::int64_t b) noexcept {
  while (b != 0) {
    const std::int64_t r = truncatingRemainder(a, b);
    a = b;
    b = r;
  }
  return a;
}

std::int64_t lcm(std::int64_t a, std::int64_t b) noexcept {
  const std::int64_t divisor = gcd(a, b);
  if (divisor == 0) {  // Only for a == b == 0.
    return 0;
  }
  // b / -1 overflows for INT64_MIN; its wrapped value is the wrapped negation.
  const std::int64_t quotient = divisor == -1 ? wrappingNegate(b) : b / divisor;
  return wrappingMultiply(a, quotient);
}

std::int32_t smask(std::int32_t x, std::int32_t bit) noexcept {
  if (!isBitPosition(bit)) {
    return x;
  }
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(x) | bitOf(bit));
}

std::int32_t clmask(std::int32_t x, std::int32_t bit) noexcept {
  if (!isBitPosition(bit)) {
    return x;
  }
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(x) & ~bitOf(bit));
}

std::int32_t chmask(std::int32_t x, std::int32_t bit) noexcept {
  if (!isBitPosition(bit)) {
    return 0;
  }
  return (static_cast<std::uint32_t>(x) & bitOf(bit)) != 0 ? 1 : 0;
}

namespace detail {

// The software path's arithmetic is in integers but for the signs of the
// arguments and the square root's first estimate, a double that the
// integer steps then correct. Where doubles run on x87, a caller's word
// could trap on a NaN's comparison, and a precision of 24 bits would leave
// those steps far to go, so there the software path too runs under the
// initial word.
long double findModSoftware(double a, double b) noexcept {
  const auto compute = [](double x, double y) {
    return remainderBySubtraction(x, y, SoftwareValues{});
  };
  if constexpr (kDoublesOnX87) {
    return underInitialControlWord(compute, a, b);
  }
  return compute(a, b);
}

long double cordistSoftware(Point p1, Point p2) noexcept {
  const auto compute = [](double x1, double y1, double x2, double y2) {
    return distance(widen(x1), widen(y1), widen(x2), widen(y2));
  };
  if constexpr (kDoublesOnX87) {
    return underInitialControlWord(compute, p1.first, p1.second, p2.first, p2.second);
  }
  return compute(p1.first, p1.second, p2.first, p2.second);
}

long double findModNative(double a, double b) noexcept {
  if constexpr (!kLongDoubleIsExtended) {
    return findModSoftware(a, b);
  }
  return underInitialControlWord(
      [](double x, double y) { return remainderBySubtraction(x, y, X87Values{}); }, a, b);
}

long double cordistNative(Point p1, Point p2) noexcept {
  return underInitialControlWord(
      [](double x1, double y1, double x2, double y2) {
        return distance(static_cast<long double>(x1), static_cast<long double>(y1),
                        static_cast<long double>(x2), static_cast<long double>(y2));
      },
      p1.first, p1.second, p2.first, p2.second);
}

}  // namespace detail

// Where the caller lets an x87 exception trap, the native path saves and
// restores x87's whole environment, which costs more than the software
// path's findMod or distance (extended_bench): the software path gives the
// same values. Where doubles run on x87 the software path would raise the
// caller's flags itself, so the native path stays.
namespace {

[[nodiscard]] bool softwareForThisCaller() noexcept {
  return kSoftware || (!kDoublesOnX87 && callerUnmasksX87Exceptions());
}

}  // namespace

long double findMod(double a, double b) noexcept {
  return softwareForThisCaller() ? detail::findModSoftware(a, b) : detail::findModNative(a, b);
}

long double cordist(Point p1, Point p2) noexcept {
  return softwareForThisCaller() ? detail::cordistSoftware(p1, p2) : detail::cordistNative(p1, p2);
}

}  // namespace numeric
