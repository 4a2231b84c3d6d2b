// Runs at the capacities of the run's tables: a trajectory of 487999 points inside
// the time window, a geoid grid of exactly 500000 values and scans of 1000
// measurements. Each must run correctly and fast; the times are printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/fixture_flight.hpp"

namespace veska {
namespace {

using test::FixtureFlight;

/// A generous bound that only a run gone quadratic or stuck would exceed, also in
/// the sanitizer build.
constexpr double slow_run_seconds = 30;

/// Runs the fixture and returns the wall time of the program run in seconds.
double timed_run(const FixtureFlight& f, test::RunResult& r)
{
    const std::string control = f.write_inputs();
    const auto start = std::chrono::steady_clock::now();
    r = test::run_veska(f.dir.path().string(), control);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// `n` trajectory records 0.05 s apart, the last one 0.5 s after 10:00:00, so the
/// fixture's scans at 10:00:00 lie at the very end of the table.
std::string long_trajectory(int n)
{
    std::string text;
    text.reserve(static_cast<std::size_t>(n) * 26);
    char line[64];
    for (int k = 0; k < n; ++k) {
        const double t = 10.0 + (0.5 - (n - 1 - k) * 0.05) / 3600;
        text.append(line, static_cast<std::size_t>(std::snprintf(line, sizeof line, "%.10f 60 10 1000\n", t)));
    }
    return text;
}

TEST(Capacity, TrajectoryTableHolds487999PointsAndStopsAtTheNext)
{
    struct Case {
        int points;
        int status;
        const char* listing_has;
        const char* errors;
    };
    const Case cases[] = {
        {487999, 0, "\n GPS read:487999 gps/attitude data, min max spacing (sec):     0.05     0.05\n", ""},
        {488000, 1, " Polynomial coefficients used:", "*** too many gps points - increase nmax\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.points);
        FixtureFlight f;
        f.trajectory = long_trajectory(c.points);
        f.control.window = "3.0 10.01";
        test::RunResult r;
        const double seconds = timed_run(f, r);
        std::printf("[capacity] trajectory of %d points: %.2f s\n", c.points, seconds);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.errors, c.errors);
        EXPECT_NE(r.listing.find(c.listing_has), std::string::npos) << r.listing;
        EXPECT_LT(seconds, slow_run_seconds);
        if (c.status != 0) {
            // The stop comes before any point: the outputs exist and are empty.
            for (const char* out : {"points.txt", "centre.txt", "test.out", "test_pcorr.out"}) {
                EXPECT_TRUE(std::filesystem::is_regular_file(f.path(out))) << out;
                EXPECT_EQ(f.file(out), "") << out;
            }
        } else {
            // The search walked to the end of the table: every shot georeferenced below
            // the aircraft's position there.
            EXPECT_NE(r.listing.find(" Total number of points output:  9\n"), std::string::npos);
            EXPECT_NE(r.listing.find(" range of output lat/lon:    60.0000   60.0000    9.9898   10.0102\n"),
                      std::string::npos) << r.listing;
        }
    }
}

TEST(Capacity, GeoidGridOfExactly500000Values)
{
    // 500 rows 0.004 degree apart from 59 N, 1000 columns 0.002 degree apart from 9.5 E;
    // the height of row r is r / 100 m, so at 60 N (row 251) the geoid lies 2.51 m up.
    std::string grid = "59 60.996 9.5 11.498 0.004 0.002\n";
    grid.reserve(4'000'000);
    char value[16];
    for (int r = 500; r >= 1; --r) {
        const int n = std::snprintf(value, sizeof value, "%d.%02d", r / 100, r % 100);
        for (int c = 0; c < 1000; ++c) grid.append(value, static_cast<std::size_t>(n)).push_back(c < 999 ? ' ' : '\n');
    }
    FixtureFlight f;
    f.geoid = grid;
    f.control.geoidfile = "geoid.txt";
    test::RunResult r;
    const double seconds = timed_run(f, r);
    std::printf("[capacity] geoid grid of 500000 values: %.2f s\n", seconds);
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_NE(r.listing.find("\n - geoid file read OK - 500 1000\n"), std::string::npos) << r.listing;
    // The nadir shot lies 800 m below the aircraft at 1000 m: 200 m less the geoid.
    EXPECT_NE(r.listing.find("      1     1 10.0000001 60.000000  10.000000  197.49  20 0000011\n"),
              std::string::npos) << r.listing;
    EXPECT_LT(seconds, slow_run_seconds);
}

TEST(Capacity, ScansOf1000Measurements)
{
    FixtureFlight f;
    f.scanner = wide_scanner_bytes(200, 1000);
    test::RunResult r;
    const double seconds = timed_run(f, r);
    std::printf("[capacity] 200 scans of 1000 measurements: %.2f s\n", seconds);
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_NE(r.listing.find(" bytes pr meas:   10, measurements per scan: 1000\n"), std::string::npos);
    EXPECT_NE(r.listing.find(" Total number of scans read:  201\n Total number of points output:  200000\n"),
              std::string::npos) << r.listing;
    // Every scan sweeps from right to left of nadir once: one centre per scan.
    const std::string centres = f.file("centre.txt");
    EXPECT_EQ(std::count(centres.begin(), centres.end(), '\n'), 200);
    const std::string points = f.file("points.txt");
    EXPECT_EQ(std::count(points.begin(), points.end(), '\n'), 200000);
    EXPECT_LT(seconds, slow_run_seconds);
}

}  // namespace
}  // namespace veska
