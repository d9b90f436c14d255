#ifndef SOLVER_TESTS_STATED_NEED_HPP
#define SOLVER_TESTS_STATED_NEED_HPP

#include <cstdint>
#include <optional>

#include "admission/admit.hpp"
#include "memory/model.hpp"
#include "memory/rooms.hpp"

namespace testing_support {

// The MiB that a refusal of a list of `count` elements by a room of
// `charge` states: the admission's need and margin for the request, judged
// against an empty room of that charge, so that the figure is the refusal's
// own.
inline std::uint64_t statedNeedMiB(std::uint64_t count, std::uint64_t capacity,
                                   std::uint64_t elementBytes, solver::Growth growth,
                                   const solver::PageLayout& layout, std::uint64_t processors,
                                   solver::Charge charge, std::uint64_t answerBuffer = 0) {
  const solver::ListNeed need = solver::needOf(
      solver::ListRequest{count, capacity, elementBytes, growth, layout, answerBuffer, true},
      processors);
  const solver::LimitSource source =
      charge == solver::Charge::touchedPages   ? solver::LimitSource::cgroup
      : charge == solver::Charge::addressSpace ? solver::LimitSource::addressSpace
                                               : solver::LimitSource::addressSpan;
  const std::optional<solver::Refusal> refusal =
      solver::judge(need.needs, {solver::Room{source, 0, 0, {}}}, need.margin);
  return refusal ? refusal->needMiB : 0;
}

}  // namespace testing_support

#endif  // SOLVER_TESTS_STATED_NEED_HPP
