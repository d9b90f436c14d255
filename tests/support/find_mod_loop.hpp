#ifndef SOLVER_TESTS_FIND_MOD_LOOP_HPP
#define SOLVER_TESTS_FIND_MOD_LOOP_HPP

// findMod's loop as it is defined, one rounded subtraction per step, for the
// tests and fuzzers to compare findMod with: it takes as many steps as the
// quotient |a| / |b|, so the callers keep the quotient small enough for it
// to end.

#include <cmath>
#include <cstdint>
#include <limits>

#include "numeric/extended.hpp"
#include "numeric/subtraction_runs.hpp"

namespace find_mod_loop {

// `left = |a|; while (left >= |b|) left = left - |b|; return ±left` in
// Real, a NaN where a subtraction leaves left unchanged (the loop would not
// end), as a Real.
template <typename Real>
Real literal(double a, double b, Real wideA, Real wideB, Real nan) {
  Real left = a < 0 ? -wideA : wideA;
  const Real step = b < 0 ? -wideB : wideB;
  while (left >= step) {
    const Real next = left - step;
    if (next == left) {
      return nan;
    }
    left = next;
  }
  return a < 0 ? -left : left;
}

// The loop in the software extended format (the same values on every
// target).
inline numeric::detail::Extended inSoftware(double a, double b) {
  using numeric::detail::widen;
  return literal(a, b, widen(a), widen(b), widen(std::numeric_limits<double>::quiet_NaN()));
}

// The loop in the software extended format as runs of steps, one binade at
// a time (takeRun, crossIntoBinadeBelow, one division each), and single
// rounded subtractions between them: the loop's steps, in time that grows
// with the binades that left crosses, for quotients beyond the loop's
// reach. a and b finite, b not 0.
inline numeric::detail::Extended inRuns(double a, double b) {
  namespace detail = numeric::detail;
  constexpr std::int32_t kFieldToExponent = 16383 + 63;
  const auto scaled = [](detail::Extended x) {
    return detail::Scaled{x.significand, (x.signExponent & 0x7FFF) - kFieldToExponent};
  };
  const auto extended = [](detail::Scaled x) {
    return x.significand == 0
               ? detail::Extended{}
               : detail::Extended{x.significand,
                                  static_cast<std::uint16_t>(x.exponent + kFieldToExponent)};
  };
  detail::Extended left = detail::widen(std::fabs(a));
  const detail::Extended step = detail::widen(std::fabs(b));
  const detail::Scaled scaledStep = scaled(step);
  while (left >= step) {
    detail::Scaled value = scaled(left);
    bool moved = false;
    for (bool progress = true; progress && value.significand != 0;) {
      progress = detail::takeRun<64>(value, scaledStep);
      if (value.significand != 0 && detail::crossIntoBinadeBelow<64>(value, scaledStep)) {
        progress = true;
      }
      moved = moved || progress;
    }
    if (moved) {
      left = extended(value);
      continue;
    }
    const detail::Extended next = left - step;
    if (next == left) {
      return detail::widen(std::numeric_limits<double>::quiet_NaN());
    }
    left = next;
  }
  return a < 0 ? -left : left;
}

// The loop's result as findMod returns it on this target: from x87's own
// long double where that is the format (several times faster than the
// software format), from the software format elsewhere, converted by the
// target's rule.
inline long double expected(double a, double b) {
  if constexpr (numeric::detail::kLongDoubleIsExtended) {
    return literal(a, b, static_cast<long double>(a), static_cast<long double>(b),
                   std::numeric_limits<long double>::quiet_NaN());
  }
  return numeric::detail::toLongDouble(inSoftware(a, b));
}

}  // namespace find_mod_loop

#endif  // SOLVER_TESTS_FIND_MOD_LOOP_HPP
