#include "memory/model.hpp"

#include <algorithm>
#include <limits>

#include "support/checked_math.hpp"

namespace solver {

namespace {

constexpr std::uint64_t kMax = support::kSaturated;
constexpr std::uint64_t kMiB = std::uint64_t{1024} * 1024;

using support::divideRoundingUp;
using support::saturatingAdd;
using support::saturatingMultiply;

// `bytes` rounded up to a multiple of `unit`, saturated.
[[nodiscard]] std::uint64_t roundUp(std::uint64_t bytes, std::uint64_t unit) noexcept {
  return support::roundUpTo(bytes, unit);
}

// The size of the pages that a block of `bytes` lies on.
[[nodiscard]] std::uint64_t pageOf(std::uint64_t bytes, const PageLayout& layout) noexcept {
  return isMappedBlock(bytes, layout) ? layout.hugePage : layout.basePage;
}

// MiB, rounded up and down.
[[nodiscard]] std::uint64_t mibAbove(std::uint64_t bytes) noexcept {
  return divideRoundingUp(bytes, kMiB);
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
    return saturatingAdd(old, frontOfNewBlock(held, block, layout));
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
  // The container writes the appended element at byte `held` of the new
  // block; held < UINT64_MAX whenever a block follows it, so held + 1 is
  // exact, and the saturated case rounds to the footprint anyway.
  const std::uint64_t touched = held == kMax ? block : std::min(held + 1, block);
  return std::min(roundUp(touched, pageOf(block, layout)), blockFootprint(block, layout));
}

ConstructionPlan planConstruction(std::uint64_t count, std::uint64_t capacity,
                                  std::uint64_t elementBytes, Growth growth,
                                  const PageLayout& layout) noexcept {
  return ConstructionPlan{
      constructionNeed(count, capacity, elementBytes, growth, Charge::touchedPages, layout),
      constructionNeed(count, capacity, elementBytes, growth, Charge::addressSpace, layout)};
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

}  // namespace

Margin boundMargin(std::uint64_t touchedNeed, const PageLayout& layout,
                   std::uint64_t processors) noexcept {
  return marginInUnits(1, touchedNeed, layout, processors);
}

std::uint64_t statedNeedMiB(std::uint64_t count, std::uint64_t capacity, std::uint64_t elementBytes,
                            Growth growth, const PageLayout& layout, std::uint64_t processors,
                            Charge charge) noexcept {
  if (charge == Charge::mappedSpan) {
    // Only a 32-bit process has this room, and the other limits refuse a
    // list whose need here saturates first; so in bytes.
    const ConstructionPlan plan = planConstruction(count, capacity, elementBytes, growth, layout);
    return mibAbove(saturatingAdd(
        constructionNeed(count, capacity, elementBytes, growth, Charge::mappedSpan, layout),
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
      planConstruction(count, capacity, elementBytes / unit, growth, scaled);
  const Margin margin = marginInUnits(unit, plan.touched, layout, processors);
  const std::uint64_t units = charge == Charge::touchedPages
                                  ? saturatingAdd(plan.touched, margin.touched)
                                  : saturatingAdd(plan.address, margin.address);
  return divideRoundingUp(units, kMiB / unit);
}

}  // namespace solver
