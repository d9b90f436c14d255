#ifndef SOLVER_NUMERIC_SUBTRACTION_RUNS_HPP
#define SOLVER_NUMERIC_SUBTRACTION_RUNS_HPP

#include <bit>
#include <cstdint>

/// findMod's repeated subtraction, many steps at a time, for any binary
/// format with significands of 2 to 64 bits that rounds to nearest, ties to
/// even. Internal to the numeric helpers: not installed.
///
/// Within a binade [2^e, 2^(e+1)) of kBits-bit significands the values lie on
/// the grid u = 2^(e + 1 - kBits). While left and the exact difference
/// left - step both lie in that binade, every rounded subtraction takes the
/// same multiple of u away: step rounded to the grid, or, where step's
/// remainder against the grid is exactly u/2, the even one of the two
/// neighbouring multiples, once left's significand is even (a tie rounds to
/// an even significand, which the even amount keeps even). Such a run of
/// steps is one division, and the step that leaves the binade is rounded on
/// the next one's grid; from there, without a tie, each run's end follows
/// from the last one's and 2^(kBits-1) mod the binade's amount, without a
/// division (descendBinades). Where step lies on the grid, every step to the
/// end is exact (left stays a multiple of u, and each lower binade's grid is
/// finer), and the end is the exact remainder.
namespace numeric::detail {

/// A positive value significand * 2^exponent with the significand
/// normalised to kBits bits, [2^(kBits - 1), 2^kBits); or zero, with
/// significand 0.
struct Scaled {
  std::uint64_t significand = 0;
  std::int32_t exponent = 0;
};

/// The significand of 2^e in a binade of kBits-bit significands.
template <int kBits>
[[nodiscard]] constexpr std::uint64_t bottomOf() noexcept {
  static_assert(kBits >= 2 && kBits <= 64);
  return std::uint64_t{1} << (kBits - 1);
}

/// Half of 2^64: a fraction of the grid over 2^64 that is a tie.
inline constexpr std::uint64_t kTieFraction = std::uint64_t{1} << 63;

/// Takes, in one exact computation, the steps of `left = left - step`
/// (rounded to kBits bits) that the loop would take next while each exact
/// difference stays in left's binade, or, where step lies on left's grid,
/// every step while left >= step. Returns whether it took any; where it
/// takes none (left - step leaves the binade at once, step is below half
/// the grid, or a tie meets an odd significand), left is unchanged and one
/// rounded subtraction decides the next step. Both are finite and non-zero,
/// left >= step, and no value below them lies under the format's normal
/// range (the exponent is unbounded here). Ex. at 64 bits, 2^64 - 1 less
/// 1.0 repeatedly gives 0 in one run.
/// step / 2^left.exponent as whole + fraction / 2^64: step against left's
/// grid u. valid is false where step > left, and where step lies more than
/// 64 bits below the grid (step < u/2).
struct OnGrid {
  bool valid;
  std::uint64_t whole;
  std::uint64_t fraction;
};

[[nodiscard]] constexpr OnGrid onGridOf(Scaled left, Scaled step) noexcept {
  // Both exponents are 32-bit: their difference is computed in 64 bits.
  const std::int64_t shift = std::int64_t{step.exponent} - left.exponent;
  if (shift == 0) {
    return {step.significand <= left.significand, step.significand, 0};
  }
  if (shift > 0 || shift < -64) {
    return {false, 0, 0};
  }
  const auto down = static_cast<int>(-shift);
  // A shift by 64 is undefined behaviour: the whole part is then 0.
  return {true, down == 64 ? 0 : step.significand >> down, step.significand << (64 - down)};
}

/// Takes, in one exact computation, the steps of `left = left - step`
/// (rounded to kBits bits) that the loop would take next while each exact
/// difference stays in left's binade, or, where step lies on left's grid,
/// every step while left >= step. Returns whether it took any; where it
/// takes none (left - step leaves the binade at once, step is below half
/// the grid, or a tie meets an odd significand), left is unchanged. Both
/// are finite and non-zero, left >= step, and no value below them lies
/// under the format's normal range (the exponent is unbounded here).
/// Ex. at 64 bits, 2^64 - 1 less 1.0 repeatedly gives 0 in one run.
template <int kBits>
[[nodiscard]] constexpr bool takeRun(Scaled& left, Scaled step) noexcept {
  constexpr std::uint64_t kBottom = bottomOf<kBits>();
  const auto [valid, whole, fraction] = onGridOf(left, step);
  if (!valid) {
    return false;
  }

  if (fraction == 0) {
    // Exact from here to the end: left's remainder on the grid.
    const std::uint64_t rest = left.significand % whole;
    if (rest == 0) {
      left = {};
      return true;
    }
    const int normalise = std::countl_zero(rest) - (64 - kBits);
    left = {rest << normalise, left.exponent - normalise};
    return true;
  }

  // The step from significand m keeps the exact difference in the binade
  // when m - 2^(kBits-1) >= whole + fraction / 2^64, that is, as m is an
  // integer and the fraction not 0, m - 2^(kBits-1) >= whole + 1. whole is
  // below 2^63 here: the shift was at least one.
  const std::uint64_t aboveBottom = left.significand - kBottom;
  const std::uint64_t needed = whole + 1;
  if (aboveBottom < needed) {
    return false;
  }
  std::uint64_t amount = fraction > kTieFraction ? whole + 1 : whole;
  if (fraction == kTieFraction) {
    if ((left.significand & 1U) != 0) {
      return false;  // This step rounds to an even significand by itself.
    }
    amount = whole + (whole & 1U);
  }
  if (amount == 0) {
    return false;  // No progress: the rounded step decides (a NaN, or a crossing).
  }
  // Steps j = 0 .. count - 1 from m - j * amount stay in the binade; amount
  // is at most needed, so the product is at most aboveBottom.
  const std::uint64_t count = (aboveBottom - needed) / amount + 1;
  left.significand -= count * amount;
  return true;
}

/// Takes the one rounded step `left = left - step` where its exact
/// difference lies in the binade below left's, [2^(e-1), 2^e): rounded on
/// that binade's grid u/2, it may come back up to 2^e. Returns whether it
/// took it; where the difference lies elsewhere, or the step would leave
/// left unchanged, left is unchanged. Preconditions as takeRun's.
template <int kBits>
[[nodiscard]] constexpr bool crossIntoBinadeBelow(Scaled& left, Scaled step) noexcept {
  constexpr std::uint64_t kBottom = bottomOf<kBits>();
  const auto [valid, whole, fraction] = onGridOf(left, step);
  // A step on the grid is takeRun's to the end.
  if (!valid || fraction == 0) {
    return false;
  }
  // In units of h = u/2, with m = 2^(kBits-1) + above: the difference lies
  // t = 2^e - (left - step) = (whole * 2 + fraction / 2^63) - 2 * above
  // below 2^e, as an integer part and a rest over 2^64. whole < 2^63 and
  // above < 2^63, so nothing overflows.
  const std::uint64_t above = left.significand - kBottom;
  const std::uint64_t halves = 2 * whole + (fraction >> 63);
  const std::uint64_t rest = fraction << 1;
  // Below 2^e: t > 0. At most 2^(e-1) below it: t <= 2^(kBits-1).
  if (halves < 2 * above || (halves == 2 * above && rest == 0)) {
    return false;
  }
  const std::uint64_t below = halves - 2 * above;
  if (below > kBottom || (below == kBottom && rest != 0)) {
    return false;
  }
  // 2^e - t rounded to the grid h, ties to the even multiple: 2^e is an even
  // multiple of h, so the parity is t's.
  const bool up = rest > kTieFraction || (rest == kTieFraction && (below & 1U) != 0);
  const std::uint64_t rounded = below + (up ? 1U : 0U);
  if (rounded == 0) {
    // Back up to 2^e: a step only where left was above it.
    if (above == 0) {
      return false;
    }
    left = {kBottom, left.exponent};
    return true;
  }
  // 2^kBits - rounded, in [2^(kBits-1), 2^kBits), written so that it does
  // not overflow at 64 bits.
  left = {kBottom - rounded + kBottom, left.exponent - 1};
  return true;
}

/// The amounts from which bottomRemainder estimates the quotient rather
/// than divide, from which one Newton step is enough, and from which the
/// estimate needs none.
inline constexpr std::uint64_t kEstimatedFrom = std::uint64_t{1} << 16;
inline constexpr std::uint64_t kOneNewtonStepFrom = std::uint64_t{1} << 22;
inline constexpr std::uint64_t kNoNewtonStepFrom = std::uint64_t{1} << 32;

/// Returns 2^(kBits-1) mod amount, for amount in [1, 2^(kBits-2)], where
/// inverse estimates 1/amount within a relative error of 1/amount + 2^-50
/// (unused below kEstimatedFrom). Exact: the estimate only picks a multiple
/// of amount, the result is checked to lie in [0, amount), and a division
/// decides where it does not. Ex. at 64 bits, amount 10^6 gives 775808.
template <int kBits>
[[nodiscard]] inline std::uint64_t bottomRemainder(std::uint64_t amount, double inverse) noexcept {
  constexpr std::uint64_t kBottom = bottomOf<kBits>();
  if (amount < kEstimatedFrom) {
    return kBottom % amount;
  }
  // The quotient estimate kBottom * x is off by at most one either way, so
  // rest lies in [-amount, 2 amount): from 2^32 on the quotient is below
  // 2^31 and x's error 2^-32 at most; below, each Newton step squares the
  // error, to at most 2^-44 after one from 2^22 on and after two from 2^16,
  // with quotients below 2^41 and 2^47. Newton's steps approach 1/amount
  // from below, and x * amount <= 1 + 2^-50 throughout.
  const auto a = static_cast<double>(amount);
  double x = inverse;
  if (amount < kNoNewtonStepFrom) {
    x = x * (2.0 - a * x);
    if (amount < kOneNewtonStepFrom) {
      x = x * (2.0 - a * x);
    }
  }
  const auto estimate =
      static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<double>(kBottom) * x));
  // Modulo 2^64; the true value lies in (-2^63, 2^63), so bit 63 is its sign.
  std::uint64_t rest = kBottom - estimate * amount;
  rest = (rest >> 63) != 0 ? rest + amount : rest >= amount ? rest - amount : rest;
  return rest < amount ? rest : kBottom % amount;
}

/// 2^n as a double, for n in [-1022, 1023]: its exponent field written
/// directly.
[[nodiscard]] inline double powerOfTwo(std::int32_t n) noexcept {
  return std::bit_cast<double>(static_cast<std::uint64_t>(1023 + n) << 52);
}

/// Takes the runs of `left = left - step` binade after binade, and the
/// steps between them, with no division in any: where the next step leaves
/// left's binade (step not on its grid), each lower binade whose grid
/// rounds step without a tie, to at most a quarter of the binade, is
/// entered and run to its end (docs/library.md, "findMod's cost"). Returns
/// whether it took any; left is then at the end of a binade's run, as
/// after takeRun. Preconditions as takeRun's.
template <int kBits>
[[nodiscard]] inline bool descendBinades(Scaled& left, Scaled step) noexcept {
  constexpr std::uint64_t kBottom = bottomOf<kBits>();
  const auto [valid, whole, fraction] = onGridOf(left, step);
  std::uint64_t above = left.significand - kBottom;
  if (!valid || fraction == 0 || above > whole) {
    return false;  // Not at the end of a run.
  }
  // step = S / 2^k of the grid u here, k in [1, 64]. In the binade with
  // 2^j times that grid, j < k, step is S / 2^j of it: rounded without a
  // tie where S's bits below bit j - 1 are not all 0, to at most a quarter
  // of the binade where j >= 2, and to a multiple of at least 1 where S
  // is above 2^(j-1).
  const std::uint64_t significand = step.significand;
  const auto k = static_cast<std::int32_t>(left.exponent - std::int64_t{step.exponent});
  const std::int32_t last = std::countr_zero(significand) + 2;
  if (k - 1 < last || (significand >> (k - 2)) == 0) {
    return false;
  }
  double inverse = powerOfTwo(k - 1) / static_cast<double>(significand);
  // In the binade below, in units of its grid h = u/2, with above <= whole:
  // the crossing from 2^e + above * u rounds to the binade's bottom plus
  // kBottom - amount + 2 above (2^e and 2 above are even multiples of h, so
  // it rounds as step does), within the binade as amount <= kBottom/2. The
  // run there ends at the one value in [low, low + amount) congruent to it
  // modulo amount, low = whole + 1 - amount (1 where step rounds down):
  // kBottom mod amount + 2 above, in [0, 2 amount), reduced once. A crossing
  // that rounds up to 2^e (2 above == amount) steps on from 2^e to the same
  // residue.
  for (std::int32_t j = k - 1; j >= last; --j) {
    const std::uint64_t halves = significand >> (j - 1);
    const std::uint64_t amount = (halves + 1) >> 1;
    const std::uint64_t low = (halves & 1U) ^ 1U;
    const std::uint64_t end = bottomRemainder<kBits>(amount, inverse) + 2 * above;
    above = end >= amount + low ? end - amount : end < low ? end + amount : end;
    inverse *= 0.5;
  }
  left = {kBottom + above, left.exponent - (k - last)};
  return true;
}

/// Does `while (left >= step) left = left - step;` in the format Real, whose
/// operator- rounds to kBits bits, ties to even: runs of steps (takeRun) and
/// the steps from one binade into the next (crossIntoBinadeBelow) in
/// integers, every other step, one at a time, in Real. convert.scaled(x)
/// gives a Real's Scaled value and convert.real(s) a Scaled value's Real.
/// step is finite and positive and left finite. Returns false where a
/// subtraction leaves left unchanged (the loop would not end), left then
/// being that value; true otherwise. Its cost grows with the number of
/// binades that left crosses, not with the quotient: a few integer and
/// floating-point operations in each binade where step does not lie on the
/// grid (descendBinades), of which there are at most kBits + 1, a division
/// in the first, the one with a tie and those where step rounds to less than
/// 2^16 units, and one exact remainder after them.
template <int kBits, typename Real, typename Convert>
[[nodiscard]] bool subtractWhileAtLeast(Real& left, Real step, Convert convert) noexcept {
  const Scaled scaledStep = convert.scaled(step);
  // The loop works on a copy, which the compiler can keep in registers: a
  // value behind the reference would go through memory at every step.
  Real value = left;
  bool ends = true;
  while (value >= step) {
    // Runs, and the single steps from one binade into the next, in integers
    // for as long as they apply; any other step in Real.
    Scaled scaled = convert.scaled(value);
    bool moved = false;
    for (bool progress = true; progress && scaled.significand != 0;) {
      progress = takeRun<kBits>(scaled, scaledStep);
      if (scaled.significand != 0 && descendBinades<kBits>(scaled, scaledStep)) {
        progress = true;
      }
      if (scaled.significand != 0 && crossIntoBinadeBelow<kBits>(scaled, scaledStep)) {
        progress = true;
      }
      moved = moved || progress;
    }
    if (moved) {
      value = convert.real(scaled);
      continue;
    }
    const Real next = value - step;
    if (next == value) {
      ends = false;
      break;
    }
    value = next;
  }
  left = value;
  return ends;
}

}  // namespace numeric::detail

#endif  // SOLVER_NUMERIC_SUBTRACTION_RUNS_HPP
