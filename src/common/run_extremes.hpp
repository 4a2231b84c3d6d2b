#pragma once
// The starting values of the run's minima and maxima.

namespace veska {

/// A run's minimum starts at 9999 and its maximum at -9999: the run report prints a
/// statistic that no value reached as "9999.00 -9999.00".
constexpr double no_min_yet = 9999;
constexpr double no_max_yet = -9999;

}  // namespace veska
