#ifndef SOLVER_TESTS_ORACLE_HPP
#define SOLVER_TESTS_ORACLE_HPP

// Exact reference arithmetic for the tests and fuzzers, independent of the
// code under test: 128-bit integers hold every sum and product of two 64-bit
// values. They are the compiler's __int128 where it has one, and elsewhere
// the portable class, itself tested against __int128 where both exist.

#include <cstdint>

#include "numeric/modular.hpp"
#include "support/int128.hpp"

namespace oracle {

using support::Int128;

// The magnitude of x; 2^63 for INT64_MIN.
inline std::uint64_t magnitude(std::int64_t x) {
  return x < 0 ? 0U - static_cast<std::uint64_t>(x) : static_cast<std::uint64_t>(x);
}

// The residue of x modulo numeric::mod, in [0, mod).
inline std::int64_t residue(Int128 x) {
  Int128 r = x % numeric::mod;
  if (r < 0) {
    r += numeric::mod;
  }
  return static_cast<std::int64_t>(r);
}

// a^b modulo numeric::mod, in [0, mod), for b >= 0.
inline std::int64_t power(std::int64_t a, std::int64_t b) {
  Int128 result = 1;
  Int128 base = residue(a);
  for (; b > 0; b >>= 1) {
    if ((b & 1) != 0) {
      result = result * base % numeric::mod;
    }
    base = base * base % numeric::mod;
  }
  return static_cast<std::int64_t>(result);
}

}  // namespace oracle

#endif  // SOLVER_TESTS_ORACLE_HPP
