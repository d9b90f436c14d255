#include "memory/rooms.hpp"

#include <algorithm>
#include <iterator>
#include <string>

#include "support/mebibytes.hpp"

namespace solver {

using support::mebibytesAbove;

Charge chargeOf(LimitSource source) noexcept {
  switch (source) {
    case LimitSource::cgroup:
    case LimitSource::physical:
      return Charge::touchedPages;
    case LimitSource::addressSpace:
    case LimitSource::dataSegment:
    case LimitSource::jobMemory:
    case LimitSource::processMemory:
    case LimitSource::commit:
      return Charge::addressSpace;
    case LimitSource::addressSpan:
      return Charge::mappedSpan;
  }
  // Reached only by a value outside the enumerators, since each named case returns.
  return Charge::addressSpace;
}

Bytes Needs::under(Charge charge) const noexcept {
  switch (charge) {
    case Charge::touchedPages:
      return touched;
    case Charge::addressSpace:
      return address;
    case Charge::mappedSpan:
      return span;
  }
  return address;
}

std::vector<Room> roomsOf(const platform::MemoryLimits& limits) {
  std::vector<Room> rooms;
  // Each limited cgroup, where they are known, and otherwise the one with
  // the least room: judged alone the least room binds either way, and
  // beside sibling runs each is shared with the runs below it.
  const std::vector<platform::CgroupRoom> cgroups =
      limits.cgroups.empty() && limits.cgroup ? std::vector{*limits.cgroup} : limits.cgroups;
  std::transform(cgroups.begin(), cgroups.end(), std::back_inserter(rooms),
                 [](const platform::CgroupRoom& cgroup) {
                   // Known by the kernel's identity where it was read, so that runs
                   // that see the cgroup through other mounts match it.
                   return Room{LimitSource::cgroup, cgroup.available, cgroup.limit,
                               cgroup.identity.empty() ? cgroup.directory : cgroup.identity};
                 });
  const auto add = [&rooms](const std::optional<std::uint64_t>& bytes, LimitSource source) {
    if (bytes) {
      rooms.push_back(Room{source, *bytes, *bytes, {}});
    }
  };
  add(limits.addressSpace, LimitSource::addressSpace);
  add(limits.dataSegment, LimitSource::dataSegment);
  add(limits.physical, LimitSource::physical);
  add(limits.jobMemory, LimitSource::jobMemory);
  add(limits.processMemory, LimitSource::processMemory);
  add(limits.commit, LimitSource::commit);
  add(limits.addressSpan, LimitSource::addressSpan);
  return rooms;
}

std::optional<Refusal> judge(const Needs& needs, const std::vector<Room>& rooms,
                             const Margin& margin) noexcept {
  std::optional<Refusal> refusal;
  Bytes worst = 0;
  // The limits first; the address space, wherever it stands in `rooms`, only
  // where none of them refuses.
  for (const bool addressSpan : {false, true}) {
    for (const Room& room : rooms) {
      if ((room.source == LimitSource::addressSpan) != addressSpan) {
        continue;
      }
      const Charge charge = chargeOf(room.source);
      const Bytes need =
          needs.under(charge) + (charge == Charge::touchedPages ? margin.touched : margin.address);
      if (need > room.bytes && (!refusal || need - room.bytes > worst)) {
        worst = need - room.bytes;
        refusal = Refusal{need, room, mebibytesAbove(need), 0};
      }
    }
    if (refusal) {
      break;
    }
  }
  return refusal;
}

// A fixed literal, so nothing is allocated while a failed allocation is reported; the figures come
// from refusal().
const char* ListMemoryError::what() const noexcept {
  return "the list would pass the memory bound";
}

const char* UnreadableLimitError::what() const noexcept {
  return "a memory limit cannot be read";
}

}  // namespace solver
