// usage: grow_list < COUNT
//
// Grows a list of COUNT elements with the solver's allocator, one push_back
// at a time, without the check of the whole construction that solve() makes
// first: what stops a growth that would pass the memory bound is the
// allocator's own check, against the rooms read once before the first
// element. Writes "built COUNT" and exits 0, or one line that states the
// refusal and exits 1.

#include <cstdint>
#include <iostream>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "memory/grant.hpp"
#include "memory/list_allocator.hpp"
#include "memory/rooms.hpp"
#include "messages.hpp"
#include "platform/memory_limits.hpp"

int main() try {
  std::int64_t count = 0;
  if (!(std::cin >> count) || count < 0) {
    std::cerr << "usage: grow_list < COUNT\n";
    return 2;
  }
  const platform::MemoryLimits limits = platform::readMemoryLimits();
  if (limits.unreadable) {
    std::cerr << "grow_list: " << solver::describe(count, *limits.unreadable) << '\n';
    return 1;
  }
  auto grant = std::make_shared<solver::Grant>();
  grant->layout = solver::listPageLayout();
  grant->rooms = solver::roomsOf(limits);
  grant->processors = platform::possibleProcessors();
  std::vector<std::int64_t, solver::ListAllocator<std::int64_t>> list{
      solver::ListAllocator<std::int64_t>(std::move(grant))};
  try {
    for (std::int64_t index = 0; index < count; ++index) {
      list.push_back(index);
    }
  } catch (const solver::ListMemoryError& error) {
    std::cerr << "grow_list: " << solver::describe(count, error.refusal()) << '\n';
    return 1;
  }
  std::cout << "built " << list.size() << '\n';
  return 0;
} catch (const std::bad_alloc&) {
  std::cerr << "grow_list: out of memory\n";
  return 1;
}
