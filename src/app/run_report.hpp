#pragma once
// The end-of-run report on the listing.
#include <cstdint>

#include "common/out_file.hpp"
#include "common/run_control.hpp"
#include "products/point_output.hpp"
#include "reference/trajectory.hpp"

namespace veska {

/// The driver's counters at the end of the scan loop.
struct RunTotals {
    std::int32_t iscan = 1;  ///< scan counter when the loop ended
    std::int32_t npts = 0;   ///< points that reached the output stage
};

/// Writes the report: scan and point counts, the range, elevation, height, correction
/// and lat/lon extremes, and the names of the point and centre files.
void write_run_report(const RunControl& rc, const RunTotals& totals, const Trajectory& traj, const Products& pr,
                      OutFile& listing);

}  // namespace veska
