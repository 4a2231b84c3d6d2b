#include "app/driver.hpp"

#include <unistd.h>

#include <csignal>
#include <memory>

#include "app/control_input.hpp"
#include "app/run_report.hpp"
#include "common/record_format.hpp"
#include "common/stop.hpp"
#include "georef/georeference.hpp"
#include "products/point_output.hpp"
#include "products/regression.hpp"
#include "reference/geoid_grid.hpp"
#include "reference/trajectory.hpp"
#include "scanner/scan_records.hpp"
#include "scanner/scanner_header.hpp"

namespace veska {

namespace {

/// The surface points of a scan, computed in steps over the whole scan before any
/// is output: placed by the aircraft state, reduced to the geoid and corrected, then
/// written. Short loops of independent points keep each measurement's long chain of
/// interpolation, rotation, divisions and table lookups from stalling the next.
struct ScanPoints {
    std::int32_t count = 0;
    OutputPoint point[iscandim];
    double glat[iscandim], glon[iscandim];  ///< where the geoid height is taken
    double thr[iscandim];    ///< the measurement's own time (an averaged point holds the block's)
    double xscan[iscandim];
};

/// Everything a run holds from start to end.
struct RunState {
    RunControl rc;
    RunFiles files;
    GeoidGrid geoid;
    bool has_geoid = false;
    Trajectory traj;
    ScanState scan;
    Products products;
    Regression reg;
    ScanPoints points;
    std::int32_t iscan = 1;
    std::int32_t npts = 0;
};

/// Handles the measurements of one taken scan. Returns false when the scan was
/// abandoned at a trajectory gap: the points before the gap are output first, then
/// the gap is reported.
bool process_scan(RunState& st, const GeorefSetup& setup, const ProductFiles& out, OutFile& listing)
{
    const RunControl& rc = st.rc;
    ScanState& scan = st.scan;
    ScanPoints& pts = st.points;
    const std::int32_t n = scan.hdr.meas_per_scan;
    // Held here, as no write of the scan's points can change them.
    const std::int32_t iscan = st.iscan, scan_no = scan.scan_no, sync_flags = scan.gps_sync_flags;

    // The surface points of the measurements with a range and a state, up to a gap.
    GapNote gap;
    bool at_gap = false;
    pts.count = 0;
    AircraftState ac;
    for (std::int32_t i = 1; i <= n; ++i) {
        Measurement m;
        m.thr = time_measurement(scan, i, rc);
        m.range = scan.range[i - 1];
        if (m.range < 1.5) continue;
        const Lookup look = locate_state(st.traj, m.thr, m.range, rc, ac, gap);
        if (look == Lookup::gap) {
            at_gap = true;
            break;
        }
        if (look == Lookup::outside) continue;
        m.angle = scan.angle[i - 1];
        m.angle_key = scan.angle_key[i - 1];
        m.ampl = scan.ampl[i - 1];
        const GroundPoint g = place_point(setup, m, i, scan_no, iscan, ac);

        OutputPoint& p = pts.point[pts.count];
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
        pts.glat[pts.count] = g.glat;
        pts.glon[pts.count] = g.glon;
        pts.thr[pts.count] = m.thr;
        ++pts.count;
    }
    for (std::int32_t k = 0; k < pts.count; ++k) {
        OutputPoint& p = pts.point[k];
        if (setup.geoid) p.h = reduce_to_geoid(*setup.geoid, pts.glat[k], pts.glon[k], p.h);
        correct_height(st.products, p.i, n, p, rc, iscan, st.files.test_pcorr);
        pts.xscan[k] = st.products.xscan;
    }

    begin_block(st.products);
    for (std::int32_t k = 0; k < pts.count; ++k) {
        OutputPoint& p = pts.point[k];
        const std::int32_t i = p.i;
        if (!average_point(st.products, i, p, rc.navg)) continue;
        write_point(st.products, p, rc, iscan, scan_no, sync_flags, out);
        ++st.npts;
        if (rc.lreg) accumulate_normals(st.reg, pts.xscan[k], p.h);
        check_time_gap(scan, iscan, i, pts.thr[k], listing);
    }
    if (at_gap) {
        report_gap(gap, listing);
        return false;
    }
    return true;
}

void scan_loop(RunState& st, OutFile& listing)
{
    const RunControl& rc = st.rc;
    GeorefSetup setup;
    setup.rc = &rc;
    setup.cal = &st.scan.hdr.cal;
    setup.geoid = st.has_geoid ? &st.geoid : nullptr;
    setup.test_out = &st.files.test_out;
    DeflectionTable deflection(st.scan.angle_modulus);
    setup.deflection = &deflection;
    ProductFiles out;
    out.points = rc.lpts ? &st.files.points : nullptr;
    out.centre = &st.files.centre;
    out.test_pcorr = &st.files.test_pcorr;
    out.listing = &listing;

    for (;;) {
        if (!read_scan(st.scan, st.files.scanner, listing)) return;
        ScanVerdict verdict = time_scan(st.scan, st.iscan, rc, listing);
        if (verdict == ScanVerdict::end) return;
        if (verdict == ScanVerdict::take && scan_selected(st.iscan, rc.nthin)) {
            // A scan abandoned at a trajectory gap keeps its number for the next record.
            if (!process_scan(st, setup, out, listing)) continue;
        }
        ++st.iscan;
    }
}

}  // namespace

void run(FreeReader& control, OutFile& listing)
{
    auto st = std::make_unique<RunState>();
    RunControl& rc = st->rc;

    rc = read_control(control);
    open_run(rc, st->files, listing);

    st->has_geoid = readgeoid(rc, st->geoid, listing);
    readgps(st->files.gps, rc, st->traj, listing);
    st->files.gps.close();
    rc.isign = rc.iout_type <= 2 ? 1 : -1;

    FreeLine(listing).end();
    FreeLine(listing).item("Reading scanner data from: ").item(rc.scanfile).end();
    reset_extremes(st->traj);
    begin_points(st->products);
    st->npts = 0;
    if (rc.lreg) clear_normals(st->reg, rc.nunk);
    st->iscan = 1;
    st->scan.last_time = 0;
    ScannerHeader hdr = readhdr(st->files.scanner, listing);
    begin_scans(st->scan, hdr, rc, listing);

    scan_loop(*st, listing);

    RunTotals totals{st->iscan, st->npts};
    write_run_report(rc, totals, st->traj, st->products, listing);
    if (rc.lreg) report_regression(st->reg, listing);

    if (rc.lpts) st->files.points.close();
    st->files.centre.close();
    st->files.test_pcorr.close();
    st->files.test_out.close();
    listing.flush();
}

int run_main()
{
    // A listing whose reader has gone away is a write failure like any other: the
    // write reports it and the run stops with its message, instead of the process
    // being killed by the signal.
    std::signal(SIGPIPE, SIG_IGN);
    OutFile listing;
    listing.attach(STDOUT_FILENO, "standard output");
    FreeReader control;
    control.attach(STDIN_FILENO, "control input");
    try {
        run(control, listing);
        listing.flush();
        return 0;
    } catch (const RunStop& s) {
        // The run's files were flushed as the stop unwound the run state.
        listing.flush_quietly();
        std::string line = s.message() + "\n";
        ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
        (void)ignored;
        return 1;
    }
}

}  // namespace veska
