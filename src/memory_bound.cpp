#include "memory_bound.hpp"

#include <algorithm>
#include <cstring>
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

// a / b rounded up, for b > 0.
[[nodiscard]] std::uint64_t divideRoundingUp(std::uint64_t a, std::uint64_t b) noexcept {
  return a / b + (a % b != 0 ? 1 : 0);
}

// MiB, rounded up and down.
[[nodiscard]] std::uint64_t mibAbove(std::uint64_t bytes) noexcept {
  return divideRoundingUp(bytes, kMiB);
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

namespace {

// The mapping that a new block of `bytes` takes while it is made: its
// footprint, and the extra huge page that aligning a mapped block holds for
// a moment.
[[nodiscard]] std::uint64_t newMapping(std::uint64_t bytes, const PageLayout& layout) noexcept {
  const std::uint64_t alignment = isMappedBlock(bytes, layout) ? layout.hugePage : 0;
  return saturatingAdd(blockFootprint(bytes, layout), alignment);
}

// The stretch that a block of `bytes` keeps in a mapped span once it is
// made: its footprint, for the blocks large enough to be mapped on their own.
[[nodiscard]] std::uint64_t spanOf(std::uint64_t bytes, const PageLayout& layout) noexcept {
  return bytes >= kCheckedListBytes ? blockFootprint(bytes, layout) : 0;
}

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

}  // namespace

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
  const std::uint64_t mapping = newMapping(block, layout);
  return charge == Charge::mappedSpan ? mapping : saturatingAdd(old, mapping);
}

std::uint64_t constructionNeed(std::uint64_t count, std::uint64_t capacity,
                               std::uint64_t elementBytes, Growth growth, Charge charge,
                               const PageLayout& layout) noexcept {
  std::uint64_t need = 0;
  // With a mapped span: the stretch that the blocks so far take side by side.
  std::uint64_t stacked = spanOf(saturatingMultiply(capacity, elementBytes), layout);
  const std::uint64_t finalCapacity = forEachGrowth(
      count, capacity, elementBytes, growth, [&](std::uint64_t held, std::uint64_t block) {
        if (charge == Charge::mappedSpan) {
          need = std::max(need, saturatingAdd(stacked, newMapping(block, layout)));
          stacked = saturatingAdd(stacked, spanOf(block, layout));
        } else {
          need = std::max(need, growthNeed(held, block, charge, layout));
        }
      });
  const std::uint64_t block = saturatingMultiply(finalCapacity, elementBytes);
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
    if (saturated || block == kMax) {
      saturated = true;
      return;
    }
    const std::uint64_t old = held == 0 ? 0 : blockFootprint(held, layout);
    const std::uint64_t footprint = blockFootprint(block, layout);
    const bool mapped = isMappedBlock(block, layout);
    const std::uint64_t mapping = saturatingAdd(old, newMapping(block, layout));
    pastReservation = std::max(pastReservation, mapping - std::min(mapping, drawn));
    if (!mapped) {
      heap = std::max(heap, growthNeed(held, block, Charge::touchedPages, layout) +
                                (held < block ? layout.basePage : 0));
      return;
    }
    const std::uint64_t front = frontOfNewBlock(held, block, layout);
    // What is drawn at once can pass 64 bits before any one block does (a
    // list that grows by half from a block past 2^63 bytes): it saturates
    // the plan rather than wrap.
    drawn = saturatingAdd(drawn, front);
    if (drawn == kMax) {
      saturated = true;
      return;
    }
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
    const std::uint64_t last = saturatingMultiply(
        forEachGrowth(count, 0, elementBytes, growth, [](std::uint64_t, std::uint64_t) {}),
        elementBytes);
    if (isMappedBlock(last, layout)) {
      return reservedPlan(count, elementBytes, growth, layout);
    }
  }
  return ConstructionPlan{
      constructionNeed(count, capacity, elementBytes, growth, Charge::touchedPages, layout),
      constructionNeed(count, capacity, elementBytes, growth, Charge::addressSpace, layout), 0};
}

namespace {

// boundMargin() in units of `unit` bytes, a power of two that divides the
// base page and the margins' constants, for a construction that touches
// `touchedUnits` such units.
Margin marginInUnits(std::uint64_t unit, std::uint64_t touchedUnits, const PageLayout& layout,
                     std::uint64_t processors) noexcept {
  // A page of table entries maps basePage / 8 pages; the levels above and a
  // table that a block's edge straddles take a few more.
  constexpr std::uint64_t kTableSlack = 8;
  const std::uint64_t page = layout.basePage / unit;
  const std::uint64_t mappedByATable =
      std::max(saturatingMultiply(page, layout.basePage / 8), std::uint64_t{1});
  const std::uint64_t tables =
      saturatingMultiply(touchedUnits / mappedByATable + 1 + kTableSlack, page);
  const std::uint64_t batches =
      saturatingMultiply(saturatingMultiply(processors, kChargeBatchPages), page);
  return Margin{saturatingAdd(saturatingAdd(kProcessMarginBytes / unit, tables), batches),
                kAddressMarginBytes / unit};
}

// The need of a construction under a mapped span: its blocks side by side,
// and beside them the reservation while it lasts.
std::uint64_t spanNeed(const ConstructionPlan& plan, std::uint64_t count, std::uint64_t capacity,
                       std::uint64_t elementBytes, Growth growth,
                       const PageLayout& layout) noexcept {
  return saturatingAdd(plan.reservation, constructionNeed(count, capacity, elementBytes, growth,
                                                          Charge::mappedSpan, layout));
}

}  // namespace

Margin boundMargin(std::uint64_t touchedNeed, const PageLayout& layout,
                   std::uint64_t processors) noexcept {
  return marginInUnits(1, touchedNeed, layout, processors);
}

std::uint64_t statedNeedMiB(std::uint64_t count, std::uint64_t capacity, std::uint64_t elementBytes,
                            Growth growth, const PageLayout& layout, bool reserve,
                            std::uint64_t processors, Charge charge) noexcept {
  if (charge == Charge::mappedSpan) {
    // Only a 32-bit process has this room, and the other limits refuse a
    // list whose need here saturates first; so in bytes.
    const ConstructionPlan plan =
        planConstruction(count, capacity, elementBytes, growth, layout, reserve);
    return mibAbove(saturatingAdd(spanNeed(plan, count, capacity, elementBytes, growth, layout),
                                  boundMargin(plan.touched, layout, processors).address));
  }
  // The lowest set bit of each is the largest power of two that divides it
  // (zero is divided by anything). Every amount of the model is a sum of the
  // element size times a capacity, rounded to base or huge pages, huge pages
  // and the margins' constants; divided by the unit, each of them is the
  // same model's amount for the divided sizes, exactly.
  const auto lowestBit = [](std::uint64_t value) { return value & (~value + 1); };
  std::uint64_t unit = kMiB;
  for (const std::uint64_t divided :
       {layout.basePage, layout.hugePage, elementBytes, kProcessMarginBytes, kAddressMarginBytes}) {
    if (divided != 0) {
      unit = std::min(unit, lowestBit(divided));
    }
  }
  const PageLayout scaled{layout.basePage / unit, layout.hugePage / unit, layout.mapsLarge};
  const ConstructionPlan plan =
      planConstruction(count, capacity, elementBytes / unit, growth, scaled, reserve);
  const Margin margin = marginInUnits(unit, plan.touched, layout, processors);
  const std::uint64_t units = charge == Charge::touchedPages
                                  ? saturatingAdd(plan.touched, margin.touched)
                                  : saturatingAdd(plan.address, margin.address);
  return divideRoundingUp(units, kMiB / unit);
}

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

std::uint64_t Needs::under(Charge charge) const noexcept {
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
  add(limits.addressSpan, LimitSource::addressSpan);
  return rooms;
}

std::optional<Refusal> judge(const Needs& needs, const std::vector<Room>& rooms,
                             const Margin& margin) noexcept {
  std::optional<Refusal> refusal;
  std::uint64_t worst = 0;
  // The limits first; the address space, wherever it stands in `rooms`, only
  // where none of them refuses.
  for (const bool addressSpan : {false, true}) {
    for (const Room& room : rooms) {
      if ((room.source == LimitSource::addressSpan) != addressSpan) {
        continue;
      }
      const Charge charge = chargeOf(room.source);
      const std::uint64_t need = saturatingAdd(
          needs.under(charge), charge == Charge::touchedPages ? margin.touched : margin.address);
      if (need > room.bytes && (!refusal || need - room.bytes > worst)) {
        worst = need - room.bytes;
        refusal = Refusal{need, room, mibAbove(need)};
      }
    }
    if (refusal) {
      break;
    }
  }
  return refusal;
}

std::string describe(std::int64_t elements, const Refusal& refusal) {
  std::string text = "a list of " + std::to_string(elements) + " elements needs " +
                     std::to_string(refusal.needMiB) + " MiB while it is built; ";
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

const char* ListMemoryError::what() const noexcept {
  return "the list would pass the memory bound";
}

const char* UnreadableLimitError::what() const noexcept {
  return "a memory limit cannot be read";
}

std::string describe(std::int64_t elements, const platform::UnreadableLimit& limit) {
  return "cannot read the memory limit in " + limit.path + ": " +
         (limit.error != 0 ? std::strerror(limit.error) : "unexpected contents") + "; a list of " +
         std::to_string(elements) + " elements is not built without it";
}

namespace {

// The limits of this process, read from the system on first use and kept.
const platform::MemoryLimits& listLimits() {
  static const platform::MemoryLimits limits = platform::readMemoryLimits();
  return limits;
}

}  // namespace

const std::vector<Room>& listRooms() {
  static const std::vector<Room> rooms = roomsOf(listLimits());
  return rooms;
}

ConstructionPlan requireConstructionRoom(std::uint64_t count, std::uint64_t capacity,
                                         std::uint64_t elementBytes, Growth growth,
                                         const PageLayout& layout, bool reserve) {
  const std::uint64_t bytes = saturatingMultiply(count, elementBytes);
  if (bytes < kCheckedListBytes) {
    return ConstructionPlan{0, 0, 0};
  }
  // A limit that exists but cannot be read may be the one this list passes.
  if (const std::optional<platform::UnreadableLimit>& unreadable = listLimits().unreadable) {
    throw UnreadableLimitError(*unreadable);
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
  const std::uint64_t processors = platform::possibleProcessors();
  const std::optional<Refusal> refusal = judge(
      {plan.touched, plan.address, spanNeed(plan, count, capacity, elementBytes, growth, layout)},
      rooms, boundMargin(plan.touched, layout, processors));
  if (refusal) {
    // The need in MiB, exact where the one in bytes saturates.
    Refusal stated = *refusal;
    stated.needMiB = statedNeedMiB(count, capacity, elementBytes, growth, layout, reserve,
                                   processors, chargeOf(stated.room.source));
    throw ListMemoryError(stated);
  }
  return plan;
}

void requireGrowthRoom(std::uint64_t held, std::uint64_t block, const PageLayout& layout) {
  const auto need = [&](Charge charge) { return growthNeed(held, block, charge, layout); };
  const std::uint64_t touched = need(Charge::touchedPages);
  const std::optional<Refusal> refusal =
      judge({touched, need(Charge::addressSpace), need(Charge::mappedSpan)}, listRooms(),
            boundMargin(touched, layout, platform::possibleProcessors()));
  if (refusal) {
    throw ListMemoryError(*refusal);
  }
}

}  // namespace solver
