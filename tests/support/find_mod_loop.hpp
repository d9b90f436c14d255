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
