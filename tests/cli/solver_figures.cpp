// usage: solver_figures N...
//        solver_figures --largest ROOM_MIB...
//
// The memory model's figures for the program as built here, on this machine
// (its page sizes, its processors, the list's growth), for the tests and
// the soak that need them: they ask the model rather than repeat its rule.
//
// For each N, one line of name=value pairs, in bytes unless named MiB:
//   n=N checked=0|1 touched=B address=B finished=B margin=B margin_address=B
//   need_mib=M base_page=B huge_page=B processors=P
// touched and address are the construction's need under touched pages and
// under address space, finished the pages the finished list touches,
// margin and margin_address the margins beside them, and need_mib the
// figure that a memory cgroup's refusal states (touched and margin, in MiB
// rounded up). The figures are those of an answer written to no pipe that
// the program grows: such a pipe's buffer counts beside the finished list
// only, which the last growth's need reaches or passes for every checked
// list where large blocks lie on huge pages, as in the cases that use it.
//
// With --largest, for each ROOM_MIB one line
//   room_mib=R largest=N
// where N is the largest list that a memory cgroup with R MiB free holds:
// its need and margin under touched pages fit (0 where none does).
// Exits 0, 1 where it cannot measure or print (one line says why), or 2 on
// a bad argument.

#include <charconv>
#include <cstdint>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/list_allocator.hpp"
#include "memory/model.hpp"
#include "memory/rooms.hpp"
#include "platform/decimal.hpp"
#include "platform/memory_limits.hpp"
#include "solver.hpp"
#include "stated_need.hpp"
#include "support/checked_math.hpp"
#include "support/mebibytes.hpp"

namespace {

using solver::Bytes;

// The list the program builds, and its elements' size.
using List = decltype(solver::arr);
constexpr std::uint64_t kElementBytes = sizeof(List::value_type);

// The decimal digits of `bytes`, exact for every 128-bit value.
std::string decimal(Bytes bytes) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<std::uint64_t>(bytes % 10)));
    bytes /= 10;
  } while (bytes != 0);
  return digits;
}

struct Machine {
  solver::PageLayout layout;
  solver::Growth growth;
  std::uint64_t processors;
};

// The plan and the margin of a list of `count` elements, built from an
// empty list as solve() builds it.
struct Figures {
  solver::ConstructionPlan plan;
  solver::Margin margin;
};

Figures figuresOf(std::uint64_t count, const Machine& machine) {
  const solver::ConstructionPlan plan =
      solver::planConstruction(count, 0, kElementBytes, machine.growth, machine.layout);
  return Figures{plan, solver::boundMargin(plan.touched, machine.layout, machine.processors)};
}

void printFigures(std::uint64_t count, const Machine& machine) {
  const Figures figures = figuresOf(count, machine);
  const Bytes finished =
      solver::finishedListBytes(count, 0, kElementBytes, machine.growth, machine.layout);
  std::cout << "n=" << count
            << " checked=" << (solver::isCheckedSize(Bytes{count} * kElementBytes) ? 1 : 0)
            << " touched=" << decimal(figures.plan.touched)
            << " address=" << decimal(figures.plan.address) << " finished=" << decimal(finished)
            << " margin=" << decimal(figures.margin.touched)
            << " margin_address=" << decimal(figures.margin.address) << " need_mib="
            << testing_support::statedNeedMiB(count, 0, kElementBytes, machine.growth,
                                              machine.layout, machine.processors,
                                              solver::Charge::touchedPages)
            << " base_page=" << machine.layout.basePage << " huge_page=" << machine.layout.hugePage
            << " processors=" << machine.processors << '\n';
}

// Whether a memory cgroup with `room` bytes free holds a list of `count`
// elements, as the construction step judges it.
bool cgroupHolds(std::uint64_t count, std::uint64_t room, const Machine& machine) {
  const Figures figures = figuresOf(count, machine);
  const std::vector<solver::Room> rooms{solver::Room{solver::LimitSource::cgroup, room, room, "/"}};
  const solver::Needs needs{figures.plan.touched, figures.plan.address, 0};
  return !solver::judge(needs, rooms, figures.margin);
}

void printLargest(std::uint64_t roomMiB, const Machine& machine) {
  // The need grows with the count: the largest that fits lies between the
  // last count that fits and the first that does not. No cgroup holds 2^62
  // bytes, nor so many elements.
  const std::uint64_t room =
      roomMiB > support::kSaturated / support::kMiB ? support::kSaturated : roomMiB * support::kMiB;
  std::uint64_t fits = 0;
  std::uint64_t fails = std::uint64_t{1} << 62;
  if (!cgroupHolds(0, room, machine)) {
    std::cout << "room_mib=" << roomMiB << " largest=0\n";
    return;
  }
  while (fails - fits > 1) {
    const std::uint64_t middle = fits + (fails - fits) / 2;
    (cgroupHolds(middle, room, machine) ? fits : fails) = middle;
  }
  std::cout << "room_mib=" << roomMiB << " largest=" << fits << '\n';
}

int usage() {
  std::cerr << "usage: solver_figures N...\n       solver_figures --largest ROOM_MIB...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) try {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  const bool largest = !args.empty() && args.front() == "--largest";
  if (largest) {
    args.erase(args.begin());
  }
  if (args.empty()) {
    return usage();
  }
  std::vector<std::uint64_t> values;
  for (const std::string_view arg : args) {
    const std::optional<std::uint64_t> value = platform::parseDecimal(arg);
    if (!value) {
      return usage();
    }
    values.push_back(*value);
  }
  const Machine machine{solver::listPageLayout(), solver::measureGrowth<List>(),
                        platform::possibleProcessors()};
  for (const std::uint64_t value : values) {
    if (largest) {
      printLargest(value, machine);
    } else {
      printFigures(value, machine);
    }
  }
  return 0;
} catch (const std::exception& error) {
  std::cerr << "solver_figures: " << error.what() << '\n';
  return 1;
}
