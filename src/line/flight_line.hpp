#pragma once
// One flight line as a library: opened from its control input with every check and
// stop of a run in a run's order, its reference data read, then its scanner file
// streamed scan by scan, each taken scan handed back as one batch of placed surface
// points. What becomes of the points (the point and centre files, the statistics, the
// regression) is the caller's; veska's products are one such caller.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/byte_stream.hpp"
#include "common/free_reader.hpp"
#include "common/output_point.hpp"
#include "common/run_control.hpp"
#include "formats/control_file.hpp"
#include "georef/calibration_table.hpp"
#include "georef/georeference.hpp"
#include "line/line_report.hpp"
#include "reference/geoid_grid.hpp"
#include "reference/trajectory.hpp"
#include "scanner/scan_records.hpp"
#include "scanner/scanner_header.hpp"

namespace veska {

/// Metres: a measurement with a shorter range is dropped before the trajectory is
/// consulted, as such a range is no return from the ground.
constexpr double min_range = 1.5;

/// What became of the scan records and measurements of a pass over the scanner file.
struct LineTally {
    std::int64_t records = 0;      ///< complete scan records read
    std::int64_t taken = 0;        ///< scans in the time window and selected by the thinning
    std::int64_t short_range = 0;  ///< measurements of scans without points dropped for a range below min_range
    std::int64_t outside = 0;      ///< measurements of scans without points dropped by the position window
    std::int64_t gap_scans = 0;    ///< scans abandoned at a trajectory gap
    std::int64_t placed = 0;       ///< surface points placed
};

/// The surface points of one taken scan, in the order of their measurements, up to a
/// trajectory gap: placed by the aircraft state at their time and reduced to the
/// geoid when the line has a grid; the across-scan height correction is not applied.
/// The points of a scan are placed in steps over the whole scan: short loops of
/// independent points keep each measurement's long chain of interpolation, rotation,
/// divisions and table lookups from stalling the next.
struct ScanBatch {
    std::int32_t count = 0;
    OutputPoint point[iscandim];   ///< with count 1; point k of measurement point[k].i
    double thr[iscandim];          ///< the measurement's own time (averaging replaces the point's)
    std::int32_t igps[iscandim];   ///< the trajectory point closing the interval of its state
    double glat[iscandim], glon[iscandim];  ///< where its geoid height is taken
    std::int32_t iscan = 0;        ///< the scan counter the scan is handled under
    std::int32_t scan_no = 0;
    std::int32_t gps_sync_flags = 0;
    bool at_gap = false;           ///< the scan was abandoned at a trajectory gap after its points
    GapNote gap;                   ///< the gap's listing line
};

/// Where a line's inputs are named from, for the message when one cannot be opened.
struct LineSource {
    /// The folder of the control file when it was given from another folder: names in
    /// the control input stay relative to the working folder, which a user may not
    /// expect. Empty otherwise.
    std::string control_folder;
};

/// One flight line and all it holds from its opening to its last scan. A line is
/// large (the scan tables, the trajectory) and is never moved once opened: its
/// georeferencing set-up points into it.
struct FlightLine {
    RunControl rc;
    LineSource source;
    /// The misalignments the points are placed with: line 12 of the control input
    /// when opened, a trial set for a calibration.
    Misalignment misalignment;
    ByteReader scanner;  ///< scanfile, a plain byte stream
    FreeReader gps;      ///< gpsfile, read as text; closed once the trajectory is read
    GeoidGrid geoid;
    bool has_geoid = false;
    Trajectory traj;
    ScanState scan;
    std::optional<DeflectionTable> deflection;
    std::optional<CalibrationTable> calibration;  ///< only when the calibration is applied
    GeorefSetup setup;
    GeoidCell geoid_cell;  ///< the geoid grid cell of the last point reduced
    std::int32_t iscan = 1;  ///< the scan counter; a scan abandoned at a gap keeps its number for the next record
    LineTally tally;
};

/// Checks iout_type and icalib and sets the derived values (lreg, nunk, lpts, lgeoid,
/// isign). Stops the run on a value it cannot take.
void derive_control(RunControl& rc);

/// Opens the scanner file, checks the control values and sets the derived values,
/// then opens the trajectory file: the order of a run, which opens the scanner file
/// before any check and creates no output before the trajectory file is open.
void open_line(FlightLine& line, const LineSource& source = {});

/// Turns the relative input names of the control block (scanner, trajectory and
/// geoid files) into the names seen from `folder`.
void take_names_from(RunControl& rc, const std::string& folder);

/// Prints the banner and the parameter echo.
void report_control(const RunControl& rc, LineReport& report);

/// Reads the geoid grid (when the line names one) and the trajectory, with their
/// listing lines; closes the trajectory file.
void read_reference(FlightLine& line, LineReport& report);

/// Starts a pass over the scanner file from its current place (its start): the
/// listing's "Reading scanner data from:" lines, the header read and checked, the
/// scan timing begun, the trajectory search, the scan counter and the tally from
/// their starting values, the georeferencing set up. `test_out` is the calibration
/// test file (none when null).
void begin_scanner(FlightLine& line, LineReport& report, OutFile* test_out = nullptr);

/// The whole opening of a line for a caller with no outputs of its own: open_line,
/// report_control, read_reference and begin_scanner.
void open_whole_line(FlightLine& line, FreeReader& control, LineReport& report, const LineSource& source = {});

/// What the next scan record was.
enum class ScanStep {
    end,     ///< the end of the data or of the time window: no scan is handed out
    passed,  ///< before the time window or thinned out: no points
    taken,   ///< its points are in the batch; end_scan closes it
};

/// Reads the next scan record and times it. A taken scan's points are placed into
/// `batch`; the caller uses them, then calls end_scan.
ScanStep next_scan(FlightLine& line, ScanBatch& batch, LineReport& report);

/// Closes a taken scan: reports its trajectory gap, after whatever the caller wrote
/// of its points, and moves the scan counter on unless the scan was abandoned at a
/// gap (the next record is then handled under the same number).
void end_scan(FlightLine& line, const ScanBatch& batch, LineReport& report);

/// Places one measurement again, with other misalignments: the trajectory lookup
/// started in the interval `igps` found when the point was first placed (so points can
/// be placed in any order), the georeferencing and the geoid reduction. False when
/// the state is no longer found (a gap or outside the position window).
struct Remeasure {
    double thr = 0, range = 0, angle = 0;
    std::int32_t angle_key = -1;
    std::int32_t i = 0, scan_no = 0, igps = 0;
};
bool place_again(FlightLine& line, const Remeasure& m, const Misalignment& mis, OutputPoint& p);

}  // namespace veska
