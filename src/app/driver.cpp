#include "app/driver.hpp"

#include <sys/stat.h>

#include <cstdio>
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

/// What became of the scan records and measurements, for the warnings of a run that
/// output no point.
struct RunTally {
    std::int64_t records = 0;      ///< complete scan records read
    std::int64_t taken = 0;        ///< scans in the time window and selected by the thinning
    std::int64_t short_range = 0;  ///< measurements of empty scans dropped for a range below 1.5 m
    std::int64_t outside = 0;      ///< measurements of empty scans dropped by the position window
    std::int64_t gap_scans = 0;    ///< scans abandoned at a trajectory gap
    std::int64_t placed = 0;       ///< surface points computed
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
    RunTally tally;
};

/// Why a scan gave no point: each of its measurements before a gap was dropped either
/// for its range or by the position window. Counted only for such scans, off the
/// measurement loop; the totals matter only when no scan gave a point.
void tally_empty_scan(RunTally& t, const ScanState& scan, std::int32_t examined)
{
    std::int64_t short_range = 0;
    for (std::int32_t k = 0; k < examined; ++k) short_range += scan.range[k] < 1.5;
    t.short_range += short_range;
    t.outside += examined - short_range;
}

/// Handles the measurements of one taken scan. Returns false when the scan was
/// abandoned at a trajectory gap: the points before the gap are output first, then
/// the gap is reported. Kept out of line: inlined into the scan loop, its measurement
/// loops come out with worse register use (1.3% more instructions on a text line).
[[gnu::noinline]] bool process_scan(RunState& st, const GeorefSetup& setup, const ProductFiles& out, OutFile& listing)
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
    std::int32_t examined = n;  ///< measurements before a gap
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
            examined = i - 1;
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
    st.tally.placed += pts.count;
    if (pts.count == 0) tally_empty_scan(st.tally, scan, examined);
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
        ++st.tally.gap_scans;
        return false;
    }
    return true;
}

void scan_loop(RunState& st, OutFile& listing, Progress* progress)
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
        ++st.tally.records;
        if (progress) progress->scan_done(st.tally.records, st.npts);
        ScanVerdict verdict = time_scan(st.scan, st.iscan, rc, listing);
        if (verdict == ScanVerdict::end) return;
        if (verdict == ScanVerdict::take && scan_selected(st.iscan, rc.nthin)) {
            ++st.tally.taken;
            // A scan abandoned at a trajectory gap keeps its number for the next record.
            if (!process_scan(st, setup, out, listing)) continue;
        }
        ++st.iscan;
    }
}

std::string count_text(std::int64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

/// Why a run output no point, as far as its tally tells.
std::string no_point_reason(const RunState& st)
{
    const RunTally& t = st.tally;
    const RunControl& rc = st.rc;
    if (t.records == 0) return "the scanner file holds no complete scan record";
    if (t.taken == 0) {
        char window[96];
        std::snprintf(window, sizeof window, "%.7f to %.7f h", rc.t1, rc.t2);
        return "no scan of the " + count_text(t.records, "scan", "scans") + " read lies in the time window " + window;
    }
    if (t.placed == 0) {
        std::string why;
        auto add = [&why](std::int64_t n, const std::string& text) {
            if (n == 0) return;
            why += (why.empty() ? "" : ", ") + text;
        };
        add(t.outside, count_text(t.outside, "measurement", "measurements") +
                           " with the aircraft outside the latitude/longitude window");
        add(t.short_range, count_text(t.short_range, "measurement", "measurements") + " with a range below 1.5 m");
        add(t.gap_scans, count_text(t.gap_scans, "scan", "scans") + " abandoned at trajectory gaps");
        return "of the " + count_text(t.taken, "scan", "scans") + " taken, " + (why.empty() ? "none had a point" : why);
    }
    return "the " + count_text(t.placed, "surface point", "surface points") + " never completed an averaging block of navg " +
           std::to_string(rc.navg);
}

/// The warnings of a run that ended normally but may not have done what was meant.
std::vector<std::string> run_warnings(const RunState& st)
{
    std::vector<std::string> w;
    if (st.scan.cut_record_bytes > 0)
        w.push_back("the scanner file ended inside a scan record after " +
                    count_text(st.tally.records, "complete scan", "complete scans") + " (" +
                    count_text(static_cast<std::int64_t>(st.scan.cut_record_bytes), "byte", "bytes") +
                    " of the cut record ignored)");
    if (st.npts == 0) w.push_back("no point was output: " + no_point_reason(st));
    if (st.rc.lreg && st.reg.count == 0)
        w.push_back("the regression (icalib " + std::to_string(st.rc.icalib) +
                    ") used no point: it takes the output heights within 3 m of the geoid, and there were " +
                    (st.npts == 0 ? std::string("none") : "none among " + count_text(st.npts, "point", "points")));
    return w;
}

/// Scan records the scanner file holds after its header, by its size.
std::int64_t scans_in_file(const RunState& st)
{
    struct stat sb;
    const std::size_t record = scan_record_bytes(st.scan.hdr);
    if (::stat(file_name(st.rc.scanfile).c_str(), &sb) != 0 || record == 0) return 0;
    const auto size = static_cast<std::uint64_t>(sb.st_size), header = st.files.scanner.offset();
    return size > header ? static_cast<std::int64_t>((size - header) / record) : 0;
}

}  // namespace

RunOutcome run(FreeReader& control, OutFile& listing, const RunOptions& options)
{
    auto st = std::make_unique<RunState>();
    RunControl& rc = st->rc;

    rc = read_control(control);
    open_run(rc, st->files, listing, options.control_file);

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

    begin_output(st->files);
    if (options.progress) options.progress->begin(scans_in_file(*st), st->scan.hdr.meas_per_scan);
    scan_loop(*st, listing, options.progress);
    if (options.progress) options.progress->clear();

    RunTotals totals{st->iscan, st->npts};
    write_run_report(rc, totals, st->traj, st->products, listing);
    if (rc.lreg) report_regression(st->reg, listing);

    if (rc.lpts) st->files.points.close();
    st->files.centre.close();
    st->files.test_pcorr.close();
    st->files.test_out.close();
    listing.flush();
    return RunOutcome{run_warnings(*st)};
}

}  // namespace veska
