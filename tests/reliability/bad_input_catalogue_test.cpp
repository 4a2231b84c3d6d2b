// The catalogue of bad inputs: every way a run can fail, each as one row that damages
// the small fixture flight and states the one error line, the exit status and what
// is left on disk afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "reliability/flight_fixture.hpp"

namespace veska {
namespace {

using test::FixtureFlight;

// Names are relative to the folder of the fixture flight. A name that no run creates would slip
// through the absence check of the control phase stops. Only the existence check of the later
// stops catches it, so both kinds of row are needed to keep this list honest.
const char* const output_files[] = {"points.txt", "centre.txt", "test.out", "test_pcorr.out"};

/// Scanner file bytes of the fixture flight with a changed header and three scans.
std::string scanner_with(const std::function<void(Q120Header&)>& change)
{
    // The change acts on the header before it is written, so the file keeps its byte layout and
    // only the values under test differ.
    Q120Header h = test::fixture_header();
    change(h);
    ScannerFileWriter w;
    w.header(h);
    const auto shots = test::three_shots();
    for (int k = 0; k < 3; ++k) {
        // The first trailer value runs 100, 101, 102 and the last one 0, 50000, 100000, so the
        // scans can be told apart although all three carry the same shots.
        const ScanTrailer t{static_cast<std::uint16_t>(100 + k), 3, 0, static_cast<std::uint32_t>(50000 * k)};
        w.scan(t, shots);
    }
    return w.str();
}

/// The control input text with everything from line `from` (1-based) on removed.
std::string control_cut_before(const test::ControlLines& c, int from)
{
    std::string text = c.text();
    std::size_t at = 0;
    for (int line = 1; line < from; ++line) at = text.find('\n', at) + 1;
    return text.substr(0, at);
}

// One failing run, filled by position in the tables below. The flag before_outputs selects which
// of the two states on disk check_row demands, and listing_end is looked at only when that flag is
// false.
struct Row {
    const char* what;
    /// Damages the fixture; may set the control input text, which is otherwise
    /// the fixture's control lines.
    std::function<void(FixtureFlight&, std::optional<std::string>& control)> damage;
    // Given without its line end. The whole of standard error is compared, so an additional
    // warning fails the row too.
    const char* message;  ///< the one line on standard error
    bool before_outputs;  ///< a stop of the control phase: no output file, empty listing
    const char* listing_end = nullptr;  ///< the last listing line(s) of a later stop
};

// Runs the program once on a freshly damaged flight and checks status, error line, listing and
// output files. The checks common to all stops come first, then the path splits on before_outputs.
void check_row(const Row& row)
{
    SCOPED_TRACE(row.what);
    FixtureFlight f;
    std::optional<std::string> control;
    // Must come before write_inputs, since the damage edits the texts held in memory and not files
    // on disk.
    row.damage(f, control);
    const std::string lines_text = f.write_inputs();
    // The optional keeps "no text given" apart from "empty text given": the row with empty control
    // input sets an empty string, which has to replace the fixture's control lines and not fall
    // back to them.
    test::RunResult r = test::run_veska(f.dir.path().string(), control ? *control : lines_text);

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, std::string(row.message) + "\n");
    EXPECT_EQ(r.listing.find("Total number of scans read"), std::string::npos) << "no report after a stop";
    if (row.before_outputs) {
        // A control phase stop prints nothing to the listing, so it is compared as a whole and
        // listing_end is never needed here.
        EXPECT_EQ(r.listing, "");
        for (const char* out : output_files) EXPECT_FALSE(std::filesystem::exists(f.path(out))) << out;
        return;
    }
    // Later stops: the files were created and hold what was written before the stop,
    // which for every stop before the scan loop is nothing; the listing ends in a
    // whole line.
    for (const char* out : output_files) {
        EXPECT_TRUE(std::filesystem::exists(f.path(out))) << out;
        EXPECT_EQ(f.file(out), "") << out;
    }
    // Fatal on purpose: back() on an empty string is undefined, so the next check may run only
    // after this one holds.
    ASSERT_FALSE(r.listing.empty());
    EXPECT_EQ(r.listing.back(), '\n');
    if (row.listing_end) {
        const std::string end = row.listing_end;
        // Guards the subtraction below. With a listing shorter than the expected end the unsigned
        // difference would wrap and substr would throw, hiding the real mismatch.
        ASSERT_GE(r.listing.size(), end.size()) << r.listing;
        EXPECT_EQ(r.listing.substr(r.listing.size() - end.size()), end) << r.listing;
    }
}

// Shorthands for the damage of a row.
using Damage = std::function<void(FixtureFlight&, std::optional<std::string>&)>;

// Changes single control lines and leaves the control text unset, so check_row sends what
// write_inputs returns. The callable is captured by value because the row keeps it after this
// function has returned.
Damage lines(std::function<void(test::ControlLines&)> change)
{
    return [change](FixtureFlight& f, std::optional<std::string>&) { change(f.control); };
}
// For damage that needs the finished text, such as a cut. The function receives its own copy of
// the control lines, so it may alter them before building the text while the fixture's lines stay
// as they were.
Damage control_text(std::function<std::string(test::ControlLines)> make)
{
    return [make](FixtureFlight& f, std::optional<std::string>& control) { control = make(f.control); };
}
// Replaces the complete scanner file by a new one with three scans; earlier changes to the scanner
// bytes would be lost.
Damage header(std::function<void(Q120Header&)> change)
{
    return [change](FixtureFlight& f, std::optional<std::string>&) { f.scanner = scanner_with(change); };
}
// Sets the grid text and names the file in the control lines together, so that the run reads this
// grid and its messages start with geoid.txt.
Damage with_geoid(std::string text)
{
    return [text](FixtureFlight& f, std::optional<std::string>&) {
        f.geoid = text;
        f.control.geoidfile = "geoid.txt";
    };
}
// Works on the finished bytes, for cuts that no header value can express. The function gets the
// fixture's file and may shorten it or ignore it altogether.
Damage scanner_bytes(std::function<std::string(const std::string&)> make)
{
    return [make](FixtureFlight& f, std::optional<std::string>&) { f.scanner = make(f.scanner); };
}
Damage trajectory_line2(std::string_view from, std::string_view to)
{
    return [from = std::string(from), to = std::string(to)](FixtureFlight& f, std::optional<std::string>&) {
        std::string& t = f.trajectory;
        t.replace(t.find(from, t.find('\n') + 1), from.size(), to);
    };
}

// Every stop of the control phase leaves an empty listing and creates no output file.
TEST(BadInputCatalogue, ControlPhaseStops)
{
    const Row rows[] = {
        {"empty control input", control_text([](auto) { return std::string(); }),
         "control input line 1: expected a file name for scanfile, found end of input", true},
        {"control input cut after line 2", control_text([](auto c) { return control_cut_before(c, 3); }),
         "control input line 3: expected a file name for geoidfile, found end of input", true},
        {"control input cut after line 5", control_text([](auto c) { return control_cut_before(c, 6); }),
         "control input line 6: expected a real for hr0, found end of input", true},
        {"control input without line 13", control_text([](auto c) { return control_cut_before(c, 13); }),
         "control input line 13: expected a real for poly1, found end of input", true},
        {"input ends inside the continuation of line 10",
         control_text([](auto c) {
             c.options = "1 1 1 F";
             return control_cut_before(c, 11);
         }),
         "control input line 11: expected a logical for lrcal, found end of input", true},
        {"integer with a decimal point", lines([](auto& c) { c.options = "1 2.5 1 F F 0 T"; }),
         "control input line 10: expected an integer for nthin, found '2.5'", true},
        {"integer with an exponent", lines([](auto& c) { c.options = "1e0 1 1 F F 0 T"; }),
         "control input line 10: expected an integer for navg, found '1e0'", true},
        {"integer beyond 32 bits", lines([](auto& c) { c.epoch = "0 99999999999 0"; }),
         "control input line 6: expected an integer for min0, found '99999999999'", true},
        {"letter in a real", lines([](auto& c) { c.window = "9.99 x"; }),
         "control input line 8: expected a real for t2, found 'x'", true},
        {"real with two decimal points", lines([](auto& c) { c.lever = "0 1.2.3 0"; }),
         "control input line 11: expected a real for offy, found '1.2.3'", true},
        {"exponent without digits", lines([](auto& c) { c.poly = "0 0 0 1e"; }),
         "control input line 13: expected a real for poly4, found '1e'", true},
        {"logical that is neither T nor F", lines([](auto& c) { c.sync = "0.0 yes"; }),
         "control input line 7: expected a logical for lsync, found 'yes'", true},
        {"number where a logical belongs", lines([](auto& c) { c.options = "1 1 1 1 F 0 T"; }),
         "control input line 10: expected a logical for lattit, found '1'", true},
        {"missing scanner file", lines([](auto& c) { c.scanfile = "nothere.bin"; }),
         "*** cannot open nothere.bin: No such file or directory", true},
        {"missing scanner file reported before a wrong iout_type", lines([](auto& c) {
             c.scanfile = "nothere.bin";
             // A second error in the same run. Only the message about the file may appear, which
             // fixes the order: the scanner file is opened before iout_type is checked.
             c.options = "1 1 4 F F 0 T";
         }),
         "*** cannot open nothere.bin: No such file or directory", true},
        {"iout_type 4", lines([](auto& c) { c.options = "1 1 4 F F 0 T"; }), "*** iout_type wrong, check input",
         true},
        {"icalib 6", lines([](auto& c) { c.options = "1 1 1 F F 6 T"; }), "*** icalib too large", true},
        {"icalib -1", lines([](auto& c) { c.options = "1 1 1 F F -1 T"; }), "*** icalib negative, check input",
         true},
        {"missing trajectory file", lines([](auto& c) { c.gpsfile = "nothere.txt"; }),
         "*** cannot open nothere.txt: No such file or directory", true},
        {"point file naming the trajectory", lines([](auto& c) { c.outfile = "traj.txt"; }),
         "*** output file would overwrite an input file: traj.txt", true},
        {"centre file naming the scanner file", lines([](auto& c) { c.centrefile = "./scan.bin"; }),
         "*** output file would overwrite an input file: ./scan.bin", true},
    };
    for (const Row& row : rows) check_row(row);
}

// Stops of the geoid, trajectory and scanner header phases: the outputs exist and are
// empty, the listing holds the lines printed before the stop and no report.
TEST(BadInputCatalogue, StopsBeforeTheScanLoop)
{
    // The geoid counts can be followed by hand. Latitudes 0 to 1 and longitudes 0 to 250000 in
    // steps of 1 give 2 x 250001 = 500002 points, above the limit of 500000. With a latitude step
    // of 0 the printed 6442450941 is 3 columns times 2147483647, the largest 32-bit integer.
    // Swapped latitudes give -1 rows. A missing trajectory stops the control phase, but a folder
    // can be opened and fails only when read, so it belongs here. /dev/zero never yields a line
    // end, so only the length limit ends that read.
    const Row rows[] = {
        // Geoid grid.
        {"missing geoid file", lines([](auto& c) { c.geoidfile = "nothere.txt"; }),
         "*** cannot open nothere.txt: No such file or directory", false,
         " Polynomial coefficients used:    0.0000   0.0000   0.0000   0.0000\n"},
        {"letter in the geoid header", with_geoid("59 61 9 11 1 one\n"),
         "geoid.txt line 1: expected a real for dlon, found 'one'", false},
        {"geoid header cut short", with_geoid("59 61 9 11\n"),
         "geoid.txt line 2: expected a real for dlat, found end of input", false},
        {"geoid rows cut short", with_geoid("59 61 9 11 1 1\n40 40 40\n40 40 40\n"),
         "geoid.txt line 4: expected a real for geoid height, found end of input", false},
        {"geoid row ending inside its continuation", with_geoid("59 61 9 11 1 1\n40 40 40\n40 40 40\n40 40\n"),
         "geoid.txt line 5: expected a real for geoid height, found end of input", false},
        {"letter in a geoid height", with_geoid("59 61 9 11 1 1\n40 40 40\n40 4O 40\n40 40 40\n"),
         "geoid.txt line 3: expected a real for geoid height, found '4O'", false},
        {"geoid grid one row too large", with_geoid("0 1 0 250000 1 1\n"), "*** geoid grid too large, sorry", false,
         " 500002 500000\n"},
        {"geoid spacing zero", with_geoid("59 61 9 11 0 1\n"), "*** geoid grid too large, sorry", false,
         " 6442450941 500000\n"},
        {"geoid grid of a single row", with_geoid("60 60 9 11 1 1\n40 40 40\n"),
         "*** geoid grid needs at least 2 rows and 2 columns", false},
        {"geoid header with the latitudes swapped", with_geoid("61 59 9 11 1 1\n"),
         "*** geoid grid needs at least 2 rows and 2 columns", false},
        // Trajectory.
        {"letter in a trajectory value",
         trajectory_line2(" 60 ", " 6O "),
         "traj.txt line 2: expected a real for lat, found '6O'", false},
        {"trajectory named by a folder", lines([](auto& c) { c.gpsfile = "."; }),
         "*** cannot read .: Is a directory", false},
        {"trajectory without line ends", lines([](auto& c) { c.gpsfile = "/dev/zero"; }),
         "/dev/zero line 1: line longer than 67108864 bytes", false},
        {"geoid file without line ends", lines([](auto& c) { c.geoidfile = "/dev/zero"; }),
         "/dev/zero line 1: line longer than 67108864 bytes", false},
        // Scanner header.
        {"empty scanner file", scanner_bytes([](const std::string&) { return std::string(); }),
         "*** end of file met in header", false, " Reading scanner data from:  scan.bin                            \n"},
        {"scanner file of 46 bytes", scanner_bytes([](const std::string& s) { return s.substr(0, 46); }),
         "*** end of file met in header", false},
        {"Q120/220 header cut at byte 100", scanner_bytes([](const std::string& s) { return s.substr(0, 100); }),
         "*** end of file met in header", false, " - synctimer\n"},
        {"headerid 9", header([](Q120Header& h) { h.headerid = 9; }),
         "*** error in header: headerid is not 10: 9", false,
         " RIEGL Q120/220 HEADER bytes: 210, bytes pr scan:   41, protocol id: 1\n"
         " *** error in header: headerid is not 10: 9\n"},
        {"measid 76", header([](Q120Header& h) { h.measid = 76; }), "*** only measid 77 is implemented", false,
         " scanner output: measid  76\n - intensity\n - angle\n - synctimer\n"},
        {"parIDmain 7", header([](Q120Header& h) { h.parIDmain = 7; }),
         "*** error in header: parIDmain not 8: 7", false, " *** error in header: parIDmain not 8: 7\n"},
        {"epoch hours not a number", header([](Q120Header& h) { h.time_epoch_text = "2003/06/12 1x:00:00"; }),
         "*** time epoch in header not readable", false},
        {"Q140 header", scanner_bytes([](const std::string&) {
             ScannerFileWriter w;
             Q140Header h;
             // An angleid other than 4 only brings the warning in the listing. The run goes on to
             // the measurement check, whose message is the one on standard error. No scan is
             // written, since the stop comes while the header is handled.
             h.angleid = 3;
             w.header(h);
             return w.str();
         }),
         "*** only measis 77 implemented", false, " \n *** warning: header angleid is not 4 !!\n"},
        {"1001 measurements per scan", header([](Q120Header& h) { h.meas_per_scan = 1001; }),
         "*** increase iscandim", false},
        {"polarangle id 0", header([](Q120Header& h) { h.polarangle_id = 0; }),
         "*** angle modulus not positive, check header units", false},
        {"angle unit larger than a facet", header([](Q120Header& h) { h.angle_unit = 1000; }),
         "*** angle modulus not positive, check header units", false},
        {"negative angle unit", header([](Q120Header& h) { h.angle_unit = -0.01f; }),
         "*** angle modulus not positive, check header units", false},
        {"calibration b outside the arcsine domain",
         [](FixtureFlight& f, std::optional<std::string>&) {
             // This row changes the header and the control lines at once, which none of the
             // shorthands does, hence its own function. The fifth option, lrcal, is T here and F
             // in the other rows that spell out all seven options.
             f.scanner = scanner_with([](Q120Header& h) { h.cal.b[1] = 1; });
             f.control.options = "1 1 1 F T 0 T";
         },
         "*** calibration parameter b out of range", false},
        {"scanner file named by a folder", lines([](auto& c) { c.scanfile = "."; }),
         "*** cannot read .: Is a directory", false},
    };
    for (const Row& row : rows) check_row(row);
}

// A stop inside the scan loop keeps what the scans before it wrote: the outputs equal
// those of a run on the file cut just before the damaged record, and the listing
// equals that run's listing without its report.
TEST(BadInputCatalogue, StopInsideTheScanLoopKeepsEarlierScans)
{
    // One place to cut the fourth scan record, together with the options that select text, binary
    // or averaged output.
    struct Cut {
        const char* what;
        std::size_t keep;  // bytes of the last record kept
        const char* options;
    };
    // Offset inside a record where its last 9 bytes, the trailer, begin. Counting from the end
    // keeps it right if the number of measurements in the record changes.
    const std::size_t trailer_at = test::fixture_record_bytes - 9;
    // Each cut keeps all measurements and between 0 and 8 bytes of the trailer. A smaller keep
    // would end the file inside the measurements, which the program tolerates with a warning and
    // status 0; a larger one would complete the scan.
    const Cut cuts[] = {
        {"first trailer byte, text points", trailer_at, "1 1 1 F F 0 T"},
        {"inside the trailer, text points", trailer_at + 5, "1 1 1 F F 0 T"},
        {"last trailer byte missing, binary points", test::fixture_record_bytes - 1, "1 1 2 F F 0 T"},
        {"inside the trailer, averaging", trailer_at + 2, "2 1 1 F F 0 T"},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.what);
        FixtureFlight good, bad;
        // Both flights need the same options, because their output files are compared byte for
        // byte below.
        good.control.options = bad.control.options = cut.options;
        good.scanner = test::fixture_scanner_bytes(3);
        bad.scanner = test::fixture_scanner_bytes(4);
        // Leaves three whole scans and the first cut.keep bytes of the fourth. The reference file
        // holds just those three scans, so its length is the place where the damaged record
        // starts.
        bad.scanner.resize(good.scanner.size() + cut.keep);
        test::RunResult ref = good.run();
        // Without a normal reference run there is nothing to compare with, so the test ends here
        // and shows that run's errors.
        ASSERT_EQ(ref.status, 0) << ref.errors;
        test::RunResult r = bad.run();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.errors, "*** end of file inside a scan record trailer of scan.bin\n");
        // The report starts with a line holding a single blank. Everything before it must be found
        // unchanged in the stopped run, which also shows that the stop adds nothing to the
        // listing.
        const std::size_t report = ref.listing.find(" \n Total number of scans read:");
        ASSERT_NE(report, std::string::npos);
        EXPECT_EQ(r.listing, ref.listing.substr(0, report));
        for (const char* out : output_files) {
            EXPECT_EQ(bad.file(out), good.file(out)) << out;
        }
        // Two empty files would compare equal too, so this keeps the comparison above from passing
        // without having tested anything.
        EXPECT_FALSE(good.file("points.txt").empty()) << "the cut must come after points were written";
    }
}

// Damage that the program is meant to live with: the run ends normally.
TEST(BadInputCatalogue, ToleratedDamageEndsNormally)
{
    // Unlike Row, the damage has no control text to set, and the listing is searched for one piece
    // instead of being compared at its end.
    struct Case {
        const char* what;
        std::function<void(FixtureFlight&)> damage;
        const char* listing_has;
        const char* errors;  ///< the warning on standard error, if any
    };
    // Losing 8 bytes makes the last of 41 trajectory records incomplete, so 40 are stored, while a
    // record split over lines still counts. The scanner cuts remove the last record except for 17
    // or 2 bytes, both short of the trailer; the report still counts that scan, giving 3 read
    // against 2 complete. Byte 210 is the first one after the 210-byte header, so only the first
    // scan's syncseq changes. Header bytes 44 and 1, low byte first, make 44 + 256 = 300, and all
    // 3 x 3 = 9 points still come out.
    const Case cases[] = {
        {"trajectory cut inside its last record",
         [](FixtureFlight& f) { f.trajectory.resize(f.trajectory.size() - 8); },
         " GPS read:    40 gps/attitude data", ""},
        {"trajectory record split over two lines",
         [](FixtureFlight& f) { f.trajectory.replace(f.trajectory.find(" 60 "), 4, "\n60\n"); },
         " GPS read:    41 gps/attitude data", ""},
        {"scanner file cut inside a measurement",
         [](FixtureFlight& f) { f.scanner.resize(f.scanner.size() - test::fixture_record_bytes + 17); },
         " Total number of scans read:  3\n",
         "veska: warning: the scanner file ended inside a scan record after 2 complete scans "
         "(17 bytes of the cut record ignored)\n"},
        {"scanner file cut after a syncseq",
         [](FixtureFlight& f) { f.scanner.resize(f.scanner.size() - test::fixture_record_bytes + 2); },
         " Total number of scans read:  3\n",
         "veska: warning: the scanner file ended inside a scan record after 2 complete scans "
         "(2 bytes of the cut record ignored)\n"},
        {"syncseq not the record length", [](FixtureFlight& f) { f.scanner[210] = 40; },
         " *** warning - syncseq not ok 40 41\n", ""},
        {"Q120/220 header claiming 300 bytes", [](FixtureFlight& f) { f.scanner[0] = 44, f.scanner[1] = 1; },
         " Total number of points output:  9\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FixtureFlight f;
        c.damage(f);
        test::RunResult r = f.run();
        EXPECT_EQ(r.status, 0);
        // Compared in full, so an empty string demands that nothing at all is written to standard
        // error.
        EXPECT_EQ(r.errors, c.errors);
        EXPECT_NE(r.listing.find(c.listing_has), std::string::npos) << r.listing;
        // The report is printed only by a run that reaches its end; check_row uses the same words
        // to prove the opposite for a stop.
        EXPECT_NE(r.listing.find(" Total number of scans read:"), std::string::npos);
    }
}

}  // namespace
}  // namespace veska
