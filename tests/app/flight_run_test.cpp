// Whole runs of the program on the small fixture flight and variants of it built in
// the test, with the listing and every output file checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/byte_stream.hpp"
#include "georef/georeference.hpp"
#include "support/fixture_flight.hpp"

namespace veska {
namespace {

using test::FixtureFlight;

long line_count(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

TEST(FlightRun, HeaderOnlyFileEndsWithTheStartingValues)
{
    FixtureFlight f;
    f.scanner = fixture_scanner_bytes(0);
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
        EXPECT_TRUE(std::filesystem::exists(f.path(out))) << out;
        EXPECT_EQ(f.file(out), "") << out;
    }
}

// The whole listing of a two-scan run, checked line by line against values worked out
// by hand: nadir straight below the aircraft, 50 gon to either side at 800 m.
TEST(FlightRun, ListingAndOutputsOfASmallFlight)
{
    FixtureFlight f;
    f.scanner = fixture_scanner_bytes(2);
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
    const double dlon = side / (nautical_metres_per_degree * std::cos(60 * M_PI / 180));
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
    FixtureFlight f;
    Q120Header h = fixture_header();
    set_identity_calibration(h);
    f.scanner = fixture_scanner(h, {three_shots()});
    f.control.options = "1 1 2 F T 0 T";  // binary output, calibration on (identity set)
    f.control.poly = "0 0 0 0";
    test::RunResult r = f.run();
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
        FixtureFlight f;  // " 0" is a name, not the no-file mark; a centre file named 0 is written
        f.scanner = fixture_scanner_bytes(1);
        f.control.outfile = " 0";
        f.control.centrefile = "0";
        test::RunResult r = f.run();
        ASSERT_EQ(r.status, 0) << r.errors;
        EXPECT_EQ(line_count(f.file(" 0")), 3);
        EXPECT_EQ(f.file("0").size(), 62u);
        EXPECT_EQ(r.listing.find("*** only vertical output"), std::string::npos);
    }
    {
        FixtureFlight f;  // no point file: points are still counted, centres still written, no regression
        f.scanner = fixture_scanner_bytes(1);
        f.control.outfile = "0";
        f.control.options = "1 1 1 F F 1 T";
        test::RunResult r = f.run();
        ASSERT_EQ(r.status, 0) << r.errors;
        EXPECT_NE(r.listing.find("\n *** only vertical output\n"), std::string::npos);
        EXPECT_NE(r.listing.find(" Total number of points output:  3\n"), std::string::npos);
        EXPECT_NE(r.listing.find(" range of ground heights:             9999.00 -9999.00\n"), std::string::npos);
        EXPECT_NE(r.listing.find("output on:  0                                   \n"), std::string::npos);
        EXPECT_EQ(r.listing.find("Regression"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(f.path("0")));
        EXPECT_EQ(f.file("centre.txt").size(), 62u);
    }
}

/// Trajectory text: one record a line of time (seconds after 10:00:00) and latitude,
/// at 10 E and 1000 m.
std::string trajectory_of(const std::vector<std::pair<double, double>>& records)
{
    std::string text;
    for (const auto& [seconds, lat] : records) {
        char line[64];
        std::snprintf(line, sizeof line, "%.9f %g 10 1000\n", 10 + seconds / 3600, lat);
        text += line;
    }
    return text;
}

// A trajectory gap is found while a scan's points are placed, before any is written;
// its line comes after the lines of the points before the gap. Scan 2 comes a second
// after scan 1, so its first point reports a time gap; the trajectory stops between
// that point and the next one and starts again two seconds later.
TEST(FlightRun, TrajectoryGapLineFollowsTheLinesOfTheScansPointsBefore)
{
    FixtureFlight f;
    ScanTrailer later = fixture_trailer(1);
    later.scan_timer = 1000000;
    ScannerFileWriter w;
    w.header(fixture_header()).scan(fixture_trailer(0), three_shots()).scan(later, three_shots());
    f.scanner = w.str();
    std::vector<std::pair<double, double>> records;
    for (int k = -20; k <= 1; ++k) records.push_back({0.5 * k, 60});
    records.push_back({1.00015, 60});  // between the shots at 1.0001 s and 1.0002 s
    records.push_back({3, 60});
    f.trajectory = trajectory_of(records);
    test::RunResult r = f.run();
    ASSERT_EQ(r.status, 0) << r.errors;
    const std::string lines =
        "\n ** time gap scan      2   1 10.0002778, seconds     1.000\n"
        " *** gps time gap > 1.00 sec, scans skipped at time:   10.0003  10.0003\n"
        " \n Total number of scans read:  2\n";
    EXPECT_NE(r.listing.find(lines), std::string::npos) << r.listing;
    EXPECT_EQ(line_count(f.file("points.txt")), 4);
}

// A measurement shorter than 1.5 m is dropped before the trajectory is consulted, one
// of exactly 1.5 m goes on; the laser range extremes take the measurements that pass
// the position window, not those of a scan flown outside it.
TEST(FlightRun, MinimumRangeAndTheRangeExtremes)
{
    FixtureFlight f;
    std::vector<RawMeasurement> first = three_shots(), second = three_shots();
    first[0].range_count = 23;  // 1.4375 m
    first[1].range_count = 24;  // 1.5 m
    for (RawMeasurement& m : second) m.range_count = 16000;  // 1000 m
    ScanTrailer later = fixture_trailer(1);
    later.scan_timer = 1500000;
    ScannerFileWriter w;
    w.header(fixture_header()).scan(fixture_trailer(0), first).scan(later, second);
    f.scanner = w.str();
    f.trajectory = trajectory_of({{-1, 60}, {-0.5, 60}, {0, 60}, {0.5, 60}, {1, 62}, {1.5, 62}, {2, 62}});
    test::RunResult r = f.run();
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_NE(r.listing.find(" Total number of points output:  2\n"
                             " min and max laser range measured:       1.50   800.00\n"
                             " min and max flight elevation:        1000.00  1000.00\n"),
              std::string::npos)
        << r.listing;
}

TEST(FlightRun, RegressionReportClosesTheListing)
{
    FixtureFlight f;
    f.scanner = fixture_scanner_bytes(1);
    f.control.options = "1 1 1 F F 1 T";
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
