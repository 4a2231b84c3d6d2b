#include "app/scan_loop.hpp"

#include "products/scan_output.hpp"

namespace veska {

namespace {

/// The products of one taken scan by veska's output rules: each output point written,
/// counted, added to the regression sums and checked for time continuity.
void write_scan(ScanRun& st, FlightLine& line, const CorrectionTable& corrections, const ProductFiles& out)
{
    const RunControl& rc = line.rc;
    const ScanBatch& b = st.batch;
    // Held here, as no write of the scan's points can change them: read once, not at
    // every point after a write that might have.
    const std::int32_t iscan = b.iscan, scan_no = b.scan_no, sync_flags = b.gps_sync_flags;
    const bool lreg = rc.lreg;
    output_scan_points(st.products, st.batch, corrections, rc.navg, *out.test_pcorr,
                       [&](const OutputPoint& p, std::int32_t k) {
                           write_point(st.products, p, rc, iscan, scan_no, sync_flags, out);
                           ++st.npts;
                           // The across-scan position of measurement i (for an averaged point, the one closing its block).
                           if (lreg)
                               accumulate_normals(st.reg, corrections.xscan[static_cast<std::size_t>(p.i - 1)], p.h);
                           check_time_gap(line.scan, iscan, p.i, b.thr[k], *out.listing);
                       });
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
