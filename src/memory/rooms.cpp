#include "memory/rooms.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "support/mebibytes.hpp"

namespace solver {

using support::mebibytesAbove;
using support::mebibytesBelow;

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

namespace {

// The line of describe() but for what other runs have claimed.
std::string describeRoom(std::int64_t elements, const Refusal& refusal) {
  std::string text = "a list of " + std::to_string(elements) + " elements needs " +
                     std::to_string(refusal.needMiB) + " MiB while it is built; ";
  const std::string room = std::to_string(mebibytesBelow(refusal.room.bytes)) + " MiB";
  switch (refusal.room.source) {
    case LimitSource::cgroup:
      return text + "the memory cgroup (limit " +
             std::to_string(mebibytesBelow(refusal.room.limit)) + " MiB) has " + room + " free";
    case LimitSource::addressSpace:
      return text + "the address-space limit leaves " + room;
    case LimitSource::dataSegment:
      return text + "the data-segment limit leaves " + room;
    case LimitSource::physical:
      return text + "the machine has " + room + " of memory available";
    case LimitSource::jobMemory:
      return text + "the job object's memory limit leaves " + room;
    case LimitSource::processMemory:
      return text + "the job object's per-process memory limit leaves " + room;
    case LimitSource::commit:
      return text + "the system's commit limit leaves " + room;
    case LimitSource::addressSpan:
      return text + "the 32-bit address space has " + room + " free";
  }
  return text + "the limit leaves " + room;
}

}  // namespace

std::string describe(std::int64_t elements, const Refusal& refusal) {
  std::string line = describeRoom(elements, refusal);
  if (refusal.claimed != 0) {
    // Rounded up, but never stated as more than the room it is part of.
    const std::uint64_t claimed =
        std::min(mebibytesAbove(Bytes{refusal.claimed}), mebibytesBelow(refusal.room.bytes));
    line += ", " + std::to_string(claimed) + " MiB of it claimed by other runs";
  }
  if (refusal.aheadRuns != 0) {
    line += "; without --no-wait it would wait for " +
            std::to_string(mebibytesAbove(Bytes{refusal.aheadBytes})) + " MiB held by " +
            std::to_string(refusal.aheadRuns) +
            (refusal.aheadRuns == 1 ? " other run" : " other runs");
  }
  return line;
}

const char* ListMemoryError::what() const noexcept {
  return "the list would pass the memory bound";
}

const char* UnreadableLimitError::what() const noexcept {
  return "a memory limit cannot be read";
}

std::string describe(std::int64_t elements, const platform::UnreadableLimit& limit) {
  const std::string why = !limit.why.empty() ? limit.why
                          : limit.error != 0 ? std::strerror(limit.error)
                                             : "unexpected contents";
  return "cannot read the memory limit in " + limit.path + ": " + why + "; a list of " +
         std::to_string(elements) + " elements is not built without it";
}

}  // namespace solver
