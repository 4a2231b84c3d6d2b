// Trajectory: reading inside the widened window, speeds and statistics, and the
// interpolation with its gap rule, window and extremes.
#include "reference/trajectory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/stop.hpp"
#include "support/capture.hpp"
#include "support/test_files.hpp"

namespace veska {
namespace {

using test::Captured;
using test::TempDir;

std::string exact(double v)
{
    char s[64];
    std::snprintf(s, sizeof s, "%.17g", v);
    return s;
}

RunControl window_control(double t1, double t2, bool lattit)
{
    RunControl rc;
    rc.t1 = t1;
    rc.t2 = t2;
    rc.lattit = lattit;
    rc.latmin = -90;
    rc.latmax = 90;
    rc.lonmin = -180;
    rc.lonmax = 180;
    return rc;
}

/// What one readgps call left behind.
struct GpsRead {
    Trajectory traj;
    std::string listing;
    std::string stopped;
    long lines_read = 0;
};

GpsRead read_gps_text(const std::string& text, const RunControl& rc)
{
    FreeReader in;
    in.open_text(text, "gps.txt");
    GpsRead r;
    Captured cap;
    try {
        readgps(in, rc, r.traj, cap.out);
    } catch (const RunStop& s) {
        r.stopped = s.message();
    }
    r.listing = cap.text();
    r.lines_read = in.line_number();
    return r;
}

std::vector<double> times(const Trajectory& traj)
{
    std::vector<double> t;
    for (const GpsPoint& p : traj.points) t.push_back(p.t);
    return t;
}

TEST(Readgps, WindowWidenedByOneSecondAndEarlyEnd)
{
    const double tlo = 10 - 1.0 / 3600, thi = 11 + 1.0 / 3600;
    std::string text = exact(std::nextafter(tlo, 0.0)) + " 50 10 100\n" +  // just before: dropped
                       exact(tlo) + " 50 10 100\n" +                        // stored
                       "10.5 50 10 100\n" +                                 //
                       exact(thi) + " 50 10 100\n" +                        // stored
                       exact(std::nextafter(thi, 99.0)) + " 50 10 100\n" +  // ends the reading
                       "10.7 50 10 100\n" +                                 // inside again, never read
                       "bad line\n";
    GpsRead r = read_gps_text(text, window_control(10, 11, false));
    ASSERT_EQ(r.stopped, "");
    EXPECT_EQ(times(r.traj), (std::vector<double>{tlo, 10.5, thi}));
    EXPECT_EQ(r.traj.ngps, 3);
    EXPECT_EQ(r.lines_read, 5);
}

TEST(Readgps, RecordsAreFreeFormatReads)
{
    // A record may continue over lines; extra values on its last line are ignored; an
    // incomplete record at the end of the file is not stored and is no error.
    std::string text = "10.1, 50.5\n 10.25 120\n10.2 51 11 130 99 99\n10.3 52\n";
    GpsRead r = read_gps_text(text, window_control(10, 11, false));
    ASSERT_EQ(r.stopped, "");
    ASSERT_EQ(r.traj.ngps, 2);
    EXPECT_EQ(r.traj.points[0].lat, 50.5);
    EXPECT_EQ(r.traj.points[0].lon, 10.25);
    EXPECT_EQ(r.traj.points[0].h, 120);
    EXPECT_EQ(r.traj.points[1].t, 10.2);
    EXPECT_EQ(r.traj.points[1].h, 130);
}

TEST(Readgps, AttitudeAndHeadingFold)
{
    struct Case {
        double heading_in, heading;
    } cases[] = {{180, 180}, {181, -179}, {541, 181}, {-200, -200}, {-180, -180}, {359.5, -0.5}};
    for (const Case& c : cases) {
        std::string text = "10.1 50 10 100 1.5 -2.5 " + exact(c.heading_in) + "\n";
        GpsRead r = read_gps_text(text, window_control(10, 11, true));
        ASSERT_EQ(r.traj.ngps, 1);
        EXPECT_EQ(r.traj.points[0].pitch, 1.5);
        EXPECT_EQ(r.traj.points[0].roll, -2.5);
        EXPECT_EQ(r.traj.points[0].heading, c.heading) << c.heading_in;
    }
    // With 4-value records the angles are 0 and the next line is the next record.
    GpsRead r = read_gps_text("10.1 50 10 100\n10.2 51 11 101\n", window_control(10, 11, false));
    ASSERT_EQ(r.traj.ngps, 2);
    for (const GpsPoint& p : r.traj.points) {
        EXPECT_EQ(p.pitch, 0);
        EXPECT_EQ(p.roll, 0);
        EXPECT_EQ(p.heading, 0);
    }
}

TEST(Readgps, MalformedValueIsAnInputError)
{
    GpsRead r = read_gps_text("10.1 50 10 100\n10.2 51 1O 101\n", window_control(10, 11, false));
    EXPECT_EQ(r.stopped, "gps.txt line 2: expected a real for lon, found '1O'");
}

TEST(Readgps, StatisticsReport)
{
    struct Case {
        const char* name;
        std::string text;
        const char* listing;
    } cases[] = {
        {"two speeds", "10 50 10 0\n" + exact(10 + 1.0 / 3600) + " 50.001 10 0\n" + exact(10 + 3.0 / 3600) + " 50.002 10 0\n",
         "\n GPS read:     3 gps/attitude data, min max spacing (sec):     1.00     2.00\n"
         " minimum and maximum velocity (km/h):    200.1   400.3\n"},
        {"no point", "", "\n GPS read:     0 gps/attitude data, min max spacing (sec):  9999.90     0.00\n"
                         " minimum and maximum velocity (km/h):   9999.9 -9999.9\n"},
        {"one point", "10.5 50 10 0\n", "\n GPS read:     1 gps/attitude data, min max spacing (sec):  9999.90     0.00\n"
                                        " minimum and maximum velocity (km/h):   9999.9 -9999.9\n"},
        // Equal times: zero spacing, infinite speed; no movement as well: 0/0, which
        // enters neither extreme.
        {"equal times", "10 50 10 0\n10 50.001 10 0\n10 50.001 10 0\n",
         "\n GPS read:     3 gps/attitude data, min max spacing (sec):     0.00     0.00\n"
         " minimum and maximum velocity (km/h):   9999.9     Inf\n"},
        // Times running backward: negative spacing and speed enter as they are.
        {"backward", "10.5 50 10 0\n" + exact(10.5 - 2.0 / 3600) + " 50.001 10 0\n",
         "\n GPS read:     2 gps/attitude data, min max spacing (sec):    -2.00     0.00\n"
         " minimum and maximum velocity (km/h):   -200.1  -200.1\n"},
    };
    for (const Case& c : cases) {
        GpsRead r = read_gps_text(c.text, window_control(10, 11, false));
        ASSERT_EQ(r.stopped, "") << c.name;
        EXPECT_EQ(r.listing, c.listing) << c.name;
    }
}

TEST(Readgps, SpeedsInSinglePrecisionWithSinglePrecisionFactor)
{
    // 1.375 degrees of latitude in a quarter of an hour: 152891.75 m over 900 s.
    GpsRead r = read_gps_text("0 0 0 0\n0.25 1.375 0 0\n0.5 1.375 0.5 0\n", window_control(0, 1, false));
    ASSERT_EQ(r.traj.ngps, 3);
    const double ms = 152891.75 / 900;
    const float expected = static_cast<float>(ms * static_cast<double>(3.6f));
    ASSERT_NE(expected, static_cast<float>(ms * 3.6));  // the case tells the two factors apart
    EXPECT_EQ(r.traj.points[1].speed, expected);
    EXPECT_EQ(r.traj.points[0].speed, expected);  // the first point takes the first interval's speed
    // The eastward distance uses the cosine of the later point's latitude.
    const double east = 111194 * (std::cos(0.01745329252 * 1.375) * 0.5);
    EXPECT_EQ(r.traj.points[2].speed, static_cast<float>(east / 900 * static_cast<double>(3.6f)));
}

/// A trajectory file of n records, 0.1 s apart from 10 h on, all inside the window.
std::string many_records(int n)
{
    std::string text;
    text.reserve(static_cast<std::size_t>(n) * 32);
    char line[64];
    for (int k = 0; k < n; ++k) {
        int len = std::snprintf(line, sizeof line, "%.8f 50.%06d 10 1000\n", 10 + k / 36000.0, k % 1000000);
        text.append(line, static_cast<std::size_t>(len));
    }
    return text;
}

TEST(Readgps, TableCapacity)
{
    TempDir dir;
    RunControl rc = window_control(0, 100, false);
    struct Case {
        int records;
        std::string tail;
        const char* stopped;
        std::int32_t ngps;
    } cases[] = {
        {nmax - 1, "", "", nmax - 1},
        {nmax - 1, "200 50 10 1000\n", "", nmax - 1},  // one more record, beyond the window
        {nmax, "", "*** too many gps points - increase nmax", 0},
    };
    for (const Case& c : cases) {
        std::string path = dir.file("gps.txt");
        test::write_file(path, many_records(c.records) + c.tail);
        FreeReader in;
        in.open(path);
        Trajectory traj;
        Captured cap;
        std::string stopped;
        try {
            readgps(in, rc, traj, cap.out);
        } catch (const RunStop& s) {
            stopped = s.message();
        }
        EXPECT_EQ(stopped, c.stopped) << c.records;
        if (c.ngps > 0) {
            EXPECT_EQ(traj.ngps, c.ngps);
            EXPECT_EQ(traj.points.back().lat, 50.487998);  // the last record of the window
            EXPECT_EQ(cap.text().substr(0, 17), "\n GPS read:487999");
        }
    }
}

}  // namespace
}  // namespace veska
