#include "numeric/modular.hpp"

namespace numeric {

std::int64_t modd(std::int64_t a) noexcept {
  // |a % mod| < mod, so adding mod cannot overflow; both remainders are
  // always taken.
  return ((a % mod) + mod) % mod;
}

std::int64_t add(std::int64_t a, std::int64_t b) noexcept {
  return modd(modd(a) + modd(b));
}

std::int64_t mul(std::int64_t a, std::int64_t b) noexcept {
  return modd(modd(a) * modd(b));
}

std::int64_t binpow(std::int64_t a, std::int64_t b) noexcept {
  if (b <= 0) {
    return 1;
  }
  const std::int64_t half = binpow(a, b / 2);
  const std::int64_t square = mul(half, half);
  return b % 2 == 1 ? mul(square, a) : square;
}

std::int64_t powmod(std::int64_t a, std::int64_t b) noexcept {
  // The loop below would never end: the sign-keeping shift stops at -1.
  if (b < 0) {
    return 1;
  }
  // Reducing the base once keeps |a| and |res| below mod, so every product
  // stays below 2^60. It changes no result where the unreduced products
  // would fit: the truncating remainder of a product depends only on its
  // sign and its residue, and reduction changes neither (a zero residue
  // gives 0 either way).
  a %= mod;
  std::int64_t res = 1;
  while (b != 0) {
    if ((b & 1) == 1) {
      res = (res * a) % mod;
    }
    a = (a * a) % mod;
    b >>= 1;
  }
  return res;
}

}  // namespace numeric
