#ifndef SOLVER_TESTS_INT128_HPP
#define SOLVER_TESTS_INT128_HPP

// A 128-bit integer for exact oracles: every product and sum of two 64-bit
// values fits. __extension__ keeps -Wpedantic quiet about the compiler type.
__extension__ typedef __int128 Int128;  // NOLINT(modernize-use-using)

#endif  // SOLVER_TESTS_INT128_HPP
