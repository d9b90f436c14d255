/*
 * Turns one growth into a need for each kind of charge and judges these against the grant's stored
 * rooms.
 */
#include "memory/grant.hpp"

namespace solver {

std::optional<Refusal> refuseGrowth(const Grant& grant, std::uint64_t held, std::uint64_t block) {
  if (grant.rooms.empty()) {
    return std::nullopt;
  }
  const auto need = [&](Charge charge) { return growthNeed(held, block, charge, grant.layout); };
  // Computed once for two uses: it is the first need judged, and the margin is derived from it
  // alone.
  const Bytes touched = need(Charge::touchedPages);
  return judge({touched, need(Charge::addressSpace), need(Charge::mappedSpan)}, grant.rooms,
               boundMargin(touched, grant.layout, grant.processors));
}

}  // namespace solver
