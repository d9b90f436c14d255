#ifndef SOLVER_NUMERIC_MODULAR_HPP
#define SOLVER_NUMERIC_MODULAR_HPP

#include <cstdint>

/// Arithmetic modulo mod over signed 64-bit integers. Remainders truncate
/// toward zero, as C++'s % does: -5 % 3 == -2. A value is normalised when it
/// lies in [0, mod - 1].
namespace numeric {

/// The modulus, a prime.
inline constexpr std::int64_t mod = 1000000007;

/// Returns a reduced into [0, mod - 1]; defined for every a and never
/// overflows. Ex. modd(-1) == 1000000006.
[[nodiscard]] std::int64_t modd(std::int64_t a) noexcept;

/// Returns (a + b) mod mod, normalised; exact for every a and b, since both
/// are reduced before they are added.
[[nodiscard]] std::int64_t add(std::int64_t a, std::int64_t b) noexcept;

/// Returns (a * b) mod mod, normalised; exact for every a and b, since both
/// are reduced first and the product stays below 2^60.
[[nodiscard]] std::int64_t mul(std::int64_t a, std::int64_t b) noexcept;

/// Returns a^b mod mod, normalised, by recursion on the halved exponent (at
/// most 64 calls deep); every base is allowed and every exponent b <= 0
/// gives 1. Ex. binpow(-2, 3) == 999999999.
[[nodiscard]] std::int64_t binpow(std::int64_t a, std::int64_t b) noexcept;

/// Returns a^b reduced by the truncating remainder, in (-mod, mod): a base in
/// [0, mod - 1] gives the normalised power, a negative base can give a
/// negative result, and every exponent b <= 0 gives 1. Defined for every a
/// and b: a is reduced once before the loop, so no product overflows.
/// Ex. powmod(-2, 3) == -8.
[[nodiscard]] std::int64_t powmod(std::int64_t a, std::int64_t b) noexcept;

}  // namespace numeric

#endif  // SOLVER_NUMERIC_MODULAR_HPP
