// Trajectory lookup at a measurement time: search, weights, gap rule, window,
// extremes, attitude and the heading seam.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "reference/trajectory.hpp"
#include "support/capture.hpp"

namespace veska {
namespace {

using test::Captured;

constexpr double step = 1.0 / 8192;  // hours, about 0.44 s; dyadic so that weights are exact

GpsPoint point(double t, double lat, double lon = 10, double h = 1000)
{
    GpsPoint p;
    p.t = t;
    p.lat = lat;
    p.lon = lon;
    p.h = h;
    return p;
}

Trajectory table(std::vector<GpsPoint> points)
{
    Trajectory traj;
    traj.points = std::move(points);
    traj.ngps = static_cast<std::int32_t>(traj.points.size());
    return traj;
}

RunControl open_window()
{
    RunControl rc;
    rc.latmin = -90;
    rc.latmax = 90;
    rc.lonmin = -180;
    rc.lonmax = 180;
    return rc;
}

std::string gap_line(double ta, double thr)
{
    char s[128];
    std::snprintf(s, sizeof s, " *** gps time gap > 1.00 sec, scans skipped at time: %9.4f%9.4f\n", ta, thr);
    return s;
}

TEST(GpsInterp, SearchOnlyMovesForwardAndWeightsClamp)
{
    Trajectory traj = table({point(0, 50), point(step, 51), point(2 * step, 53), point(3 * step, 56)});
    RunControl rc = open_window();
    Captured cap;
    struct Call {
        double thr;
        std::int32_t igps;
        double lat;
    } calls[] = {
        {0.5 * step, 1, 50.5},
        {step, 1, 51},              // equal to t(igps+1): no advance, w = 1
        {1.5 * step, 2, 52},
        {0.25 * step, 2, 51},       // earlier than t(igps): no move back, w = 0
        {2.75 * step, 3, 55.25},
        {100, 3, 56},               // after the last point: the last interval with w = 1
        {200, 3, 56},
    };
    for (const Call& c : calls) {
        AircraftState s;
        ASSERT_EQ(gps_interp(traj, c.thr, rc, s, cap.out), Lookup::state) << c.thr;
        EXPECT_EQ(traj.igps, c.igps) << c.thr;
        EXPECT_EQ(s.lat, c.lat) << c.thr;
    }
    EXPECT_EQ(cap.text(), "");
    EXPECT_FALSE(traj.gap_reported);
}

TEST(GpsInterp, AttitudeMisalignmentsHeadingSeamAndSpeed)
{
    RunControl rc = open_window();
    rc.dpitch = 0.5;
    rc.droll = -0.25;
    rc.dhead = 0.125;
    struct Case {
        double a, b;  ///< headings at p and q
        double w;
        double heading;
    } cases[] = {
        {179, -179, 0.5, 180.125},   // across the seam
        {-179, 179, 0.5, 180.125},
        {170, -170, 0.75, 185.125},  // not brought back into -180..180
        {91, -91, 0.5, 180.125},
        {90, -91, 0.5, -0.375},      // 90 is not above 90: no adjustment
        {100, -80, 0.5, 10.125},     // -80 is not below -90
        {-100, 80, 0.25, -54.875},  // 80 is not above 90
        {0, 0, 0.5, 0.125},          // no attitude in the file: the misalignment alone
    };
    for (const Case& c : cases) {
        GpsPoint p = point(0, 50), q = point(step, 50);
        p.heading = c.a;
        q.heading = c.b;
        p.pitch = 2;
        q.pitch = 4;
        p.roll = -1;
        q.roll = 1;
        p.speed = 200;
        q.speed = 240;
        Trajectory traj = table({p, q});
        Captured cap;
        AircraftState s;
        ASSERT_EQ(gps_interp(traj, c.w * step, rc, s, cap.out), Lookup::state);
        EXPECT_EQ(s.heading, c.heading) << c.a << " " << c.b;
        EXPECT_EQ(s.pitch, 2 + 2 * c.w + 0.5);
        EXPECT_EQ(s.roll, -1 + 2 * c.w - 0.25);
        EXPECT_EQ(s.speed, 200 + 40 * c.w);
    }
}

TEST(GpsInterp, GapRuleReportsOncePerRunOfGaps)
{
    // Intervals: 1-2 fine, 2-3 a 2 s gap, 3-4 fine, 4-5 a 3 s gap, 5-6 fine but outside
    // the window, 6-7 a 5 s gap, 7-8 fine.
    const double t1 = 10, t2 = t1 + step, t3 = t2 + 2.0 / 3600, t4 = t3 + step, t5 = t4 + 3.0 / 3600, t6 = t5 + step,
                 t7 = t6 + 5.0 / 3600, t8 = t7 + step;
    Trajectory traj = table({point(t1, 50), point(t2, 50), point(t3, 50), point(t4, 50), point(t5, 60), point(t6, 60),
                             point(t7, 50), point(t8, 50)});
    RunControl rc = open_window();
    rc.latmax = 55;
    struct Call {
        double thr;
        Lookup verdict;
        std::string message;
    } calls[] = {
        {9.9, Lookup::gap, ""},                              // before t(1): gap, flag starts set
        {t1, Lookup::gap, ""},                               // at t(1) too
        {t1 + step / 2, Lookup::state, ""},
        {t2 + 1.0 / 3600, Lookup::gap, gap_line(t2, t2 + 1.0 / 3600)},
        {t2 + 1.5 / 3600, Lookup::gap, ""},                  // same run of gaps
        {t3 + step / 2, Lookup::state, ""},
        {t4 + 1.0 / 3600, Lookup::gap, gap_line(t4, t4 + 1.0 / 3600)},
        {t5 + step / 2, Lookup::outside, ""},                // passes the gap rule: clears the flag
        {t6 + 1.0 / 3600, Lookup::gap, gap_line(t6, t6 + 1.0 / 3600)},
        {t8 + 1, Lookup::state, ""},                         // after the end: last point, no message
    };
    Captured cap;
    std::string expected;
    for (const Call& c : calls) {
        AircraftState s;
        EXPECT_EQ(gps_interp(traj, c.thr, rc, s, cap.out), c.verdict) << c.thr;
        expected += c.message;
        EXPECT_EQ(cap.text(), expected) << c.thr;
    }
}

TEST(GpsInterp, IntervalLengthsAtTheOneSecondLimit)
{
    struct Case {
        const char* name;
        std::vector<GpsPoint> points;
        double thr;
        Lookup verdict;
    } cases[] = {
        {"exactly one second", {point(0, 50), point(1.0 / 3600, 51)}, 1.0 / 7200, Lookup::state},
        {"hours to 15 decimals", {point(10, 50), point(10.000277777777777, 51)}, 10.0001, Lookup::state},
        {"hours to 8 decimals", {point(10, 50), point(10.00027778, 51)}, 10.0001, Lookup::gap},
        {"equal times at the end", {point(0, 50), point(step, 51), point(step, 52)}, 2 * step, Lookup::gap},
        {"backward at the end", {point(0, 50), point(2 * step, 51), point(step, 52)}, 3 * step, Lookup::gap},
    };
    for (const Case& c : cases) {
        Trajectory traj = table(c.points);
        RunControl rc = open_window();
        Captured cap;
        AircraftState s;
        EXPECT_EQ(gps_interp(traj, c.thr, rc, s, cap.out), c.verdict) << c.name;
    }
}

TEST(GpsInterp, NoBracketingIntervalIsAGap)
{
    struct Case {
        const char* name;
        std::vector<GpsPoint> points;
        double thr;
        double ta;
    } cases[] = {
        {"no point", {}, 5, 0},
        {"one point", {point(3, 50)}, 5, 3},
        {"one point, earlier time", {point(3, 50)}, 2, 3},
        {"before the first point", {point(3, 50), point(3 + step, 50)}, 2.5, 3},
        {"at the first point", {point(3, 50), point(3 + step, 50)}, 3, 3},
    };
    for (const Case& c : cases) {
        Trajectory traj = table(c.points);
        traj.gap_reported = false;  // as after an earlier good interpolation
        RunControl rc = open_window();
        Captured cap;
        AircraftState s;
        EXPECT_EQ(gps_interp(traj, c.thr, rc, s, cap.out), Lookup::gap) << c.name;
        EXPECT_EQ(cap.text(), gap_line(c.ta, c.thr)) << c.name;
        EXPECT_TRUE(traj.gap_reported) << c.name;
    }
}

TEST(GpsInterp, PositionWindowAndElevationExtremes)
{
    RunControl rc = open_window();
    rc.latmin = 50;
    rc.latmax = 51;
    rc.lonmin = 10;
    rc.lonmax = 11;
    Trajectory traj = table({point(0, 50, 10, 900), point(step, 51, 11, 1100), point(2 * step, 51, 11.5, 1300),
                             point(3 * step, 51.5, 10.5, 1500), point(4 * step, 48.5, 10, 1700)});
    struct Step {
        double thr;
        Lookup verdict;
    } steps[] = {
        {0, Lookup::gap},              // at t(1): no interval yet
        {0.5 * step, Lookup::state},   // lat 50.5, h 1000
        {step, Lookup::state},         // on the upper bounds: lat 51, lon 11, h 1100
        {1.5 * step, Lookup::outside}, // lon 11.25
        {2.5 * step, Lookup::outside}, // lat 51.25
        {3.5 * step, Lookup::state},   // lat 50, lon 10.25, h 1600: lower latitude bound
        {4.5 * step, Lookup::outside}, // after the end: point 5, below both bounds
    };
    Captured cap;
    for (const Step& s : steps) {
        AircraftState state;
        EXPECT_EQ(gps_interp(traj, s.thr, rc, state, cap.out), s.verdict) << s.thr;
    }
    EXPECT_EQ(traj.elev_min, 1000);
    EXPECT_EQ(traj.elev_max, 1600);

    reset_extremes(traj);
    EXPECT_EQ(traj.elev_min, 9999);
    EXPECT_EQ(traj.elev_max, -9999);
}

}  // namespace
}  // namespace veska
