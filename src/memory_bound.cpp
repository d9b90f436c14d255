#include "memory_bound.hpp"

#include <algorithm>
#include <limits>

#include "platform/pages.hpp"

namespace solver {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kMiB = std::uint64_t{1024} * 1024;

[[nodiscard]] std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) noexcept {
  return a > kMax - b ? kMax : a + b;
}

[[nodiscard]] std::uint64_t saturatingMultiply(std::uint64_t a, std::uint64_t b) noexcept {
  return b != 0 && a > kMax / b ? kMax : a * b;
}

// `bytes` rounded up to a multiple of `unit`, saturated: roundUpTo() gives 0
// where the rounding passes 64 bits.
[[nodiscard]] std::uint64_t roundUp(std::uint64_t bytes, std::uint64_t unit) noexcept {
  const std::uint64_t rounded = platform::roundUpTo(bytes, unit);
  return rounded == 0 && bytes != 0 ? kMax : rounded;
}

// The size of the pages that a block of `bytes` lies on.
[[nodiscard]] std::uint64_t pageOf(std::uint64_t bytes, const PageLayout& layout) noexcept {
  return isMappedBlock(bytes, layout) ? layout.hugePage : layout.basePage;
}

// MiB, rounded up and down.
[[nodiscard]] std::uint64_t mibAbove(std::uint64_t bytes) noexcept {
  return bytes / kMiB + (bytes % kMiB != 0 ? 1 : 0);
}
[[nodiscard]] std::uint64_t mibBelow(std::uint64_t bytes) noexcept {
  return bytes / kMiB;
}

}  // namespace

bool isMappedBlock(std::uint64_t bytes, const PageLayout& layout) noexcept {
  return layout.mapsLarge && bytes >= layout.hugePage;
}

std::uint64_t blockFootprint(std::uint64_t bytes, const PageLayout& layout) noexcept {
  return roundUp(bytes, pageOf(bytes, layout));
}

std::uint64_t nextCapacity(std::uint64_t capacity, Growth growth) noexcept {
  // floor(capacity * per1024 / 1024) without the product, which can pass 64
  // bits: capacity = 1024 q + r gives q * per1024 + floor(r * per1024 / 1024).
  const std::uint64_t step = saturatingAdd(saturatingMultiply(capacity / 1024, growth.per1024),
                                           capacity % 1024 * growth.per1024 / 1024);
  return saturatingAdd(capacity, std::max<std::uint64_t>(step, 1));
}

Growth growthFromStep(std::uint64_t before, std::uint64_t after) noexcept {
  constexpr std::uint64_t kLeast = 1;
  constexpr std::uint64_t kMost = 8192;
  if (before == 0 || after <= before) {
    return Growth{static_cast<std::uint32_t>(kLeast)};
  }
  const std::uint64_t step = after - before;
  if (step / before >= kMost / 1024) {
    return Growth{static_cast<std::uint32_t>(kMost)};
  }
  // step < 8 * before here, so step * 1024 + before / 2 cannot wrap for a
  // before below 2^50, far past any probe.
  const std::uint64_t per1024 = (step * 1024 + before / 2) / before;
  return Growth{static_cast<std::uint32_t>(std::clamp(per1024, kLeast, kMost))};
}

std::uint64_t growthNeed(std::uint64_t held, std::uint64_t block, Charge charge,
                         const PageLayout& layout) noexcept {
  const std::uint64_t old = blockFootprint(held, layout);
  if (charge == Charge::touchedPages) {
    return saturatingAdd(old, roundUp(std::min(held, block), pageOf(block, layout)));
  }
  const std::uint64_t alignment = isMappedBlock(block, layout) ? layout.hugePage : 0;
  return saturatingAdd(saturatingAdd(old, blockFootprint(block, layout)), alignment);
}

std::uint64_t constructionNeed(std::uint64_t count, std::uint64_t capacity,
                               std::uint64_t elementBytes, Growth growth, Charge charge,
                               const PageLayout& layout) noexcept {
  std::uint64_t need = 0;
  while (capacity < count) {
    const std::uint64_t next = nextCapacity(capacity, growth);
    need = std::max(need, growthNeed(saturatingMultiply(capacity, elementBytes),
                                     saturatingMultiply(next, elementBytes), charge, layout));
    capacity = next;
  }
  const std::uint64_t block = saturatingMultiply(capacity, elementBytes);
  const std::uint64_t finished =
      charge == Charge::touchedPages
          ? roundUp(saturatingMultiply(count, elementBytes), pageOf(block, layout))
          : blockFootprint(block, layout);
  return std::max(need, finished);
}

Charge chargeOf(LimitSource source) noexcept {
  return source == LimitSource::cgroup || source == LimitSource::physical ? Charge::touchedPages
                                                                          : Charge::addressSpace;
}

std::vector<Room> roomsOf(const platform::MemoryLimits& limits) {
  std::vector<Room> rooms;
  if (limits.cgroup) {
    rooms.push_back(Room{LimitSource::cgroup, limits.cgroup->available, limits.cgroup->limit});
  }
  const auto add = [&rooms](const std::optional<std::uint64_t>& bytes, LimitSource source) {
    if (bytes) {
      rooms.push_back(Room{source, *bytes, *bytes});
    }
  };
  add(limits.addressSpace, LimitSource::addressSpace);
  add(limits.dataSegment, LimitSource::dataSegment);
  add(limits.physical, LimitSource::physical);
  add(limits.jobMemory, LimitSource::jobMemory);
  add(limits.processMemory, LimitSource::processMemory);
  add(limits.commit, LimitSource::commit);
  return rooms;
}

std::optional<Refusal> judge(std::uint64_t touchedNeed, std::uint64_t addressNeed,
                             const std::vector<Room>& rooms) noexcept {
  std::optional<Refusal> refusal;
  std::uint64_t worst = 0;
  for (const Room& room : rooms) {
    const std::uint64_t need =
        saturatingAdd(chargeOf(room.source) == Charge::touchedPages ? touchedNeed : addressNeed,
                      kBoundMarginBytes);
    if (need > room.bytes && (!refusal || need - room.bytes > worst)) {
      worst = need - room.bytes;
      refusal = Refusal{need, room};
    }
  }
  return refusal;
}

std::string describe(std::int64_t elements, const Refusal& refusal) {
  std::string text = "a list of " + std::to_string(elements) + " elements needs " +
                     std::to_string(mibAbove(refusal.need)) + " MiB while it is built; ";
  const std::string room = std::to_string(mibBelow(refusal.room.bytes)) + " MiB";
  switch (refusal.room.source) {
    case LimitSource::cgroup:
      return text + "the memory cgroup (limit " + std::to_string(mibBelow(refusal.room.limit)) +
             " MiB) has " + room + " free";
    case LimitSource::addressSpace:
      return text + "the address-space limit leaves " + room;
    case LimitSource::dataSegment:
      return text + "the data-segment limit leaves " + room;
    case LimitSource::physical:
      return text + "the machine has " + room + " available";
    case LimitSource::jobMemory:
      return text + "the job object's memory limit leaves " + room;
    case LimitSource::processMemory:
      return text + "the job object's per-process memory limit leaves " + room;
    case LimitSource::commit:
      return text + "the system's commit limit leaves " + room;
  }
  return text + "the limit leaves " + room;
}

const char* ListMemoryError::what() const noexcept {
  return "the list would pass the memory bound";
}

const std::vector<Room>& listRooms() {
  static const std::vector<Room> rooms = roomsOf(platform::readMemoryLimits());
  return rooms;
}

void requireConstructionRoom(std::uint64_t count, std::uint64_t capacity,
                             std::uint64_t elementBytes, Growth growth, const PageLayout& layout) {
  const std::uint64_t bytes = saturatingMultiply(count, elementBytes);
  if (bytes < kCheckedListBytes) {
    return;
  }
  const std::vector<Room>& rooms = listRooms();
  if (rooms.empty()) {
    // No limit is known, but a size past 64 bits passes any machine.
    if (bytes == kMax) {
      throw std::bad_alloc();
    }
    return;
  }
  const std::optional<Refusal> refusal = judge(
      constructionNeed(count, capacity, elementBytes, growth, Charge::touchedPages, layout),
      constructionNeed(count, capacity, elementBytes, growth, Charge::addressSpace, layout), rooms);
  if (refusal) {
    throw ListMemoryError(*refusal);
  }
}

void requireGrowthRoom(std::uint64_t held, std::uint64_t block, const PageLayout& layout) {
  const std::optional<Refusal> refusal =
      judge(growthNeed(held, block, Charge::touchedPages, layout),
            growthNeed(held, block, Charge::addressSpace, layout), listRooms());
  if (refusal) {
    throw ListMemoryError(*refusal);
  }
}

}  // namespace solver
