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
/// steps is one division. Where step lies on the grid, every step to the end
/// is exact (left stays a multiple of u, and each lower binade's grid is
/// finer), and the end is the exact remainder.
namespace numeric::detail {

/// A positive value significand * 2^exponent with the significand
/// normalised to kBits bits, [2^(kBits - 1), 2^kBits); or zero, with
/// significand 0.
struct Scaled {
  std::uint64_t significand = 0;
  std::int32_t exponent = 0;
};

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
template <int kBits>
[[nodiscard]] constexpr bool takeRun(Scaled& left, Scaled step) noexcept {
  static_assert(kBits >= 2 && kBits <= 64);
  constexpr std::uint64_t kBottom = std::uint64_t{1} << (kBits - 1);
  constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;
  // step / u = whole + fraction / 2^64; both exponents are 32-bit, so their
  // difference is computed in 64 bits.
  const std::int64_t shift = std::int64_t{step.exponent} - left.exponent;
  std::uint64_t whole = 0;
  std::uint64_t fraction = 0;
  if (shift == 0) {
    whole = step.significand;
  } else if (shift < 0 && shift >= -64) {
    const auto down = static_cast<int>(-shift);
    // A shift by 64 is undefined behaviour: the whole part is then 0.
    whole = down == 64 ? 0 : step.significand >> down;
    fraction = step.significand << (64 - down);
  } else {
    // Above left's grid step is larger than left; more than 64 bits below
    // it, step is under half the grid, and no rounded step in the binade
    // takes anything away.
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
  std::uint64_t amount = fraction > kHalf ? whole + 1 : whole;
  if (fraction == kHalf) {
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

/// Does `while (left >= step) left = left - step;` in the format Real, whose
/// operator- rounds to kBits bits, ties to even, taking runs of steps at once
/// (takeRun). convert.scaled(x) gives a Real's Scaled value and
/// convert.real(s) a Scaled value's Real. step is finite and positive and
/// left finite. Returns false where a subtraction leaves left unchanged (the
/// loop would not end), left then being that value; true otherwise.
/// Its cost grows with the number of binades that left crosses, not with
/// the quotient: a few subtractions and one division in each binade whose
/// grid step does not lie on, of which there are at most kBits + 1.
template <int kBits, typename Real, typename Convert>
[[nodiscard]] bool subtractWhileAtLeast(Real& left, Real step, Convert convert) noexcept {
  const Scaled scaledStep = convert.scaled(step);
  // A run takes every step that stays in the binade, so the step after one
  // is a single one: no run is tried there.
  bool afterRun = false;
  while (left >= step) {
    if (!afterRun) {
      Scaled scaledLeft = convert.scaled(left);
      if (takeRun<kBits>(scaledLeft, scaledStep)) {
        left = convert.real(scaledLeft);
        afterRun = true;
        continue;
      }
    }
    afterRun = false;
    const Real next = left - step;
    if (next == left) {
      return false;
    }
    left = next;
  }
  return true;
}

}  // namespace numeric::detail

#endif  // SOLVER_NUMERIC_SUBTRACTION_RUNS_HPP
