#pragma once
// veska's products over a flight line: every taken scan's points height-corrected,
// averaged and written with their statistics, centre detection and regression sums,
// scan by scan through the whole scanner file. The driver runs it over the run's
// files; the fuzz harness runs the same loop over its own.
#include <cstdint>

#include "app/progress.hpp"
#include "line/flight_line.hpp"
#include "products/point_output.hpp"
#include "products/regression.hpp"

namespace veska {

/// What the products carry from scan to scan: their state, the regression sums, the
/// count of output points and the scan batch they are made from.
struct ScanRun {
    Products products;
    Regression reg;
    ScanBatch batch;
    std::int32_t npts = 0;  ///< points that reached the output stage
};

/// The starting values of the statistics, the regression sums and the point count.
void begin_scan_run(ScanRun& st, const RunControl& rc);

/// Reads the line's scan records to the end of the data or of the time window and
/// writes each taken scan's points, in the order of their measurements, to `out`; a
/// trajectory gap's line follows the lines of the points before it. The progress
/// line (none when null) follows the scan records.
void scan_loop(FlightLine& line, ScanRun& st, const ProductFiles& out, LineReport& report,
               Progress* progress = nullptr);

}  // namespace veska
