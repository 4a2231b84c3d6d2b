/*
 * Opens a flight line from its control values, then streams its scanner file and turns each taken
 * scan into a batch of placed points. Everything shared lives in FlightLine: begin_scanner points
 * the georeferencing set-up at the reference data and tables inside it, and place_scan works
 * through that set-up. The order is open_line, read_reference, begin_scanner, then next_scan until
 * it returns end, with end_scan after each taken scan. place_again uses the same trajectory and
 * set-up to recompute one measurement with other misalignments.
 */
#include "line/flight_line.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/record_format.hpp"
#include "common/stop.hpp"

namespace veska {

namespace {

/// Stops the run before an input that cannot be read is opened, when the control
/// file came from another folder: the message the open would give, and where the
/// names are taken from.
void check_input_name(const std::string& name, const LineSource& source)
{
    // An absolute name means the same file from any folder, so the hint about folders would not
    // apply to it.
    if (source.control_folder.empty() || name.empty() || name[0] == '/') return;
    if (::access(name.c_str(), R_OK) == 0) return;
    // Saved at once, because building the message below may itself change errno.
    const int err = errno;
    stop("*** cannot open " + name + ": " + std::strerror(err) +
         " (names in the control input are relative to the working folder, not to the control file's folder " +
         source.control_folder + ")");
}

/// Why a scan gave no point: each of its measurements before a gap was dropped either
/// for its range or by the position window. Counted only for such scans, off the
/// measurement loop; the totals matter only when no scan gave a point.
void tally_empty_scan(LineTally& t, const ScanState& scan, std::int32_t examined)
{
    // With no point placed, a measurement before the gap that was not short in range must have
    // been outside the window. With 100 examined and 30 short, outside grows by 70.
    std::int64_t short_range = 0;
    for (std::int32_t k = 0; k < examined; ++k) short_range += scan.range[k] < min_range;
    t.short_range += short_range;
    t.outside += examined - short_range;
}

/// Places the measurements of the taken scan at hand, up to a trajectory gap, then
/// reduces them to the geoid.
void place_scan(FlightLine& line, ScanBatch& batch)
{
    const RunControl& rc = line.rc;
    const ScanState& scan = line.scan;
    Trajectory& traj = line.traj;
    const Misalignment mis = line.misalignment;
    const std::int32_t n = scan.hdr.meas_per_scan;
    const std::int32_t iscan = line.iscan, scan_no = scan.scan_no;
    batch.iscan = iscan;
    batch.scan_no = scan_no;
    batch.gps_sync_flags = scan.gps_sync_flags;
    batch.at_gap = false;
    // The caller may hand in the same batch for scan after scan, so an earlier gap must not
    // survive into this one.
    batch.gap = GapNote{};

    std::int32_t examined = n;  // measurements before a gap
    std::int32_t count = 0;
    AircraftState ac;
    const ScanClock clock = scan_clock(scan, rc);
    // Measurements are numbered from 1 but the scan's arrays start at 0, hence i - 1 below.
    for (std::int32_t i = 1; i <= n; ++i) {
        Measurement m;
        m.thr = measurement_time(clock, i);
        m.range = scan.range[i - 1];
        // Skipped before the lookup, so a short range can neither move the trajectory search nor
        // end the scan at a gap.
        if (m.range < min_range) continue;
        const Lookup look = locate_state(traj, m.thr, rc, mis, ac, batch.gap);
        if (look == Lookup::gap) {
            batch.at_gap = true;
            // The measurement at the gap is not counted: a gap met at i = 5 leaves 4 examined.
            // Points already placed stay in the batch.
            examined = i - 1;
            break;
        }
        if (look == Lookup::outside) continue;
        m.angle = scan.angle[i - 1];
        m.angle_key = scan.angle_key[i - 1];
        m.ampl = scan.ampl[i - 1];
        const GroundPoint g = place_point(line.setup, m, i, scan_no, iscan, ac);

        // Points are packed without holes, so count falls behind i. If measurement 2 of 3 is
        // dropped, point[1] carries i = 3.
        OutputPoint& p = batch.point[count];
        p.thr = m.thr;
        p.lat = g.lat;
        p.lon = g.lon;
        p.h = g.h;
        p.airh = ac.h;
        p.theta = g.theta;
        p.ampl = m.ampl;
        p.i = i;
        p.range = m.range;
        p.count = 1;
        batch.glat[count] = g.glat;
        batch.glon[count] = g.glon;
        batch.thr[count] = m.thr;
        // Taken here because a later lookup can move igps on; place_again needs the value that
        // belongs to this point.
        batch.igps[count] = traj.igps;
        ++count;
    }
    batch.count = count;
    // Points placed before a gap count too.
    line.tally.placed += count;
    if (count == 0) tally_empty_scan(line.tally, scan, examined);
    if (line.setup.geoid) {
        const GeoidGrid& grid = *line.setup.geoid;
        for (std::int32_t k = 0; k < count; ++k)
            batch.point[k].h = reduce_to_geoid(grid, batch.glat[k], batch.glon[k], batch.point[k].h, line.geoid_cell);
    }
}

}  // namespace

void derive_control(RunControl& rc)
{
    if (rc.iout_type > 3) stop("*** iout_type wrong, check input");
    rc.lreg = rc.icalib != 0;
    if (rc.icalib > 5) stop("*** icalib too large");
    // A negative order would leave the regression without parameters.
    if (rc.icalib < 0) stop("*** icalib negative, check input");
    // With icalib held to 0..5, nunk runs from 1 to 6.
    rc.nunk = rc.icalib + 1;
    rc.lpts = !is_no_file_mark(rc.outfile);
    // Must follow the setting of lreg above: without a point file the regression is off whatever
    // icalib says.
    if (!rc.lpts) rc.lreg = false;
    rc.lgeoid = !is_no_file_mark(rc.geoidfile);
    rc.isign = rc.iout_type <= 2 ? 1 : -1;
}

void open_line(FlightLine& line, const LineSource& source)
{
    RunControl& rc = line.rc;
    line.source = source;
    check_input_name(file_name(rc.scanfile), source);
    line.scanner.open(file_name(rc.scanfile));
    derive_control(rc);
    line.misalignment = misalignment_of(rc);
    check_input_name(file_name(rc.gpsfile), source);
    line.gps.open(file_name(rc.gpsfile));
}

void take_names_from(RunControl& rc, const std::string& folder)
{
    for (std::string* field : {&rc.scanfile, &rc.gpsfile, &rc.geoidfile}) {
        // The mark stands for no file; joined to a folder it would no longer be recognised as the
        // mark.
        if (is_no_file_mark(*field)) continue;
        const std::filesystem::path name = file_name(*field);
        // With folder "/data/a", "x.dat" becomes "/data/a/x.dat". Call this once per control
        // block: with a relative folder the result is still relative, and a second call would put
        // the folder in front again.
        if (name.is_absolute() || folder.empty()) continue;
        *field = (std::filesystem::path(folder) / name).string();
    }
}

void report_control(const RunControl& rc, LineReport& report)
{
    OutFile& listing = report.listing();
    Line(listing).slash().text(" === VESKA === output Q240 scanner surface points").end();
    // lpts is a derived value, so derive_control must have run before this echo.
    if (!rc.lpts) FreeLine(listing).item("*** only vertical output").end();
    if (rc.nthin > 1) FreeLine(listing).item("- Thinned output, every:").item(rc.nthin).item(" scan").end();
    Line(listing)
        .text(" Offset/misalignment parameters used: ")
        .F(rc.offx, 6, 2).F(rc.offy, 6, 2).F(rc.offz, 6, 2)
        .F(rc.dpitch, 6, 2).F(rc.droll, 6, 2).F(rc.dhead, 6, 2)
        .slash()
        .text(" Polynomial coefficients used: ")
        .F(rc.poly1, 9, 4).F(rc.poly2, 9, 4).F(rc.poly3, 9, 4).F(rc.poly4, 9, 4)
        .end();
}

void read_reference(FlightLine& line, LineReport& report)
{
    if (!is_no_file_mark(line.rc.geoidfile)) check_input_name(file_name(line.rc.geoidfile), line.source);
    line.has_geoid = readgeoid(line.rc, line.geoid, report.listing());
    readgps(line.gps, line.rc, line.traj, report.listing());
    line.gps.close();
}

void begin_scanner(FlightLine& line, LineReport& report, OutFile* test_out)
{
    const RunControl& rc = line.rc;
    OutFile& listing = report.listing();
    FreeLine(listing).end();
    FreeLine(listing).item("Reading scanner data from: ").item(rc.scanfile).end();
    reset_extremes(line.traj);
    line.traj.igps = 0;
    line.traj.usable = -1;
    line.traj.gap_reported = true;
    line.iscan = 1;
    line.tally = LineTally{};
    line.geoid_cell = GeoidCell{};
    line.scan = ScanState{};  // the scan records' counts and references from zero
    // Reading the header also moves the stream past it, so it must come before the first
    // read_scan.
    const ScannerHeader hdr = readhdr(line.scanner, listing);
    begin_scans(line.scan, hdr, rc, listing);

    line.setup.rc = &line.rc;
    line.setup.cal = &line.scan.hdr.cal;
    line.setup.geoid = line.has_geoid ? &line.geoid : nullptr;
    line.setup.test_out = test_out;
    // Built after begin_scans, since the scan state was cleared above. emplace replaces any table
    // of an earlier pass, so the set-up's pointer is taken again next.
    line.deflection.emplace(line.scan.angle_modulus);
    line.setup.deflection = &*line.deflection;
    // The calibration's parts are kept only when the calibration is applied.
    line.calibration.reset();
    // Cleared together with the table, so the set-up never points to one that has been destroyed.
    line.setup.calibration = nullptr;
    if (rc.lgeoref && rc.lrcal) line.setup.calibration = &line.calibration.emplace(line.scan.hdr.cal, line.scan.hdr.range_unit);
}

void open_whole_line(FlightLine& line, FreeReader& control, LineReport& report, const LineSource& source)
{
    line.rc = read_control(control);
    open_line(line, source);
    report_control(line.rc, report);
    read_reference(line, report);
    begin_scanner(line, report);
}

ScanStep next_scan(FlightLine& line, ScanBatch& batch, LineReport& report)
{
    OutFile& listing = report.listing();
    if (!read_scan(line.scan, line.scanner, listing)) return ScanStep::end;
    // Counts records that are then passed over, and also the one whose time ends the pass.
    ++line.tally.records;
    const ScanVerdict verdict = time_scan(line.scan, line.iscan, line.rc, listing);
    if (verdict == ScanVerdict::end) return ScanStep::end;
    // Passed scans advance the counter too, so the thinning selects by position among the records
    // handled, not among those taken. The batch is left untouched.
    if (verdict != ScanVerdict::take || !scan_selected(line.iscan, line.rc.nthin)) {
        ++line.iscan;
        return ScanStep::passed;
    }
    ++line.tally.taken;
    place_scan(line, batch);
    return ScanStep::taken;
}

void end_scan(FlightLine& line, const ScanBatch& batch, LineReport& report)
{
    if (batch.at_gap) {
        report_gap(batch.gap, report.listing());
        // Such a scan was already counted as taken, so gap_scans is a part of taken, not an
        // addition to it.
        ++line.tally.gap_scans;
        return;  // the next record is handled under the same number
    }
    ++line.iscan;
}

bool place_again(FlightLine& line, const Remeasure& r, const Misalignment& mis, OutputPoint& p)
{
    // Overwrites the search position shared with the scanner pass and does not restore it, so a
    // next_scan afterwards would start its lookup from here.
    line.traj.igps = r.igps;
    AircraftState ac;
    GapNote note;
    // On failure p keeps its old contents entirely.
    if (locate_state(line.traj, r.thr, line.rc, mis, ac, note) != Lookup::state) return false;
    Measurement m;
    m.thr = r.thr;
    m.range = r.range;
    m.angle = r.angle;
    m.angle_key = r.angle_key;
    // Placed again without a calibration test line: the scan's handling number plays no part.
    GeorefSetup setup = line.setup;
    // Changed in a copy, so the line's own set-up keeps its test file.
    setup.test_out = nullptr;
    const GroundPoint g = place_point(setup, m, r.i, r.scan_no, 0, ac);
    // ampl is the one field of p not set by the steps below, as Remeasure does not carry it; the
    // caller's value stays.
    p.thr = r.thr;
    p.lat = g.lat;
    p.lon = g.lon;
    p.h = setup.geoid ? reduce_to_geoid(*setup.geoid, g.glat, g.glon, g.h) : g.h;
    p.airh = ac.h;
    p.theta = g.theta;
    p.i = r.i;
    p.range = r.range;
    p.count = 1;
    return true;
}

}  // namespace veska
