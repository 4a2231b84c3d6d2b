#include "flight_line.hpp"

#include "app/control_input.hpp"
#include "app/scan_loop.hpp"
#include "common/byte_stream.hpp"
#include "common/free_reader.hpp"
#include "common/stop.hpp"
#include "products/point_output.hpp"
#include "scanner/scan_records.hpp"

namespace veska::boresight {

namespace {

/// A name field with a relative file name turned into the name seen from `folder`;
/// the no-file mark and absolute names stay as they are.
std::string in_folder(const std::string& field, const std::filesystem::path& folder)
{
    if (is_no_file_mark(field)) return field;
    const std::filesystem::path name = file_name(field);
    if (name.is_absolute() || folder.empty()) return field;
    return (folder / name).string();
}

/// The trajectory lookup as at the start of a run: no interval found yet.
void restart_lookup(Trajectory& traj)
{
    traj.igps = 0;
    traj.usable = -1;
    traj.gap_reported = true;
    reset_extremes(traj);
}

/// The ground point of a measurement with the aircraft state at its time, reduced to
/// the geoid when the line has a grid; before the height correction.
Ground ground_of(const FlightLine& line, const Shot& s, const AircraftState& ac)
{
    Measurement m;
    m.thr = s.thr;
    m.range = s.range;
    m.angle = s.angle;
    m.angle_key = s.angle_key;
    // Without a calibration test file the scan's handling number plays no part.
    const GroundPoint g = place_point(line.setup, m, s.i, s.scan_no, 0, ac);
    const double h = line.setup.geoid ? reduce_to_geoid(*line.setup.geoid, g.glat, g.glon, g.h) : g.h;
    return {g.lat, g.lon, h};
}

/// The measurements of one taken scan, in the order of a run, up to a trajectory gap.
/// Returns false when the scan was left at a gap.
bool place_scan(FlightLine& line, const ScanState& scan, std::int32_t iscan, Products& pr, OutFile& quiet,
                const std::function<void(const Shot&, const Ground&)>& visit)
{
    const RunControl& rc = line.rc;
    const std::int32_t n = scan.hdr.meas_per_scan;
    for (std::int32_t i = 1; i <= n; ++i) {
        Shot s;
        s.thr = time_measurement(scan, i, rc);
        s.range = scan.range[i - 1];
        if (s.range < min_range) continue;
        AircraftState ac;
        GapNote gap;
        const Lookup look = locate_state(line.traj, s.thr, rc, ac, gap);
        if (look == Lookup::gap) return false;
        if (look == Lookup::outside) continue;
        s.igps = line.traj.igps;
        s.angle = scan.angle[i - 1];
        s.angle_key = scan.angle_key[i - 1];
        s.i = i;
        s.scan_no = scan.scan_no;
        Ground g = ground_of(line, s, ac);
        OutputPoint p;
        p.h = g.h;
        correct_height(pr, i, n, p, rc, iscan, quiet);
        s.pcorr = pr.pcorr;
        g.h = p.h;
        visit(s, g);
    }
    return true;
}

}  // namespace

void load_line(FlightLine& line, OutFile& quiet)
{
    FreeReader control;
    control.open(line.control);
    RunControl& rc = line.rc;
    rc = read_control(control);
    control.close();

    const std::filesystem::path folder = std::filesystem::path(line.control).parent_path();
    rc.scanfile = in_folder(rc.scanfile, folder);
    rc.gpsfile = in_folder(rc.gpsfile, folder);
    rc.geoidfile = in_folder(rc.geoidfile, folder);
    {
        // A run opens the scanner file before it checks the control values.
        ByteReader scanner;
        scanner.open(file_name(rc.scanfile));
    }
    derive_control(rc);
    if (!rc.lgeoref) stop("line 10 asks for the simplified mode (lgeoref F); a calibration needs full georeferencing");
    FreeReader gps;
    gps.open(file_name(rc.gpsfile));
    line.has_geoid = readgeoid(rc, line.geoid, quiet);
    readgps(gps, rc, line.traj, quiet);
    line.given = {rc.dpitch, rc.droll, rc.dhead};
}

void scan_line(FlightLine& line, OutFile& quiet, const std::function<void(const Shot&, const Ground&)>& visit)
{
    RunControl& rc = line.rc;
    set_angles(line, line.given);
    ByteReader scanner;
    scanner.open(file_name(rc.scanfile));
    auto scan = std::make_unique<ScanState>();
    line.hdr = readhdr(scanner, quiet);
    begin_scans(*scan, line.hdr, rc, quiet);
    if (!line.deflection) line.deflection = std::make_unique<DeflectionTable>(scan->angle_modulus);
    line.setup.rc = &rc;
    line.setup.cal = &line.hdr.cal;
    line.setup.geoid = line.has_geoid ? &line.geoid : nullptr;
    line.setup.test_out = nullptr;
    line.setup.deflection = line.deflection.get();
    restart_lookup(line.traj);
    Products pr;
    begin_points(pr);

    line.records = 0;
    line.cut_record_bytes = 0;
    std::int32_t iscan = 1;
    for (;;) {
        if (!read_scan(*scan, scanner, quiet)) {
            line.cut_record_bytes = scan->cut_record_bytes;
            return;
        }
        ++line.records;
        const ScanVerdict verdict = time_scan(*scan, iscan, rc, quiet);
        if (verdict == ScanVerdict::end) return;
        // A scan left at a trajectory gap keeps its number for the next record, as in a run.
        if (verdict == ScanVerdict::take && scan_selected(iscan, rc.nthin) &&
            !place_scan(line, *scan, iscan, pr, quiet, visit))
            continue;
        ++iscan;
    }
}

Ground place_shot(FlightLine& line, const Shot& s)
{
    // Started in the interval it found when the shot was kept, the lookup finds that
    // interval again whatever was looked up before: shots can be placed in any order.
    line.traj.igps = s.igps;
    AircraftState ac;
    GapNote note;
    locate_state(line.traj, s.thr, line.rc, ac, note);
    Ground g = ground_of(line, s, ac);
    g.h = g.h - s.pcorr;
    return g;
}

}  // namespace veska::boresight
