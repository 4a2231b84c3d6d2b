#include "app/scan_loop.hpp"

namespace veska {

namespace {

/// The products of one taken scan: each point height-corrected (with its test line),
/// then averaged and written, counted, added to the regression sums and checked for
/// time continuity.
void write_scan(ScanRun& st, FlightLine& line, const CorrectionTable& corrections, const ProductFiles& out)
{
    const RunControl& rc = line.rc;
    ScanBatch& b = st.batch;
    const std::int32_t iscan = b.iscan;
    for (std::int32_t k = 0; k < b.count; ++k) {
        OutputPoint& p = b.point[k];
        keep_range(st.products, p.range);
        const auto at = static_cast<std::size_t>(p.i - 1);
        apply_correction(st.products, corrections.xscan[at], corrections.pcorr[at], p, iscan, *out.test_pcorr);
    }

    begin_block(st.products);
    for (std::int32_t k = 0; k < b.count; ++k) {
        OutputPoint& p = b.point[k];
        const std::int32_t i = p.i;
        if (!average_point(st.products, i, p, rc.navg)) continue;
        write_point(st.products, p, rc, iscan, b.scan_no, b.gps_sync_flags, out);
        ++st.npts;
        // The across-scan position of measurement i (for an averaged point, the one closing its block).
        if (rc.lreg) accumulate_normals(st.reg, corrections.xscan[static_cast<std::size_t>(i - 1)], p.h);
        check_time_gap(line.scan, iscan, i, b.thr[k], *out.listing);
    }
}

}  // namespace

void begin_scan_run(ScanRun& st, const RunControl& rc)
{
    begin_points(st.products);
    st.npts = 0;
    if (rc.lreg) clear_normals(st.reg, rc.nunk);
}

void scan_loop(FlightLine& line, ScanRun& st, const ProductFiles& out, LineReport& report, Progress* progress)
{
    // The across-scan positions and height corrections of the run's scan length.
    CorrectionTable corrections;
    fill_correction_table(corrections, line.scan.hdr.meas_per_scan, line.rc);

    for (;;) {
        const ScanStep step = next_scan(line, st.batch, report);
        if (step == ScanStep::end) return;
        if (progress) progress->scan_done(line.tally.records, st.npts);
        if (step == ScanStep::passed) continue;
        write_scan(st, line, corrections, out);
        end_scan(line, st.batch, report);
    }
}

}  // namespace veska
