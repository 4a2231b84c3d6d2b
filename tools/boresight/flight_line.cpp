/*
 * Reads a flight line through the library and turns its measurements into ground points, in bulk
 * from the scanner file or singly from a kept shot. load_line must come first, since scan_line and
 * place_shot work on the run it fills. scan_line uses the misalignments in line.given and
 * place_shot those in line.trial, so new trial values need no second reading of the file.
 */
#include "flight_line.hpp"

#include "common/stop.hpp"
#include "products/point_output.hpp"

namespace veska::boresight {

namespace {

Misalignment misalignment(const Angles& a) { return {a[0], a[1], a[2]}; }

}  // namespace

void load_line(CalibrationLine& line)
{
    veska::FlightLine& run = *line.run;
    {
        FreeReader control;
        control.open(line.control);
        run.rc = read_control(control);
    }
    take_names_from(run.rc, std::filesystem::path(line.control).parent_path().string());
    open_line(run);
    if (!run.rc.lgeoref) stop("line 10 asks for the simplified mode (lgeoref F); a calibration needs full georeferencing");
    LineReport quiet = LineReport::silent();
    read_reference(run, quiet);
    line.given = {run.rc.dpitch, run.rc.droll, run.rc.dhead};
    // Until set_angles changes the trial, place_shot uses the same misalignments as scan_line.
    line.trial = line.given;
}

void scan_line(CalibrationLine& line, const std::function<void(const Shot&, const Ground&)>& visit)
{
    veska::FlightLine& run = *line.run;
    const RunControl& rc = run.rc;
    run.scanner.open(file_name(rc.scanfile));
    LineReport quiet = LineReport::silent();
    run.misalignment = misalignment(line.given);
    begin_scanner(run, quiet);
    CorrectionTable corrections;
    fill_correction_table(corrections, run.scan.hdr.meas_per_scan, rc);
    auto batch = std::make_unique<ScanBatch>();

    // Filled in only after the loop, so a pass that stops inside it leaves zeros, not the previous
    // pass's counts.
    line.records = 0;
    line.cut_record_bytes = 0;
    for (;;) {
        const ScanStep step = next_scan(run, *batch, quiet);
        if (step == ScanStep::end) break;
        if (step == ScanStep::passed) continue;
        for (std::int32_t k = 0; k < batch->count; ++k) {
            const OutputPoint& p = batch->point[k];
            Shot s;
            s.thr = batch->thr[k];
            s.range = p.range;
            // p.i counts from 1 and the arrays from 0: measurement 1 takes angle[0].
            s.angle = run.scan.angle[p.i - 1];
            s.angle_key = run.scan.angle_key[p.i - 1];
            s.i = p.i;
            s.scan_no = batch->scan_no;
            s.igps = batch->igps[k];
            s.pcorr = corrections.pcorr[static_cast<std::size_t>(p.i - 1)];
            visit(s, Ground{p.lat, p.lon, p.h - s.pcorr});
        }
        end_scan(run, *batch, quiet);
    }
    line.records = run.tally.records;
    line.cut_record_bytes = run.scan.cut_record_bytes;
}

Ground place_shot(CalibrationLine& line, const Shot& s)
{
    Remeasure m;
    m.thr = s.thr;
    m.range = s.range;
    m.angle = s.angle;
    m.angle_key = s.angle_key;
    m.i = s.i;
    m.scan_no = s.scan_no;
    m.igps = s.igps;
    OutputPoint p;
    place_again(*line.run, m, misalignment(line.trial), p);
    // Takes off the correction scan_line stored, as scan_line does itself: 100.00 m with pcorr
    // 0.02 gives 99.98 m in both.
    return {p.lat, p.lon, p.h - s.pcorr};
}

}  // namespace veska::boresight
