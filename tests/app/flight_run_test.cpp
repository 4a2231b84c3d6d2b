// Whole runs of the program on small flights built in the test: scanner file,
// trajectory, optional geoid grid and control input, with the listing and every
// output file checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/byte_stream.hpp"
#include "scanner/scanner_file_writer.hpp"
#include "support/control_lines.hpp"
#include "support/run_veska.hpp"
#include "support/test_files.hpp"

namespace veska {
namespace {

// Units that are exact in binary keep the hand computations exact: 1/64 gon per
// angle count gives 6400 counts per facet and exactly 100 gon for count 3200.
constexpr float range_unit = 0.0625f;
constexpr float angle_unit = 0.015625f;
constexpr float timer_unit = 0.000001f;
constexpr std::uint32_t nadir = 3200;  // 100 gon
constexpr std::uint32_t left = 4800;   // 150 gon: 50 gon to the left of the track
constexpr std::uint32_t right = 1600;  // 50 gon: 50 gon to the right

// A flight at 10:00:00 GPS time: the aircraft holds 60 N 10 E at 1000 m, heading north.
struct Flight {
    test::TempDir dir;
    test::ControlLines control;
    std::vector<std::vector<RawMeasurement>> scans;
    std::string trajectory;

    Flight()
    {
        control.epoch = "0 0 0";
        control.sync = "0.0 T";
        control.window = "9.99 10.01";
        control.area = "59 61 9 11";
        control.options = "1 1 1 F F 0 T";
        for (int k = 0; k <= 40; ++k) trajectory += std::to_string(10.0 + (k - 20) * 0.5 / 3600) + " 60 10 1000\n";
    }

    /// A scan of three shots: right, nadir, left, each 800 m long, amplitudes 10, 20, 30.
    static std::vector<RawMeasurement> three_shots()
    {
        return {{12800, 10, right, 100}, {12800, 20, nadir, 200}, {12800, 30, left, 300}};
    }

    void options_for_regression() { control.options = "1 1 1 F F 1 T"; }

    test::RunResult run() { return run_with([](Q120Header&) {}); }

    template <class Change>
    test::RunResult run_with(Change change, int meas_per_scan = 3)
    {
        Q120Header h;
        change(h);
        h.meas_per_scan = static_cast<std::int16_t>(meas_per_scan);
        h.range_unit = range_unit;
        h.angle_unit = angle_unit;
        h.timer_unit = timer_unit;
        h.time_epoch_text = epoch_text(10, 0, 0);
        ScannerFileWriter w(dir.file("scan.bin"));
        w.header(h);
        for (std::size_t k = 0; k < scans.size(); ++k) {
            ScanTrailer t;
            t.scan_counter = static_cast<std::uint16_t>(100 + k);
            t.gps_sync_flags = 3;
            t.gps_seconds = 0;
            t.scan_timer = static_cast<std::uint32_t>(50000 * k);  // 20 scans per second
            w.scan(t, scans[k]);
        }
        w.finish();
        test::write_file(dir.file("traj.txt"), trajectory);
        return test::run_veska(dir.path().string(), control.text());
    }

    std::string file(const char* name) const { return test::read_file(dir.file(name)); }
};

long line_count(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

TEST(FlightRun, HeaderOnlyFileEndsWithTheStartingValues)
{
    Flight f;
    test::RunResult r = f.run();
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.errors, "veska: warning: no point was output: the scanner file holds no complete scan record\n");
    const std::string expected_tail =
        " \n"
        " Total number of scans read:  1\n"
        " Total number of points output:  0\n"
        " min and max laser range measured:    9999.00 -9999.00\n"
        " min and max flight elevation:        9999.00 -9999.00\n"
        " range of ground heights:             9999.00 -9999.00\n"
        " min and max polynomial correction:   9999.00 -9999.00\n"
        " range of output lat/lon:  9999.0000-9999.0000 9999.0000-9999.0000\n"
        " \n"
        " scanpt data (thr,lat,lon,h,ampl,i) output on:  points.txt                          \n"
        " center pts (thr,lat,lon,h,ampl,i,airh,range):  centre.txt                          \n";
    ASSERT_GE(r.listing.size(), expected_tail.size());
    EXPECT_EQ(r.listing.substr(r.listing.size() - expected_tail.size()), expected_tail);
    const std::string banner =
        "\n === VESKA === output Q240 scanner surface points\n"
        " Offset/misalignment parameters used:   0.00  0.00  0.00  0.00  0.00  0.00\n"
        " Polynomial coefficients used:    0.0000   0.0000   0.0000   0.0000\n";
    EXPECT_EQ(r.listing.substr(0, banner.size()), banner);
    EXPECT_NE(r.listing.find("\n \n Reading scanner data from:  scan.bin                            \n"),
              std::string::npos);
    for (const char* out : {"points.txt", "centre.txt", "test.out", "test_pcorr.out"}) {
        EXPECT_TRUE(std::filesystem::exists(f.dir.file(out))) << out;
        EXPECT_EQ(f.file(out), "") << out;
    }
}

// The whole listing of a two-scan run, checked line by line against values worked out
// by hand: nadir straight below the aircraft, 50 gon to either side at 800 m.
TEST(FlightRun, ListingAndOutputsOfASmallFlight)
{
    Flight f;
    f.scans = {Flight::three_shots(), Flight::three_shots()};
    f.control.poly = "1 0 0 0";
    test::RunResult r = f.run();
    ASSERT_EQ(r.status, 0) << r.errors;
    const std::string expected =
        "\n"
        " === VESKA === output Q240 scanner surface points\n"
        " Offset/misalignment parameters used:   0.00  0.00  0.00  0.00  0.00  0.00\n"
        " Polynomial coefficients used:    1.0000   0.0000   0.0000   0.0000\n"
        "\n"
        " GPS read:    41 gps/attitude data, min max spacing (sec):     0.50     0.50\n"
        " minimum and maximum velocity (km/h):      0.0     0.0\n"
        " \n"
        " Reading scanner data from:  scan.bin                            \n"
        "\n"
        " RIEGL Q120/220 HEADER bytes: 210, bytes pr scan:   41, protocol id: 1\n"
        " scanner output: measid  77\n"
        " - range\n"
        " - intensity\n"
        " - angle\n"
        " - synctimer\n"
        " bytes pr meas:   10, measurements per scan:    3\n"
        " range,angle and timer units:    0.062500    0.015625    0.000001\n"
        " instrument id:  Q120      polarangle id:  4\n"
        " time epoch:  2003/06/12 10:00:00               hr,min,sec = 10 0 0\n"
        " time source: GPS      syncflag: 0000001\n"
        " RIEGL calibration parameters:\n"
        " a   0.000      0.000      0.000    \n"
        " b   0.000      0.000      0.000    \n"
        " c   0.000      0.000      0.000    \n"
        " d   0.000      0.000      0.000    \n"
        " e1  0.000      0.000      0.000     eps1  0.000    \n"
        " e2  0.000      0.000      0.000     eps2  0.000    \n"
        " e3  0.000      0.000      0.000     eps3  0.000    \n"
        " e4  0.000      0.000      0.000     eps4  0.000    \n"
        "\n"
        " - Riegl calibration par not used\n"
        " File start epoch: 10.00000    10  0  0.00, dtsec:   0.00\n"
        "\n"
        " First scan epoch (seconds from GPS init):    0.000000\n"
        " scan no:   1   1, time (hr) 10.000000, GPS sync flags: 0000011\n"
        "      1     1 10.0000001 60.000000  10.000000  200.00  20 0000011\n"
        " scan no:   2   2, time (hr) 10.000014, GPS sync flags: 0000011\n"
        " \n"
        " Total number of scans read:  3\n"
        " Total number of points output:  6\n"
        " min and max laser range measured:     800.00   800.00\n"
        " min and max flight elevation:        1000.00  1000.00\n"
        " range of ground heights:              200.00   434.31\n"
        " min and max polynomial correction:      0.00     0.00\n"
        " range of output lat/lon:    60.0000   60.0000    9.9898   10.0102\n"
        " \n"
        " scanpt data (thr,lat,lon,h,ampl,i) output on:  points.txt                          \n"
        " center pts (thr,lat,lon,h,ampl,i,airh,range):  centre.txt                          \n";
    EXPECT_EQ(r.listing, expected);

    // Points worked out by hand: 50 gon from nadir is pi/4 at 800 m, so the side shots
    // lie 565.685 m across the track (55560 m per degree of longitude at 60 N) and
    // 565.685 m below the aircraft; x = (i - 1.5) * 0.01 gives the correction x^2.
    const double side = 800 * std::sin(M_PI / 4);
    const double dlon = side / (111120 * std::cos(60 * M_PI / 180));
    std::string points;
    for (int scan = 0; scan < 2; ++scan) {
        const double t0 = 10 + scan * 0.05 / 3600;
        const double lon[3] = {10 + dlon, 10, 10 - dlon};
        const double h[3] = {1000 - side, 200, 1000 - side};
        for (int i = 1; i <= 3; ++i) {
            const double x = (i - 1.5) * 0.01;
            char line[64];
            std::snprintf(line, sizeof line, "%9.6f%10.6f%11.6f%8.2f %3d%4d\n", t0 + i * 1e-4 / 3600, 60.0, lon[i - 1],
                          h[i - 1] - x * x, 10 * i, i);
            points += line;
        }
    }
    EXPECT_EQ(f.file("points.txt"), points);
    // Each scan's centre is its nadir shot; the centre record adds airh and range.
    EXPECT_EQ(f.file("centre.txt"),
              "  10.0000001 60.000000  10.000000  200.00  20 1000.00  800.00\n"
              "  10.0000139 60.000000  10.000000  200.00  20 1000.00  800.00\n");
    // Scan 1 writes its three height correction test lines only when |h| < 3 m.
    EXPECT_EQ(f.file("test_pcorr.out"), "");
    EXPECT_EQ(f.file("test.out"), "");
}

TEST(FlightRun, BinaryPointsAndTheCalibrationTestLines)
{
    Flight f;
    f.scans = {Flight::three_shots()};
    f.control.options = "1 1 2 F T 0 T";  // binary output, calibration on (identity set)
    f.control.poly = "0 0 0 0";
    // The identity calibration set: axis along y, unit facet normals, no offsets.
    test::RunResult r = f.run_with([](Q120Header& h) {
        h.cal.c[1] = 1;
        for (auto& e : h.cal.e) e[2] = 1;
    });
    ASSERT_EQ(r.status, 0) << r.errors;
    const std::string bin = f.file("points.txt");
    ASSERT_EQ(bin.size(), 3u * 18);
    const auto* b = reinterpret_cast<const std::uint8_t*>(bin.data());
    // Nadir shot: thr 10 h + 200 us, 60 N 10 E, 200 m; amplitude 20, index 2.
    EXPECT_EQ(le_i32(b + 18), static_cast<std::int32_t>(std::lround((10 + 2e-4 / 3600) * 1e7)));
    EXPECT_EQ(le_i32(b + 18 + 4), 600000000);
    EXPECT_EQ(le_i32(b + 18 + 8), 100000000);
    EXPECT_EQ(le_i32(b + 18 + 12), 200000);
    EXPECT_EQ(b[18 + 16], 20);
    EXPECT_EQ(b[18 + 17], 2);
    // Only measurement 1 of scan 1 writes a calibration test line; with the identity
    // set the corrected and uncorrected scan vectors agree.
    EXPECT_EQ(f.file("test.out"), "test      1     1   1  -45.0   45.0 r    0.00  565.69  565.69 u    0.00  565.69  565.69\n");
}

TEST(FlightRun, NamesOfThePointAndCentreFiles)
{
    {
        Flight f;  // " 0" is a name, not the no-file mark; a centre file named 0 is written
        f.scans = {Flight::three_shots()};
        f.control.outfile = " 0";
        f.control.centrefile = "0";
        test::RunResult r = f.run();
        ASSERT_EQ(r.status, 0) << r.errors;
        EXPECT_EQ(line_count(f.file(" 0")), 3);
        EXPECT_EQ(f.file("0").size(), 62u);
        EXPECT_EQ(r.listing.find("*** only vertical output"), std::string::npos);
    }
    {
        Flight f;  // no point file: points are still counted, centres still written, no regression
        f.scans = {Flight::three_shots()};
        f.control.outfile = "0";
        f.control.options = "1 1 1 F F 1 T";
        test::RunResult r = f.run();
        ASSERT_EQ(r.status, 0) << r.errors;
        EXPECT_NE(r.listing.find("\n *** only vertical output\n"), std::string::npos);
        EXPECT_NE(r.listing.find(" Total number of points output:  3\n"), std::string::npos);
        EXPECT_NE(r.listing.find(" range of ground heights:             9999.00 -9999.00\n"), std::string::npos);
        EXPECT_NE(r.listing.find("output on:  0                                   \n"), std::string::npos);
        EXPECT_EQ(r.listing.find("Regression"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(f.dir.file("0")));
        EXPECT_EQ(f.file("centre.txt").size(), 62u);
    }
}

TEST(FlightRun, CutScannerFiles)
{
    struct Case {
        const char* what;
        std::size_t cut;  // bytes removed from the end of a two-scan file
        int status;
        const char* scans_read;
        const char* warning;
    };
    const Case cases[] = {
        {"inside a measurement of scan 2", 9 + 25, 0, " Total number of scans read:  2\n",
         "veska: warning: the scanner file ended inside a scan record after 1 complete scan "
         "(7 bytes of the cut record ignored)\n"},
        {"right after scan 2's syncseq", 41 - 2, 0, " Total number of scans read:  2\n",
         "veska: warning: the scanner file ended inside a scan record after 1 complete scan "
         "(2 bytes of the cut record ignored)\n"},
        {"inside the trailer of scan 2", 4, 1, nullptr, nullptr},
        {"at the first trailer byte of scan 2", 9, 1, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        Flight f;
        f.scans = {Flight::three_shots(), Flight::three_shots()};
        f.run();
        std::string bytes = f.file("scan.bin");
        test::write_file(f.dir.file("scan.bin"), bytes.substr(0, bytes.size() - c.cut));
        test::RunResult r = test::run_veska(f.dir.path().string(), f.control.text());
        EXPECT_EQ(r.status, c.status) << c.what;
        if (c.scans_read) {
            EXPECT_NE(r.listing.find(c.scans_read), std::string::npos) << c.what;
            EXPECT_EQ(r.errors, c.warning) << c.what;
        } else {
            EXPECT_EQ(r.errors, "*** end of file inside a scan record trailer of scan.bin\n") << c.what;
            EXPECT_EQ(r.listing.find("Total number of scans"), std::string::npos) << c.what;
            // What was written before the error is kept: scan 1's points and centre.
            EXPECT_EQ(line_count(f.file("points.txt")), 3) << c.what;
            EXPECT_EQ(f.file("centre.txt").size(), 62u) << c.what;
        }
    }
}

TEST(FlightRun, RegressionReportClosesTheListing)
{
    Flight f;
    f.scans = {Flight::three_shots()};
    f.options_for_regression();
    test::RunResult r = f.run();
    ASSERT_EQ(r.status, 0) << r.errors;
    // Only points within 3 m of the geoid enter; here none does, so both pivots are singular.
    const std::string tail =
        " Regression of surface relative to geoid:\n"
        " no of points used in regression:  0 , parameters:  2\n"
        " *** warning: detrending  2 singularities\n"
        " bias:   0.00 m, slope (roll0): -0.00 degrees\n"
        " polynomial coefficients :   0.0000   0.0000   0.0000   0.0000\n";
    ASSERT_GE(r.listing.size(), tail.size());
    EXPECT_EQ(r.listing.substr(r.listing.size() - tail.size()), tail);
}

}  // namespace
}  // namespace veska
