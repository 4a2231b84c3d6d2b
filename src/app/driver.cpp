#include "app/driver.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "app/control_input.hpp"
#include "app/run_report.hpp"
#include "app/scan_loop.hpp"
#include "common/record_format.hpp"
#include "scanner/scanner_header.hpp"

namespace veska {

namespace {

/// Everything a run holds from start to end: the scan loop's state, the control
/// block, the files and the reference data.
struct RunState : ScanRun {
    RunControl rc;
    RunFiles files;
    GeoidGrid geoid;
    bool has_geoid = false;
    Trajectory traj;
};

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
    open_run(rc, st->files, listing, options.control_file, options.listing_file);

    st->has_geoid = readgeoid(rc, st->geoid, listing);
    readgps(st->files.gps, rc, st->traj, listing);
    st->files.gps.close();

    FreeLine(listing).end();
    FreeLine(listing).item("Reading scanner data from: ").item(rc.scanfile).end();
    reset_extremes(st->traj);
    begin_scan_run(*st, rc);
    ScannerHeader hdr = readhdr(st->files.scanner, listing);
    begin_scans(st->scan, hdr, rc, listing);

    begin_output(st->files);
    if (options.progress) options.progress->begin(scans_in_file(*st), st->scan.hdr.meas_per_scan);
    ScanLoopFiles with;
    with.rc = &rc;
    with.scanner = &st->files.scanner;
    with.traj = &st->traj;
    with.geoid = st->has_geoid ? &st->geoid : nullptr;
    with.out.points = rc.lpts ? &st->files.points : nullptr;
    with.out.centre = &st->files.centre;
    with.out.test_pcorr = &st->files.test_pcorr;
    with.out.listing = &listing;
    with.test_out = &st->files.test_out;
    with.progress = options.progress;
    scan_loop(*st, with);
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
