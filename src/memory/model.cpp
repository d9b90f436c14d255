#include "memory/model.hpp"

#include <algorithm>

#include "support/checked_math.hpp"
#include "support/mebibytes.hpp"

namespace solver {

namespace {

// `bytes` rounded up to a multiple of `unit`, a power of two.
[[nodiscard]] Bytes roundUp(Bytes bytes, std::uint64_t unit) noexcept {
  const Bytes rest = bytes & Bytes{unit - 1};
  return rest == 0 ? bytes : bytes + (unit - rest);
}

// The size of the pages that a block of `bytes` lies on.
[[nodiscard]] std::uint64_t pageOf(Bytes bytes, const PageLayout& layout) noexcept {
  return isMappedBlock(bytes, layout) ? layout.hugePage : layout.basePage;
}

}  // namespace

bool isMappedBlock(Bytes bytes, const PageLayout& layout) noexcept {
  return layout.mapsLarge && bytes >= layout.hugePage;
}

Bytes blockFootprint(Bytes bytes, const PageLayout& layout) noexcept {
  return roundUp(bytes, pageOf(bytes, layout));
}

namespace {

// The mapping that a new block of `bytes` takes while it is made: its
// footprint, and the extra huge page that aligning a mapped block holds for
// a moment.
[[nodiscard]] Bytes newMapping(Bytes bytes, const PageLayout& layout) noexcept {
  const std::uint64_t alignment = isMappedBlock(bytes, layout) ? layout.hugePage : 0;
  return blockFootprint(bytes, layout) + alignment;
}

// The stretch that a block of `bytes` keeps in a mapped span once it is
// made: its footprint, for the blocks large enough to be mapped on their own.
[[nodiscard]] Bytes spanOf(Bytes bytes, const PageLayout& layout) noexcept {
  return isCheckedSize(bytes) ? blockFootprint(bytes, layout) : Bytes{0};
}

// Calls visit(held, block) for each growth of a list of `capacity` elements
// of `elementBytes` by `growth` until it holds `count`, in bytes; returns
// the capacity it ends with.
template <class Visit>
std::uint64_t forEachGrowth(std::uint64_t count, std::uint64_t capacity, std::uint64_t elementBytes,
                            Growth growth, Visit visit) {
  while (capacity < count) {
    const std::uint64_t next = nextCapacity(capacity, growth);
    visit(Bytes{capacity} * elementBytes, Bytes{next} * elementBytes);
    capacity = next;
  }
  return capacity;
}

// The pages that `count` elements of `elementBytes` touch in a block of
// `block` bytes: their bytes rounded up to the block's pages.
[[nodiscard]] Bytes finishedPages(std::uint64_t count, std::uint64_t elementBytes, Bytes block,
                                  const PageLayout& layout) noexcept {
  return roundUp(Bytes{count} * elementBytes, pageOf(block, layout));
}

}  // namespace

std::uint64_t nextCapacity(std::uint64_t capacity, Growth growth) noexcept {
  // floor(capacity * per1024 / 1024), exact in 128 bits.
  const Bytes step = Bytes{capacity} * growth.per1024 / 1024;
  const Bytes next = Bytes{capacity} + std::max(step, Bytes{1});
  return next > support::kSaturated ? support::kSaturated : static_cast<std::uint64_t>(next);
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

Bytes growthNeed(Bytes held, Bytes block, Charge charge, const PageLayout& layout) noexcept {
  const Bytes old = blockFootprint(held, layout);
  if (charge == Charge::touchedPages) {
    return old + frontOfNewBlock(held, block, layout);
  }
  const Bytes mapping = newMapping(block, layout);
  return charge == Charge::mappedSpan ? mapping : old + mapping;
}

Bytes constructionNeed(std::uint64_t count, std::uint64_t capacity, std::uint64_t elementBytes,
                       Growth growth, Charge charge, const PageLayout& layout,
                       std::uint64_t answerBuffer) noexcept {
  Bytes need = 0;
  // With a mapped span: the stretch that the blocks so far take side by side.
  Bytes stacked = spanOf(Bytes{capacity} * elementBytes, layout);
  const std::uint64_t finalCapacity =
      forEachGrowth(count, capacity, elementBytes, growth, [&](Bytes held, Bytes block) {
        if (charge == Charge::mappedSpan) {
          need = std::max(need, stacked + newMapping(block, layout));
          stacked += spanOf(block, layout);
        } else {
          need = std::max(need, growthNeed(held, block, charge, layout));
        }
      });
  const Bytes block = Bytes{finalCapacity} * elementBytes;
  // The answer's buffers are taken only once the list is finished: the
  // pipe's is the kernel's, which takes no addresses of the process, and
  // the text spliced into it is one small mapping, which the address-space
  // margin holds with the process's others.
  const Bytes finished =
      charge == Charge::touchedPages
          ? finishedPages(count, elementBytes, block, layout) + Bytes{answerBuffer}
          : blockFootprint(block, layout);
  return std::max(need, finished);
}

Bytes finishedListBytes(std::uint64_t count, std::uint64_t capacity, std::uint64_t elementBytes,
                        Growth growth, const PageLayout& layout) noexcept {
  const std::uint64_t finalCapacity =
      forEachGrowth(count, capacity, elementBytes, growth, [](Bytes, Bytes) {});
  return finishedPages(count, elementBytes, Bytes{finalCapacity} * elementBytes, layout);
}

Bytes frontOfNewBlock(Bytes held, Bytes block, const PageLayout& layout) noexcept {
  // The container writes the appended element at byte `held` of the new
  // block.
  return std::min(roundUp(std::min(held + 1, block), pageOf(block, layout)),
                  blockFootprint(block, layout));
}

ConstructionPlan planConstruction(std::uint64_t count, std::uint64_t capacity,
                                  std::uint64_t elementBytes, Growth growth,
                                  const PageLayout& layout, std::uint64_t answerBuffer) noexcept {
  return ConstructionPlan{
      constructionNeed(count, capacity, elementBytes, growth, Charge::touchedPages, layout,
                       answerBuffer),
      constructionNeed(count, capacity, elementBytes, growth, Charge::addressSpace, layout)};
}

Margin boundMargin(Bytes touchedNeed, const PageLayout& layout, std::uint64_t processors) noexcept {
  // A page of table entries maps basePage / 8 pages; the levels above and a
  // table that a block's edge straddles take a few more.
  constexpr std::uint64_t kTableSlack = 8;
  const Bytes mappedByATable = std::max(Bytes{layout.basePage} * (layout.basePage / 8), Bytes{1});
  const Bytes tables = (touchedNeed / mappedByATable + 1 + kTableSlack) * layout.basePage;
  const Bytes batches = Bytes{processors} * kChargeBatchPages * layout.basePage;
  return Margin{kProcessMarginBytes + tables + batches, kAddressMarginBytes};
}

}  // namespace solver
