#pragma once
// The scan loop: every scan record read and timed, the taken scans' measurements
// turned into surface points and written, and the counters of the run. The driver
// runs it over the run's files; the fuzz harness runs the same loop over its own.
#include <cstdint>

#include "app/progress.hpp"
#include "common/byte_stream.hpp"
#include "common/out_file.hpp"
#include "common/run_control.hpp"
#include "products/point_output.hpp"
#include "products/regression.hpp"
#include "reference/geoid_grid.hpp"
#include "reference/trajectory.hpp"
#include "scanner/scan_records.hpp"

namespace veska {

/// Metres: a measurement with a shorter range is dropped before the trajectory is
/// consulted, as such a range is no return from the ground.
constexpr double min_range = 1.5;

/// The surface points of a scan, computed in steps over the whole scan before any
/// is output: placed by the aircraft state, reduced to the geoid and corrected, then
/// written. Short loops of independent points keep each measurement's long chain of
/// interpolation, rotation, divisions and table lookups from stalling the next.
struct ScanPoints {
    std::int32_t count = 0;
    OutputPoint point[iscandim];
    double glat[iscandim], glon[iscandim];  ///< where the geoid height is taken
    double thr[iscandim];    ///< the measurement's own time (an averaged point holds the block's)
};

/// What became of the scan records and measurements, for the warnings of a run that
/// output no point.
struct RunTally {
    std::int64_t records = 0;      ///< complete scan records read
    std::int64_t taken = 0;        ///< scans in the time window and selected by the thinning
    std::int64_t short_range = 0;  ///< measurements of scans without points dropped for a range below min_range
    std::int64_t outside = 0;      ///< measurements of scans without points dropped by the position window
    std::int64_t gap_scans = 0;    ///< scans abandoned at a trajectory gap
    std::int64_t placed = 0;       ///< surface points computed
};

/// What the scan loop carries from scan to scan: the scan tables and timing, the
/// products' state, the regression sums and the run counters.
struct ScanRun {
    ScanState scan;
    Products products;
    Regression reg;
    ScanPoints points;
    GeoidCell geoid_cell;  ///< the geoid grid cell of the last point reduced
    std::int32_t iscan = 1;  ///< the scan counter; a scan abandoned at a gap keeps its number for the next record
    std::int32_t npts = 0;   ///< points that reached the output stage
    RunTally tally;
};

/// What the scan loop reads and where it writes: the run's switches, the scanner
/// file after its header, the trajectory (searched onward, its elevation extremes
/// kept), the geoid grid (null when absent), the outputs and the progress line (none
/// when null).
struct ScanLoopFiles {
    const RunControl* rc = nullptr;
    ByteReader* scanner = nullptr;
    Trajectory* traj = nullptr;
    const GeoidGrid* geoid = nullptr;
    ProductFiles out;
    OutFile* test_out = nullptr;  ///< the calibration test file
    Progress* progress = nullptr;
};

/// The starting values of the statistics, the regression sums and the counters,
/// before the scanner header is read.
void begin_scan_run(ScanRun& st, const RunControl& rc);

/// Reads the scan records to the end of the data or of the time window. Each taken
/// scan's points are placed, then reduced to the geoid and corrected, then written,
/// in the order of their measurements; a trajectory gap abandons the rest of the
/// scan, and its line follows the lines of the points before it.
void scan_loop(ScanRun& st, const ScanLoopFiles& with);

}  // namespace veska
