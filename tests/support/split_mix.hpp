#ifndef SOLVER_TESTS_SPLIT_MIX_HPP
#define SOLVER_TESTS_SPLIT_MIX_HPP

// SplitMix64: a small, fast generator of 64-bit values from a fixed seed, so
// that a test's random operands are the same on every run and every target.

#include <cstdint>

namespace testing_support {

struct SplitMix64 {
  std::uint64_t state;

  std::uint64_t operator()() {
    state += 0x9E3779B97F4A7C15;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
    return z ^ (z >> 31);
  }
};

}  // namespace testing_support

#endif  // SOLVER_TESTS_SPLIT_MIX_HPP
