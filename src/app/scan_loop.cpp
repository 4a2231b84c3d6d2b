#include "app/scan_loop.hpp"

#include <optional>

#include "georef/georeference.hpp"

namespace veska {

namespace {

/// Why a scan gave no point: each of its measurements before a gap was dropped either
/// for its range or by the position window. Counted only for such scans, off the
/// measurement loop; the totals matter only when no scan gave a point.
void tally_empty_scan(RunTally& t, const ScanState& scan, std::int32_t examined)
{
    std::int64_t short_range = 0;
    for (std::int32_t k = 0; k < examined; ++k) short_range += scan.range[k] < min_range;
    t.short_range += short_range;
    t.outside += examined - short_range;
}

/// Handles the measurements of one taken scan. Returns false when the scan was
/// abandoned at a trajectory gap: the points before the gap are output first, then
/// the gap is reported.
bool process_scan(ScanRun& st, const ScanLoopFiles& with, const GeorefSetup& setup,
                  const CorrectionTable& corrections)
{
    const RunControl& rc = *with.rc;
    const ProductFiles& out = with.out;
    OutFile& listing = *out.listing;
    ScanState& scan = st.scan;
    ScanPoints& pts = st.points;
    Trajectory& traj = *with.traj;
    const std::int32_t n = scan.hdr.meas_per_scan;
    // Held here, as no write of the scan's points can change them.
    const std::int32_t iscan = st.iscan, scan_no = scan.scan_no, sync_flags = scan.gps_sync_flags;

    // The surface points of the measurements with a range and a state, up to a gap.
    GapNote gap;
    bool at_gap = false;
    std::int32_t examined = n;  // measurements before a gap
    pts.count = 0;
    AircraftState ac;
    const ScanClock clock = scan_clock(scan, rc);
    for (std::int32_t i = 1; i <= n; ++i) {
        Measurement m;
        m.thr = measurement_time(clock, i);
        m.range = scan.range[i - 1];
        if (m.range < min_range) continue;
        const Lookup look = locate_state(traj, m.thr, rc, ac, gap);
        if (look == Lookup::gap) {
            at_gap = true;
            examined = i - 1;
            break;
        }
        if (look == Lookup::outside) continue;
        keep_range(st.products, m.range);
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
        if (setup.geoid) p.h = reduce_to_geoid(*setup.geoid, pts.glat[k], pts.glon[k], p.h, st.geoid_cell);
        const auto at = static_cast<std::size_t>(p.i - 1);
        apply_correction(st.products, corrections.xscan[at], corrections.pcorr[at], p, iscan, *out.test_pcorr);
    }

    begin_block(st.products);
    for (std::int32_t k = 0; k < pts.count; ++k) {
        OutputPoint& p = pts.point[k];
        const std::int32_t i = p.i;
        if (!average_point(st.products, i, p, rc.navg)) continue;
        write_point(st.products, p, rc, iscan, scan_no, sync_flags, out);
        ++st.npts;
        // The across-scan position of measurement i (for an averaged point, the one closing its block).
        if (rc.lreg) accumulate_normals(st.reg, corrections.xscan[static_cast<std::size_t>(i - 1)], p.h);
        check_time_gap(scan, iscan, i, pts.thr[k], listing);
    }
    if (at_gap) {
        report_gap(gap, listing);
        ++st.tally.gap_scans;
        return false;
    }
    return true;
}

}  // namespace

void begin_scan_run(ScanRun& st, const RunControl& rc)
{
    begin_points(st.products);
    st.npts = 0;
    if (rc.lreg) clear_normals(st.reg, rc.nunk);
    st.iscan = 1;
    st.scan.last_time = 0;
}

void scan_loop(ScanRun& st, const ScanLoopFiles& with)
{
    const RunControl& rc = *with.rc;
    OutFile& listing = *with.out.listing;
    GeorefSetup setup;
    setup.rc = &rc;
    setup.cal = &st.scan.hdr.cal;
    setup.geoid = with.geoid;
    setup.test_out = with.test_out;
    DeflectionTable deflection(st.scan.angle_modulus);
    setup.deflection = &deflection;
    // The calibration's parts are kept only when the calibration is applied.
    std::optional<CalibrationTable> calibration;
    if (rc.lgeoref && rc.lrcal) setup.calibration = &calibration.emplace(st.scan.hdr.cal, st.scan.hdr.range_unit);

    // The across-scan positions and height corrections of the run's scan length.
    CorrectionTable corrections;
    fill_correction_table(corrections, st.scan.hdr.meas_per_scan, rc);

    for (;;) {
        if (!read_scan(st.scan, *with.scanner, listing)) return;
        ++st.tally.records;
        if (with.progress) with.progress->scan_done(st.tally.records, st.npts);
        ScanVerdict verdict = time_scan(st.scan, st.iscan, rc, listing);
        if (verdict == ScanVerdict::end) return;
        if (verdict == ScanVerdict::take && scan_selected(st.iscan, rc.nthin)) {
            ++st.tally.taken;
            // A scan abandoned at a trajectory gap keeps its number for the next record.
            if (!process_scan(st, with, setup, corrections)) continue;
        }
        ++st.iscan;
    }
}

}  // namespace veska
