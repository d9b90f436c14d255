#ifndef SOLVER_NUMERIC_SUBTRACTION_RUNS_HPP
#define SOLVER_NUMERIC_SUBTRACTION_RUNS_HPP

#include <bit>
#include <cstdint>
#include <type_traits>

#include "support/int128.hpp"

/// findMod's repeated subtraction, many steps at a time, for any binary
/// format with significands of 2 to 64 bits that rounds to nearest, ties to
/// even: bit for bit the loop's result. Internal to the numeric helpers: not
/// installed. A run of steps within one binade is one integer division
/// (takeRun), each lower binade's run a formula from the one above
/// (descendBinades), and where step lies on the grid the rest of the loop
/// is one exact remainder. All in integers: no floating-point operation, so
/// no flag raised. Why the runs and the descent give the loop's result:
/// docs/library.md, "findMod's cost" and "A binade without a division".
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

/// Returns rest * 2^exponent as a Scaled value, zero where rest is 0, for
/// rest below 2^kBits. Exact.
template <int kBits>
[[nodiscard]] constexpr Scaled normalisedRest(std::uint64_t rest, std::int32_t exponent) noexcept {
  if (rest == 0) {
    return {};
  }
  const int normalise = std::countl_zero(rest) - (64 - kBits);
  return {rest << normalise, exponent - normalise};
}

/// Half of 2^64: a fraction of the grid over 2^64 that is a tie.
inline constexpr std::uint64_t kTieFraction = std::uint64_t{1} << 63;

/// Step against left's grid u = 2^left.exponent, step / u = whole +
/// fraction / 2^64, where valid.
struct OnGrid {
  bool valid;
  std::uint64_t whole;
  std::uint64_t fraction;
};

/// Returns step against left's grid, for Scaled values of which left is not
/// 0: not valid where step > left, or where step lies more than 64 bits
/// below the grid (so below u/2). Exact.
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
/// takes none (left - step leaves the binade at once, step is at most half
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
    left = normalisedRest<kBits>(left.significand % whole, left.exponent);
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
    return false;  // Step is at most u/2: a rounded step leaves left as it is.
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
/// took it; where the difference lies elsewhere, step lies on the grid
/// (takeRun's case), or the step would leave left unchanged, left is
/// unchanged. Preconditions as takeRun's.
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

/// floor((2^(kBits+63) - 1) / significand) for a significand of kBits bits:
/// in [2^63, 2^64), within one below 2^(kBits+63) / significand. Computed
/// once per descent (descendBinades), in integers.
/// On x86-64 with GCC's asm it is one DIV of 128 by 64 bits (its quotient
/// fits, as the high half is below the divisor), which the compiler's own
/// 128-bit division reaches only through a call.
template <int kBits>
[[nodiscard]] constexpr std::uint64_t reciprocalOf(std::uint64_t significand) noexcept {
  constexpr std::uint64_t kHigh = (std::uint64_t{1} << (kBits - 1)) - 1U;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (!std::is_constant_evaluated()) {
    std::uint64_t quotient = 0;
    std::uint64_t remainder = 0;
    asm("divq %4"
        : "=a"(quotient), "=d"(remainder)
        : "a"(~std::uint64_t{0}), "d"(kHigh), "r"(significand)
        : "cc");
    return quotient;
  }
#endif
  const support::UInt128 numerator = (support::UInt128{kHigh} << 64) | ~std::uint64_t{0};
  return static_cast<std::uint64_t>(numerator / significand);
}

/// reciprocal / 2^(64 - j) rounded to nearest, for j in [0, 63]: from
/// reciprocalOf(s), an estimate of 2^(kBits-1) / (s / 2^j). Exact in
/// integers; no overflow (the halving comes before the rounding carry).
[[nodiscard]] constexpr std::uint64_t scaledReciprocal(std::uint64_t reciprocal,
                                                       std::int32_t j) noexcept {
  const std::uint64_t halves = reciprocal >> (63 - j);
  return (halves >> 1) + (halves & 1U);
}

/// The amounts from which bottomRemainder estimates the quotient rather
/// than divide, and from which the estimate needs no second round: the
/// reciprocal of the significand that they round is near enough to theirs
/// (docs/library.md, "B mod A without a division").
inline constexpr std::uint64_t kEstimatedFrom = std::uint64_t{1} << 21;
inline constexpr std::uint64_t kOneRoundFrom = std::uint64_t{1} << 32;

/// 2^(kBits-1) - q amount, modulo 2^64, for q = scaledReciprocal(reciprocal,
/// j), less a second estimate's multiple of amount below kOneRoundFrom,
/// with amount added once where that is negative (bit 63 set). Equal to
/// 2^(kBits-1) mod amount wherever it lies in [0, amount), and only there,
/// as long as the multiples taken stay below 2^63 (so for reciprocalOf(s)
/// of a significand s that amount rounds at j, or one a little smaller).
/// Exact; amount >= kEstimatedFrom.
template <int kBits>
[[nodiscard]] constexpr std::uint64_t estimatedBottomRemainder(std::uint64_t amount,
                                                               std::uint64_t reciprocal,
                                                               std::int32_t j) noexcept {
  std::uint64_t rest = bottomOf<kBits>() - scaledReciprocal(reciprocal, j) * amount;
  if (amount < kOneRoundFrom) {
    // The rest over amount, as the rest times 2^j / s, rounded: j is at most
    // kBits - 21 here, so the shift is at least 19.
    const bool negative = (rest >> 63) != 0;
    const std::uint64_t magnitude = negative ? 0 - rest : rest;
    const support::UInt128 product = support::UInt128{magnitude} * reciprocal;
    const auto high = static_cast<std::uint64_t>(product >> 64);
    const std::uint64_t halves = high >> (kBits - 2 - j);
    const std::uint64_t taken = ((halves >> 1) + (halves & 1U)) * amount;
    rest = negative ? rest + taken : rest - taken;
  }
  return (rest >> 63) != 0 ? rest + amount : rest;
}

/// Returns 2^(kBits-1) mod amount, for amount in [1, 2^(kBits-1)) that
/// rounds significand / 2^j to within half a unit or equals it, reciprocal
/// being reciprocalOf(significand) and j in [0, 63]. Exact: the estimate
/// only picks a multiple of amount, the result is checked to lie in
/// [0, amount), and a division decides where it does not (never, by the
/// bounds) and below kEstimatedFrom. Ex. at 64 bits, 2^40 + 1 (from
/// 2^63 + 2^23, j = 23) gives 2^40 - 2^23 + 1.
template <int kBits>
[[nodiscard]] constexpr std::uint64_t bottomRemainder(std::uint64_t amount,
                                                      std::uint64_t reciprocal,
                                                      std::int32_t j) noexcept {
  if (amount >= kEstimatedFrom) {
    const std::uint64_t rest = estimatedBottomRemainder<kBits>(amount, reciprocal, j);
    if (rest < amount) {
      return rest;
    }
  }
  return bottomOf<kBits>() % amount;
}

/// The run's end in the binade from its start `end`, in [0, 2 amount):
/// the one value congruent to it in [low, low + amount).
[[nodiscard]] constexpr std::uint64_t intoWindow(std::uint64_t end, std::uint64_t amount,
                                                 std::uint64_t low) noexcept {
  return end >= amount + low ? end - amount : end < low ? end + amount : end;
}

/// Returns the end of the run in binade `last`, as left's significand less
/// 2^(kBits-1), from the end `above` of the run in binade `from`, where
/// each binade j in [last, from) rounds step, significand / 2^j of its grid,
/// to at least 1 and at most half its bottom, without a tie; reciprocal is
/// reciprocalOf(significand). Exact; from >= last (`above` itself at last).
/// Each binade's end follows from the one above (docs/library.md, "The next
/// run's end"); the amounts grow as j falls: the binades that divide, then
/// those that estimate (bottomRemainder), each a loop of its own.
template <int kBits>
[[nodiscard]] constexpr std::uint64_t runEndsDownTo(std::uint64_t significand,
                                                    std::uint64_t reciprocal, std::int32_t from,
                                                    std::int32_t last,
                                                    std::uint64_t above) noexcept {
  constexpr std::uint64_t kBottom = bottomOf<kBits>();
  std::int32_t j = from - 1;
  for (; j >= last && (significand >> (j - 1)) < 2 * kEstimatedFrom - 1; --j) {
    const std::uint64_t halves = significand >> (j - 1);
    const std::uint64_t amount = (halves + 1) >> 1;
    above = intoWindow(kBottom % amount + 2 * above, amount, (halves & 1U) ^ 1U);
  }
  for (; j >= last; --j) {
    const std::uint64_t halves = significand >> (j - 1);
    const std::uint64_t amount = (halves + 1) >> 1;
    const std::uint64_t end = bottomRemainder<kBits>(amount, reciprocal, j) + 2 * above;
    above = intoWindow(end, amount, (halves & 1U) ^ 1U);
  }
  return above;
}

/// Returns the loop's result from the end `above` of the run in binade
/// lowest + 2, where step, significand * 2^exponent, is significand /
/// 2^(lowest + 2) of the grid and lowest is significand's lowest set bit, in
/// [1, kBits - 1): the run of the tie binade below it, then the exact
/// binades as one remainder (docs/library.md, "The binade with a tie", "The
/// exact binades"). reciprocal is reciprocalOf(significand). Exact.
template <int kBits>
[[nodiscard]] constexpr Scaled endFromTieBinade(std::uint64_t significand, std::uint64_t reciprocal,
                                                std::int32_t lowest, std::int32_t exponent,
                                                std::uint64_t above) noexcept {
  // The tie binade, c + 1: step is half + 1/2 units, and from an even
  // significand, as every crossing into it gives, each step takes the even
  // one of half and half + 1.
  const std::uint64_t half = significand >> (lowest + 1);
  const std::uint64_t even = half + (half & 1U);
  const std::uint64_t end = bottomRemainder<kBits>(even, reciprocal, lowest + 1) + 2 * above;
  above = intoWindow(end, even, half + 1 - even);
  // From there every step is exact: the crossing lands on 2 kBottom +
  // 2 above - divisor units of 2^c, and the loop ends at its remainder.
  const std::uint64_t divisor = significand >> lowest;
  std::uint64_t rest = 2 * bottomRemainder<kBits>(divisor, reciprocal, lowest);
  rest = rest >= divisor ? rest - divisor : rest;
  rest += 2 * above;
  rest = rest >= divisor ? rest - divisor : rest;
  return normalisedRest<kBits>(rest, exponent + lowest);
}

/// Takes the runs of `left = left - step` binade after binade, and the
/// steps between them, with one division for a reciprocal and one more in
/// each binade where step rounds to less than 2^21 units: where the next
/// step leaves left's binade (step not on its grid), each lower binade
/// whose grid rounds step to at most half its bottom is entered and run to
/// its end, the one with a tie included, and the exact binades below it
/// taken as one remainder (docs/library.md, "A binade without a
/// division"). Returns whether it took any; left is then at the end of a
/// binade's run, as after takeRun, or the loop's result. Preconditions as
/// takeRun's.
template <int kBits>
[[nodiscard]] constexpr bool descendBinades(Scaled& left, Scaled step) noexcept {
  constexpr std::uint64_t kBottom = bottomOf<kBits>();
  const auto [valid, whole, fraction] = onGridOf(left, step);
  const std::uint64_t above = left.significand - kBottom;
  if (!valid || fraction == 0 || above > whole) {
    return false;  // Not at the end of a run.
  }
  // step = S / 2^k of the grid u here, k in [1, 64]. In binade j below,
  // j < k, whose grid is 2^(j - k) u, step is S / 2^j units: rounded without
  // a tie above j = c + 1 (c: S's lowest set bit), with a tie at c + 1, and
  // on the grid from c down; to at most half the binade's bottom from j = 2
  // on, and to a multiple of at least 1 where S is at least 2^(j-1).
  const std::uint64_t significand = step.significand;
  const auto k = static_cast<std::int32_t>(left.exponent - std::int64_t{step.exponent});
  const std::int32_t lowest = std::countr_zero(significand);
  // To the end where the tie binade is at 2 or above, below left's, and step
  // is not half its grid (S a power of two, which would stop the loop
  // there); else down to c + 2. S >> (c + 1) is not 0 exactly when
  // c + 1 < kBits, written so as not to shift by 64.
  const bool toTheEnd = lowest >= 1 && lowest + 1 < kBits && k - 2 >= lowest;
  const std::int32_t last = lowest + 2;
  if ((!toTheEnd && k - 1 < last) || (significand >> (k - 2)) == 0) {
    return false;
  }
  const std::uint64_t reciprocal = reciprocalOf<kBits>(significand);
  const std::uint64_t end = runEndsDownTo<kBits>(significand, reciprocal, k, last, above);
  if (!toTheEnd) {
    left = {kBottom + end, step.exponent + last};
    return true;
  }
  left = endFromTieBinade<kBits>(significand, reciprocal, lowest, step.exponent, end);
  return true;
}

/// Returns whether left >= step, for Scaled values of which step is not 0.
[[nodiscard]] constexpr bool atLeast(Scaled left, Scaled step) noexcept {
  return left.significand != 0 &&
         (left.exponent != step.exponent ? left.exponent > step.exponent
                                         : left.significand >= step.significand);
}

/// Does `while (left >= step) left = left - step;` on the values of the
/// format Real, whose operator- rounds to kBits bits, ties to even: runs of
/// steps (takeRun, descendBinades) and the steps from one binade into the
/// next (crossIntoBinadeBelow) in integers, every other step, one at a
/// time, in Real, where realStep is step. convert.scaled(x) gives a Real's
/// Scaled value and convert.real(s) a Scaled value's Real. step is finite
/// and positive. Returns false where a subtraction leaves left unchanged
/// (the loop would not end), left then being that value; true otherwise.
/// Its cost grows with the number of binades that left crosses, not with
/// the quotient: a few integer operations in each (descendBinades, at most
/// kBits + 1 of them), a division in the first, one for the reciprocal and
/// one in each binade where step rounds to less than 2^21 units.
template <int kBits, typename Real, typename Convert>
[[nodiscard]] bool subtractWhileAtLeast(Scaled& left, Scaled step, Real realStep,
                                        Convert convert) noexcept {
  // The loop works on a copy, which the compiler can keep in registers: a
  // value behind the reference would go through memory at every step.
  Scaled value = left;
  bool ends = true;
  while (atLeast(value, step)) {
    // Runs, and the single steps from one binade into the next, in integers
    // for as long as they apply; any other step in Real.
    bool moved = false;
    for (bool progress = true; progress && value.significand != 0;) {
      progress = takeRun<kBits>(value, step);
      if (value.significand != 0 && descendBinades<kBits>(value, step)) {
        progress = true;
      }
      if (value.significand != 0 && crossIntoBinadeBelow<kBits>(value, step)) {
        progress = true;
      }
      moved = moved || progress;
    }
    if (moved) {
      continue;
    }
    const Real current = convert.real(value);
    const Real next = current - realStep;
    if (next == current) {
      ends = false;
      break;
    }
    value = convert.scaled(next);
  }
  left = value;
  return ends;
}

}  // namespace numeric::detail

#endif  // SOLVER_NUMERIC_SUBTRACTION_RUNS_HPP
