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

std::uint64_t frontOfNewBlock(std::uint64_t held, std::uint64_t block,
                              const PageLayout& layout) noexcept {
  // held < UINT64_MAX whenever a block follows it, so held + 1 is exact;
  // the saturated case rounds to the footprint anyway.
  const std::uint64_t touched = held == kMax ? block : std::min(held + 1, block);
  const std::uint64_t footprint = blockFootprint(block, layout);
  // The tail that the old block's pages cannot fill (all of it after a heap
  // block, which hands nothing on) comes from the reservation as well.
  const std::uint64_t handedOn = isMappedBlock(held, layout) ? blockFootprint(held, layout) : 0;
  return std::min(
      std::max(roundUp(touched, layout.hugePage), footprint - std::min(footprint, handedOn)),
      footprint);
}

Handback handBack(std::uint64_t freedFootprint, std::uint64_t newestFootprint,
                  std::uint64_t newestBacked) noexcept {
  const std::uint64_t tail = newestFootprint - std::min(newestFootprint, newestBacked);
  const std::uint64_t intoTail = std::min(freedFootprint, tail);
  return Handback{intoTail, freedFootprint - intoTail};
}

std::uint64_t pagesPastTheEnd(std::uint64_t usedBytes, std::uint64_t footprint,
                              const PageLayout& layout) noexcept {
  const std::uint64_t kept = roundUp(usedBytes, pageOf(footprint, layout));
  return footprint - std::min(footprint, kept);
}

namespace {

// Calls visit(held, block) for each growth of a list of `capacity` elements
// of `elementBytes` by `growth` until it holds `count`, in bytes (saturated);
// returns the capacity it ends with.
template <class Visit>
std::uint64_t forEachGrowth(std::uint64_t count, std::uint64_t capacity, std::uint64_t elementBytes,
                            Growth growth, Visit visit) {
  while (capacity < count) {
    const std::uint64_t next = nextCapacity(capacity, growth);
    visit(saturatingMultiply(capacity, elementBytes), saturatingMultiply(next, elementBytes));
    capacity = next;
  }
  return capacity;
}

// The plan with a reservation, for a new list whose last block is mapped.
// Follows the draws on the reservation as the allocator makes them: the most
// of its pages out at once is its size. The heap blocks below a huge page lie
// beside it: the most of them at once. The address space at each growth is
// the reservation less what is drawn, the old block, and the new mapping
// with its alignment; as what is drawn lies in the old block, the part past
// the reservation is never negative, and its largest is kept.
ConstructionPlan reservedPlan(std::uint64_t count, std::uint64_t elementBytes, Growth growth,
                              const PageLayout& layout) noexcept {
  bool saturated = false;
  std::uint64_t drawn = 0;
  std::uint64_t reservation = 0;
  std::uint64_t heap = 0;
  std::uint64_t pastReservation = layout.hugePage;  // aligning the reservation itself
  const auto step = [&](std::uint64_t held, std::uint64_t block) {
    if (block == kMax) {
      saturated = true;
      return;
    }
    const std::uint64_t old = held == 0 ? 0 : blockFootprint(held, layout);
    const std::uint64_t footprint = blockFootprint(block, layout);
    const bool mapped = isMappedBlock(block, layout);
    const std::uint64_t mapping =
        saturatingAdd(saturatingAdd(old, footprint), mapped ? layout.hugePage : 0);
    pastReservation = std::max(pastReservation, mapping - std::min(mapping, drawn));
    if (!mapped) {
      heap = std::max(heap, growthNeed(held, block, Charge::touchedPages, layout) +
                                (held < block ? layout.basePage : 0));
      return;
    }
    const std::uint64_t front = frontOfNewBlock(held, block, layout);
    drawn += front;
    reservation = std::max(reservation, drawn);
    if (isMappedBlock(held, layout)) {
      drawn -= handBack(old, footprint, front).toReservation;
    }
  };
  const std::uint64_t capacity = forEachGrowth(count, 0, elementBytes, growth, step);
  if (saturated) {
    return ConstructionPlan{kMax, kMax, kMax};
  }
  const std::uint64_t finished = blockFootprint(saturatingMultiply(capacity, elementBytes), layout);
  pastReservation = std::max(pastReservation, finished - std::min(finished, drawn));
  return ConstructionPlan{saturatingAdd(reservation, heap),
                          saturatingAdd(reservation, pastReservation), reservation};
}

}  // namespace

ConstructionPlan planConstruction(std::uint64_t count, std::uint64_t capacity,
                                  std::uint64_t elementBytes, Growth growth,
                                  const PageLayout& layout, bool reserve) noexcept {
  if (reserve && capacity == 0 && layout.mapsLarge) {
    std::uint64_t last = 0;
    forEachGrowth(count, 0, elementBytes, growth,
                  [&last](std::uint64_t /*held*/, std::uint64_t block) { last = block; });
    if (isMappedBlock(last, layout)) {
      return reservedPlan(count, elementBytes, growth, layout);
    }
  }
  return ConstructionPlan{
      constructionNeed(count, capacity, elementBytes, growth, Charge::touchedPages, layout),
      constructionNeed(count, capacity, elementBytes, growth, Charge::addressSpace, layout), 0};
}

Margin boundMargin(std::uint64_t touchedNeed, const PageLayout& layout,
                   std::uint64_t processors) noexcept {
  // A page of table entries maps basePage / 8 pages; the levels above and a
  // table that a block's edge straddles take a few more.
  constexpr std::uint64_t kTableSlack = 8;
  const std::uint64_t mappedByATable = saturatingMultiply(layout.basePage, layout.basePage / 8);
  const std::uint64_t tables =
      saturatingMultiply(touchedNeed / mappedByATable + 1 + kTableSlack, layout.basePage);
  const std::uint64_t batches =
      saturatingMultiply(saturatingMultiply(processors, kChargeBatchPages), layout.basePage);
  return Margin{saturatingAdd(saturatingAdd(kProcessMarginBytes, tables), batches),
                kAddressMarginBytes};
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
  return rooms;
}

std::optional<Refusal> judge(std::uint64_t touchedNeed, std::uint64_t addressNeed,
                             const std::vector<Room>& rooms, const Margin& margin) noexcept {
  std::optional<Refusal> refusal;
  std::uint64_t worst = 0;
  for (const Room& room : rooms) {
    const bool touched = chargeOf(room.source) == Charge::touchedPages;
    const std::uint64_t need = saturatingAdd(touched ? touchedNeed : addressNeed,
                                             touched ? margin.touched : margin.address);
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

ConstructionPlan requireConstructionRoom(std::uint64_t count, std::uint64_t capacity,
                                         std::uint64_t elementBytes, Growth growth,
                                         const PageLayout& layout, bool reserve) {
  const std::uint64_t bytes = saturatingMultiply(count, elementBytes);
  if (bytes < kCheckedListBytes) {
    return ConstructionPlan{0, 0, 0};
  }
  const ConstructionPlan plan =
      planConstruction(count, capacity, elementBytes, growth, layout, reserve);
  const std::vector<Room>& rooms = listRooms();
  if (rooms.empty()) {
    // No limit is known, but a size past 64 bits passes any machine.
    if (bytes == kMax) {
      throw std::bad_alloc();
    }
    return plan;
  }
  const std::optional<Refusal> refusal =
      judge(plan.touched, plan.address, rooms,
            boundMargin(plan.touched, layout, platform::possibleProcessors()));
  if (refusal) {
    throw ListMemoryError(*refusal);
  }
  return plan;
}

void requireGrowthRoom(std::uint64_t held, std::uint64_t block, const PageLayout& layout) {
  const std::uint64_t touched = growthNeed(held, block, Charge::touchedPages, layout);
  const std::optional<Refusal> refusal =
      judge(touched, growthNeed(held, block, Charge::addressSpace, layout), listRooms(),
            boundMargin(touched, layout, platform::possibleProcessors()));
  if (refusal) {
    throw ListMemoryError(*refusal);
  }
}

}  // namespace solver
