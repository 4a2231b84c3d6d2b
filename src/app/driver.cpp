/*
 * Takes one flight line from its control input to its list of warnings. One RunState carries
 * everything: the FlightLine holds control block, inputs and tally, and the ScanRun base holds the
 * point count and the regression. Once scan_loop has worked on both, run_warnings reads them to
 * explain a run that ended normally with little or no output. Each phase needs what the one before
 * it left: names must be read before files open, and the scanner header before progress can be
 * sized.
 */
#include "app/driver.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "app/control_input.hpp"
#include "app/run_report.hpp"
#include "app/scan_loop.hpp"
#include "formats/control_file.hpp"
#include "line/flight_line.hpp"

namespace veska {

namespace {

/// Everything a run holds from start to end: the scan loop's state, the control
/// block, the files and the reference data.
struct RunState : ScanRun {
    FlightLine line;
    RunOutputs files;
};

std::string count_text(std::int64_t n, const char* one, const char* many)
{
    // Only exactly 1 takes the singular, so 0 reads "0 scans".
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

/// Why a run output no point, as far as its tally tells.
std::string no_point_reason(const RunState& st)
{
    const LineTally& t = st.line.tally;
    const RunControl& rc = st.line.rc;
    // The counts are tested from the earliest stage to the latest, and the first zero names the
    // stage where the line was lost. The order matters: a file without records has no scans taken
    // either, and would otherwise be blamed on the time window.
    if (t.records == 0) return "the scanner file holds no complete scan record";
    if (t.taken == 0) {
        char window[96];
        std::snprintf(window, sizeof window, "%.7f to %.7f h", rc.t1, rc.t2);
        return "no scan of the " + count_text(t.records, "scan", "scans") + " read lies in the time window " + window;
    }
    if (t.placed == 0) {
        std::string why;
        // Causes with a zero count are left out. With 40 scans taken, short_range 12 and gap_scans
        // 1 the text is "of the 40 scans taken, 12 measurements with a range below 1.5 m, 1 scan
        // abandoned at trajectory gaps". Measurements and scans are mixed, so the numbers need not
        // add up to 40.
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
    // This relies on the caller having found npts zero: points were placed, yet none came out.
    return "the " + count_text(t.placed, "surface point", "surface points") + " never completed an averaging block of navg " +
           std::to_string(rc.navg);
}

/// The warnings of a run that ended normally but may not have done what was meant.
std::vector<std::string> run_warnings(const RunState& st)
{
    std::vector<std::string> w;
    if (st.line.scan.cut_record_bytes > 0)
        w.push_back("the scanner file ended inside a scan record after " +
                    count_text(st.line.tally.records, "complete scan", "complete scans") + " (" +
                    count_text(static_cast<std::int64_t>(st.line.scan.cut_record_bytes), "byte", "bytes") +
                    " of the cut record ignored)");
    if (st.npts == 0) w.push_back("no point was output: " + no_point_reason(st));
    // The two regression warnings exclude each other. Doubling the count in 64 bits avoids the
    // rounding of a halved npts: of 7 points, 3 used gives 6 < 7 and warns, 4 used gives 8 and
    // does not.
    if (st.line.rc.lreg && st.reg.count == 0)
        w.push_back("the regression (icalib " + std::to_string(st.line.rc.icalib) +
                    ") used no point: it takes the output heights within 3 m of the geoid, and there were " +
                    (st.npts == 0 ? std::string("none") : "none among " + count_text(st.npts, "point", "points")));
    else if (st.line.rc.lreg && 2 * static_cast<std::int64_t>(st.reg.count) < st.npts)
        w.push_back("the regression (icalib " + std::to_string(st.line.rc.icalib) + ") used " +
                    std::to_string(st.reg.count) + " of the " + count_text(st.npts, "point", "points") +
                    " output, fewer than half: it takes only the output heights within 3 m of the " +
                    (st.line.rc.lgeoid ? "geoid" : "ellipsoid (the line has no geoid grid)"));
    return w;
}

/// A warning at once when the run was given somewhere to say it, else with the run's
/// other warnings at its end.
void warn(const RunOptions& options, std::vector<std::string>& warnings, const std::string& text)
{
    // Calling an empty std::function throws, hence the test.
    if (options.warn)
        options.warn(text);
    else
        warnings.push_back(text);
}

/// Scan records the scanner file holds after its header, by its size.
std::int64_t scans_in_file(const RunState& st)
{
    struct stat sb;
    const std::size_t record = scan_record_bytes(st.line.scan.hdr);
    if (::stat(file_name(st.line.rc.scanfile).c_str(), &sb) != 0 || record == 0) return 0;
    const auto size = static_cast<std::uint64_t>(sb.st_size), header = st.line.scanner.offset();
    // The comparison keeps the unsigned subtraction from wrapping, and the division drops a cut
    // last record: 1050 bytes with a 50-byte header and 300-byte records give 3.
    return size > header ? static_cast<std::int64_t>((size - header) / record) : 0;
}

}  // namespace

std::string cut_name_warning(const CutName& c)
{
    return "control line " + std::to_string(c.line) + " (" + c.item + "): the name '" + c.given + "' is longer than " +
           std::to_string(name_field_width) + " characters; the run uses its first " +
           std::to_string(name_field_width) + ", '" + file_name(name_field(c.given)) + "'";
}

RunOutcome run(FreeReader& control, OutFile& listing, const RunOptions& options)
{
    // Owned here, so a RunStop thrown further down destroys the state and its files on the way to
    // the caller.
    auto st = std::make_unique<RunState>();
    FlightLine& line = st->line;
    // Bound before read_control fills the block; being a reference, it sees the values assigned
    // below.
    const RunControl& rc = line.rc;
    LineReport report(listing);
    std::vector<std::string> warnings;

    std::vector<CutName> cut;
    line.rc = read_control(control, &cut);
    // Without options.warn these wait in the local vector, and a later stop loses them.
    for (const CutName& c : cut) warn(options, warnings, cut_name_warning(c));
    open_line(line, LineSource{options.control_folder});
    // Opened after the inputs, so a missing input stops the run before a new output file is
    // created.
    open_outputs(rc, st->files, options.control_file, options.listing_file);
    report_control(rc, report);
    read_reference(line, report);
    begin_scan_run(*st, rc);
    begin_scanner(line, report, &st->files.test_out);

    begin_output(st->files);
    if (options.progress) options.progress->begin(scans_in_file(*st), line.scan.hdr.meas_per_scan);
    const ProductFiles out{rc.lpts ? &st->files.points : nullptr, &st->files.centre, &st->files.test_pcorr, &listing};
    scan_loop(line, *st, out, report, options.progress);
    if (options.progress) options.progress->clear();

    RunTotals totals{line.iscan, st->npts};
    write_run_report(rc, totals, line.traj, st->products, listing);
    if (rc.lreg) report_regression(st->reg, listing);

    // Guarded by the same condition under which open_outputs opened it.
    if (rc.lpts) st->files.points.close();
    st->files.centre.close();
    st->files.test_pcorr.close();
    st->files.test_out.close();
    listing.flush();
    for (std::string& w : run_warnings(*st)) warnings.push_back(std::move(w));
    return RunOutcome{std::move(warnings)};
}

}  // namespace veska
