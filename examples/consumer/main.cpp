// Uses each header of the numeric helpers once and prints the results on
// one line: "1 1024 -6 12 7 5".

#include <numeric/misc.hpp>
#include <numeric/modular.hpp>

#include <iostream>

int main() {
  std::cout << numeric::powmod(3, numeric::mod - 1) << ' ' << numeric::binpow(2, 10) << ' '
            << numeric::gcd(12, -18) << ' ' << numeric::lcm(4, 6) << ' ' << numeric::smask(5, 1)
            << ' ' << static_cast<double>(numeric::cordist({0, 0}, {3, 4})) << '\n';
  return 0;
}
