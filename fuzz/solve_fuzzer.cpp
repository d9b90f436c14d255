// Arbitrary bytes as standard input of solve(): the answer must have the
// right shape and agree with an exact 128-bit model of the construction.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>

#include "oracle.hpp"
#include "solve_runner.hpp"
#include "solver.hpp"

namespace {

// Longer lists cost too much time per input to be worth fuzzing.
constexpr std::int64_t kMaxLength = 1000000;

void check(bool ok, const char* what, const std::string& input) {
  if (!ok) {
    std::cerr << "broken invariant: " << what << "\ninput: \"" << input << "\"\n";
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  // The same extraction as the program's, from the same zero start.
  std::int64_t n = 0;
  std::int64_t m = 0;
  {
    std::istringstream probe(input);
    probe >> n >> m;
  }
  if (n > kMaxLength) {
    return 0;
  }

  const std::string output = testing_support::runSolve(input);

  // The model: max(0, n - 1) ones, then the low 32 bits of m less one for
  // each of them; k is max(0, m - last + 1) cut to 32 bits; YES when k < last.
  const std::int64_t ones = n > 1 ? n - 1 : 0;
  const auto last =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(m) - static_cast<std::uint32_t>(ones));
  const oracle::Int128 d = oracle::Int128{m} - last;
  const std::int32_t k = d < 0 ? 0 : static_cast<std::int32_t>(static_cast<std::uint32_t>(d + 1));

  const auto& arr = solver::arr;
  check(static_cast<std::int64_t>(arr.size()) == ones + 1, "list length", input);
  check(std::all_of(arr.begin(), arr.end() - 1, [](std::int64_t e) { return e == 1; }),
        "leading ones", input);
  check(arr.back() == last, "last element", input);

  if (k >= last) {
    check(output == "NO\n", "NO answer", input);
  } else {
    std::string expected = "YES\n";
    for (std::int64_t index = 0; index < ones; ++index) {
      expected += "1 ";
    }
    expected += std::to_string(last) + " \n" + std::to_string(k) + "\n";
    check(output == expected, "YES answer", input);
  }

  // Ordinary inputs: n numbers that add up to m, k = n, YES iff m >= 2n.
  constexpr std::int64_t kMin32 = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();
  const oracle::Int128 lastIfOrdinary = oracle::Int128{m} - n + 1;
  if (n >= 1 && lastIfOrdinary >= kMin32 && lastIfOrdinary <= kMax32) {
    check(ones + last == m, "sum", input);
    check(k == n, "k", input);
    check((output != "NO\n") == (m >= 2 * n), "verdict", input);
  }
  return 0;
}
