#ifndef SOLVER_NUMERIC_MISC_DETAIL_HPP
#define SOLVER_NUMERIC_MISC_DETAIL_HPP

#include "numeric/misc.hpp"

/// findMod and cordist in each of their two working formats, whichever of
/// them the build uses, so that tests can compare the two. Internal to the
/// numeric helpers: not installed.
namespace numeric::detail {

/// findMod computed in the software extended format; the same values on
/// every target.
[[nodiscard]] long double findModSoftware(double a, double b) noexcept;

/// cordist computed in the software extended format; the same values on
/// every target.
[[nodiscard]] long double cordistSoftware(Point p1, Point p2) noexcept;

/// findMod computed in the compiler's long double where that is the 80-bit
/// format (kLongDoubleIsExtended), under x87's initial control word (64-bit
/// precision, round to nearest) whatever the caller's is, which it gets
/// back; its runs of steps read and write long double's bits as that
/// format's. Elsewhere findModSoftware.
[[nodiscard]] long double findModNative(double a, double b) noexcept;

/// cordist computed in the compiler's long double: the extended values only
/// where that is the 80-bit format (kLongDoubleIsExtended), under x87's
/// initial control word as findModNative.
[[nodiscard]] long double cordistNative(Point p1, Point p2) noexcept;

}  // namespace numeric::detail

#endif  // SOLVER_NUMERIC_MISC_DETAIL_HPP
