// The cost of the software extended format against x87's long double: ns
// per subtraction, multiplication and square root over arrays of operands,
// and per call of findMod and cordist on both paths, findMod also by
// quotient from 10^3 to 10^19 beside fmodl, with the ratios x87/fmodl and
// software/x87. Prints the median of several repetitions and the
// software/native ratio, also with the caller's x87 precision set to 53
// bits. x86-64 only: elsewhere there is no native format to compare with.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "numeric/extended.hpp"
#include "numeric/misc_detail.hpp"
#include "numeric/x87_detail.hpp"

namespace {

using numeric::detail::Extended;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kOperands = 4096;
constexpr int kRepetitions = 11;

// SplitMix64, for operands that are the same on every run.
std::uint64_t nextRandom(std::uint64_t& state) {
  state += 0x9E3779B97F4A7C15;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
  return z ^ (z >> 31);
}

// Doubles between 2^-20 and 2^20 with full significands.
std::vector<double> operands(std::uint64_t seed) {
  std::vector<double> values(kOperands);
  for (double& value : values) {
    const auto significand = static_cast<double>(nextRandom(seed) >> 11) * 0x1p-53 + 1.0;
    value = std::ldexp(significand, static_cast<int>(nextRandom(seed) % 41) - 20);
  }
  return values;
}

// The median over kRepetitions of the time per call of run(), in ns, each
// repetition calling it `calls` times. run returns a value that is summed,
// so that the work cannot be dropped.
template <typename Run>
double medianNanoseconds(std::size_t calls, Run run) {
  std::vector<double> times;
  double sink = 0;
  for (int repetition = 0; repetition < kRepetitions; ++repetition) {
    const auto start = Clock::now();
    for (std::size_t call = 0; call < calls; ++call) {
      sink += run();
    }
    const std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
    times.push_back(elapsed.count() / static_cast<double>(calls));
  }
  if (sink == 0.5) {  // Never true for these operands; keeps sink alive.
    std::puts("");
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void row(const char* what, const char* unit, double native, double software) {
  std::printf("%-28s %10.2f %10.2f %8.1fx  %s\n", what, native, software, software / native, unit);
}

// findMod's time per call against the quotient |a| / |b|, on both paths and
// beside fmodl, over kPairs pairs of full significands whose quotients lie
// within a factor of two of each figure: with quotients this large almost
// every step rounds, in every binade that left crosses. Each row ends with
// the ratios of the medians: x87 over fmodl, software over x87.
void quotientTable(const std::vector<double>& values) {
  constexpr std::size_t kPairs = 64;
  constexpr std::size_t kCalls = 20000;
  std::printf("\n%-28s %10s %10s %10s %10s %10s\n", "findMod by quotient (ns/call)", "x87",
              "software", "fmodl", "x87/fmodl", "soft/x87");
  const double quotients[] = {1e3, 1e6, 1e9, 1e15, 1e18, 1e19};
  for (const double quotient : quotients) {
    std::vector<double> as(kPairs);
    std::vector<double> bs(kPairs);
    for (std::size_t i = 0; i < kPairs; ++i) {
      bs[i] = values[i];
      const double factor = 1.0 + static_cast<double>(i) / static_cast<double>(kPairs);
      as[i] = values[i] * quotient * factor;
    }
    std::size_t next = 0;
    const auto pair = [&] {
      next = (next + 1) % kPairs;
      return next;
    };
    const double native = medianNanoseconds(kCalls, [&] {
      const std::size_t i = pair();
      return static_cast<double>(numeric::detail::findModNative(as[i], bs[i]));
    });
    const double software = medianNanoseconds(kCalls, [&] {
      const std::size_t i = pair();
      return static_cast<double>(numeric::detail::findModSoftware(as[i], bs[i]));
    });
    const double library = medianNanoseconds(kCalls, [&] {
      const std::size_t i = pair();
      return static_cast<double>(
          std::fmod(static_cast<long double>(as[i]), static_cast<long double>(bs[i])));
    });
    char label[32];
    std::snprintf(label, sizeof label, "quotient %.0e", quotient);
    std::printf("%-28s %10.1f %10.1f %10.1f %9.2fx %9.2fx\n", label, native, software, library,
                native / library, software / native);
  }
  std::puts("");
}

}  // namespace

int main() {
  if constexpr (!numeric::detail::kLongDoubleIsExtended) {
    std::fputs("extended_bench: long double is not x87's format here: nothing to compare\n",
               stderr);
    return 1;
  }
  const std::vector<double> first = operands(1);
  const std::vector<double> second = operands(2);
  std::vector<long double> nativeA(kOperands);
  std::vector<long double> nativeB(kOperands);
  std::vector<Extended> softA(kOperands);
  std::vector<Extended> softB(kOperands);
  for (std::size_t i = 0; i < kOperands; ++i) {
    nativeA[i] = static_cast<long double>(first[i]);
    nativeB[i] = static_cast<long double>(second[i]);
    softA[i] = numeric::detail::widen(first[i]);
    softB[i] = numeric::detail::widen(second[i]);
  }
  std::vector<long double> nativeOut(kOperands);
  std::vector<Extended> softOut(kOperands);

  // One pass over the arrays per call; the result is the time per element.
  const auto nativePass = [&](auto op) {
    return [&, op] {
      for (std::size_t i = 0; i < kOperands; ++i) {
        nativeOut[i] = op(nativeA[i], nativeB[i]);
      }
      return static_cast<double>(nativeOut[kOperands / 2]);
    };
  };
  const auto softPass = [&](auto op) {
    return [&, op] {
      for (std::size_t i = 0; i < kOperands; ++i) {
        softOut[i] = op(softA[i], softB[i]);
      }
      return static_cast<double>(numeric::detail::toLongDouble(softOut[kOperands / 2]));
    };
  };
  constexpr std::size_t kPasses = 200;
  const auto perElement = [](double perPass) { return perPass / static_cast<double>(kOperands); };

  std::printf("%-28s %10s %10s %9s\n", "operation", "x87", "software", "ratio");
  row("a - b", "ns/op",
      perElement(medianNanoseconds(kPasses,
                                   nativePass([](long double a, long double b) { return a - b; }))),
      perElement(
          medianNanoseconds(kPasses, softPass([](Extended a, Extended b) { return a - b; }))));
  row("a * b", "ns/op",
      perElement(medianNanoseconds(kPasses,
                                   nativePass([](long double a, long double b) { return a * b; }))),
      perElement(
          medianNanoseconds(kPasses, softPass([](Extended a, Extended b) { return a * b; }))));
  row("sqrt(a)", "ns/op",
      perElement(medianNanoseconds(
          kPasses, nativePass([](long double a, long double) { return std::sqrt(a); }))),
      perElement(
          medianNanoseconds(kPasses, softPass([](Extended a, Extended) { return sqrt(a); }))));

  // findMod(1000, 0.1): 10000 subtractions by the definition, a run of them
  // per binade here.
  row("findMod(1000, 0.1)", "ns/call",
      medianNanoseconds(
          50000, [] { return static_cast<double>(numeric::detail::findModNative(1000.0, 0.1)); }),
      medianNanoseconds(50000, [] {
        return static_cast<double>(numeric::detail::findModSoftware(1000.0, 0.1));
      }));
  quotientTable(first);
  std::size_t next = 0;
  const auto point = [&](const std::vector<double>& values) {
    next = (next + 1) % kOperands;
    return numeric::Point{values[next], values[(next * 7 + 3) % kOperands]};
  };
  row("cordist(p1, p2)", "ns/call",
      medianNanoseconds(200000,
                        [&] {
                          return static_cast<double>(
                              numeric::detail::cordistNative(point(first), point(second)));
                        }),
      medianNanoseconds(200000, [&] {
        return static_cast<double>(numeric::detail::cordistSoftware(point(first), point(second)));
      }));
  // The same calls where the caller has set another x87 control word: 53-bit
  // precision (the native path sets its own word around each call), and
  // the invalid operation unmasked as well (it also gives the caller's
  // exception flags back). The timing loop's own arithmetic is in SSE on
  // x86-64, unaffected.
  const std::uint16_t initial = numeric::detail::x87ControlWord();
  const struct {
    const char* findMod;
    const char* cordist;
    std::uint16_t word;
  } words[] = {
      {"findMod, caller at 53 bits", "cordist, caller at 53 bits", 0x027F},
      {"findMod, invalid unmasked", "cordist, invalid unmasked", 0x027E},
  };
  for (const auto& w : words) {
    numeric::detail::setX87ControlWord(w.word);
    const double findModNative = medianNanoseconds(
        50000, [] { return static_cast<double>(numeric::detail::findModNative(1000.0, 0.1)); });
    const double findModSoftware = medianNanoseconds(
        50000, [] { return static_cast<double>(numeric::detail::findModSoftware(1000.0, 0.1)); });
    const double cordistNative = medianNanoseconds(200000, [&] {
      return static_cast<double>(numeric::detail::cordistNative(point(first), point(second)));
    });
    const double cordistSoftware = medianNanoseconds(200000, [&] {
      return static_cast<double>(numeric::detail::cordistSoftware(point(first), point(second)));
    });
    numeric::detail::setX87ControlWord(initial);
    row(w.findMod, "ns/call", findModNative, findModSoftware);
    row(w.cordist, "ns/call", cordistNative, cordistSoftware);
  }
  return 0;
}
