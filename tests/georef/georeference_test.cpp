// Ground points of single measurements: scan angles, full and simplified modes, the
// calibration correction with its test file, and the geoid reduction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "georef/georeference.hpp"
#include "support/capture.hpp"

namespace veska {
namespace {

constexpr double D = 0.01745329252;
const double pi = std::acos(-1.0);

/// A level flight to the north at 50 N 10 E, 1000 m high, zero lever arm, full mode.
struct Flight : ::testing::Test {
    RunControl rc;
    RieglCalibration cal;
    AircraftState ac;

    Flight()
    {
        rc.lgeoref = true;
        rc.isign = 1;
        ac.lat = 50, ac.lon = 10, ac.h = 1000;
        ac.speed = 250;
        // The calibration set that reproduces the plain beam geometry.
        cal.c[1] = 1;
        cal.e[0][2] = 1, cal.e[1][1] = 1, cal.e[2][0] = 1, cal.e[3][2] = -1;
    }

    GroundPoint at(double range, double angle, OutFile* test_out = nullptr, const GeoidGrid* geoid = nullptr,
                   std::int32_t i = 1, std::int32_t scan_no = 1, std::int32_t iscan = 1, double thr = 12.5) const
    {
        GeorefSetup g{&rc, &cal, geoid, test_out};
        Measurement m;
        m.range = range;
        m.angle = angle;
        m.thr = thr;
        return georeference(g, m, i, scan_no, iscan, ac);
    }

    /// Metres north and east of the aircraft for a ground point.
    double north(const GroundPoint& p) const { return (p.lat - ac.lat) / deg_per_metre; }
    double east(const GroundPoint& p) const
    {
        return (p.lon - ac.lon) * std::cos(D * ac.lat) * nautical_metres_per_degree;
    }
};

TEST(GonToRadians, StoredDoubleAboveTheTwelveDecimals)
{
    EXPECT_EQ(gon_to_rad, std::nextafter(0.015707963268, 1.0));
    EXPECT_EQ(gon_to_rad, 0.015707963268000003);
    // The twelve-decimal double would put 100 gon just right of nadir.
    EXPECT_LT(100 * 0.015707963268 - 1.5707963268, 0);
}

TEST_F(Flight, NadirAtHundredGonLiesStraightBelow)
{
    const GroundPoint p = at(500, 100);
    EXPECT_GT(p.theta, 0);
    EXPECT_LT(p.theta, 3e-16);
    EXPECT_EQ(p.alpha, 100 * gon_to_rad);
    EXPECT_EQ(p.lat, ac.lat);
    EXPECT_NEAR(p.lon, ac.lon, 1e-15);
    EXPECT_EQ(p.h, ac.h - 500);
}

TEST_F(Flight, ScanGeometryInTheBodyFrame)
{
    const double r = 400, k = std::sin(pi / 4) * r;
    const struct {
        const char* what;
        double heading;
        std::int32_t isign;
        double angle;
        double north, east, up;
    } cases[] = {
        {"150 gon, to the left", 0, 1, 150, 0, -k, -k},
        {"50 gon, to the right", 0, 1, 50, 0, k, -k},
        {"150 gon flying east: north", 90, 1, 150, k, 0, -k},
        {"150 gon flying south: east", 180, 1, 150, 0, k, -k},
        {"isign -1, 300 gon nadir", 0, -1, 300, 0, 0, -r},
        {"isign -1, 100 gon up", 0, -1, 100, 0, 0, r},
        {"isign -1, 350 gon, to the right", 0, -1, 350, 0, k, -k},
    };
    for (const auto& c : cases) {
        ac.heading = c.heading;
        rc.isign = c.isign;
        const GroundPoint p = at(r, c.angle);
        EXPECT_NEAR(north(p), c.north, 1e-6) << c.what;
        EXPECT_NEAR(east(p), c.east, 1e-6) << c.what;
        EXPECT_NEAR(p.h - ac.h, c.up, 1e-6) << c.what;
    }
    // Flying east the longitude stays put to within 1e-12 degree.
    ac.heading = 90;
    rc.isign = 1;
    EXPECT_LT(std::fabs(at(r, 150).lon - ac.lon), 1e-12);
}

TEST_F(Flight, DeflectionIsNeverReducedWithNegativeSign)
{
    rc.isign = -1;
    for (double angle = 0; angle <= 400; angle += 12.5) {
        const GroundPoint p = at(100, angle);
        EXPECT_LT(p.theta, 0) << angle;
        EXPECT_GE(p.theta, -2.5 * pi - 1e-9) << angle;
        EXPECT_LE(p.theta, -pi / 2 + 1e-9) << angle;
    }
    EXPECT_NEAR(at(100, 300).theta, -2 * pi, 1e-9);
}

TEST_F(Flight, DegreeOfLongitudeAtSixtyNorth)
{
    // A lever arm of 55560 m to the right, beam at nadir, heading north: one degree east.
    ac.lat = 60;
    rc.offy = 55560;
    const GroundPoint p = at(10, 100);
    EXPECT_LT(std::fabs((p.lon - ac.lon) - 1) * 55560, 1e-6);
}

TEST_F(Flight, AttitudeTurnsTheScanVector)
{
    // Heading about z, then pitch about y, then roll about x, in the north-east-down
    // frame, composed from the three elementary rotations.
    rc.offx = 1.5, rc.offy = -2.0, rc.offz = 3.0;
    const struct {
        double heading, pitch, roll, angle;
    } cases[] = {{30, 0, 0, 120}, {0, 10, 0, 120}, {0, 0, -5, 80}, {-135, 4, 12, 137}, {250, -8, -20, 61}};
    const double r = 350;
    for (const auto& c : cases) {
        ac.heading = c.heading, ac.pitch = c.pitch, ac.roll = c.roll;
        const GroundPoint p = at(r, c.angle);
        const double th = c.angle * gon_to_rad - 1.5707963268;
        double v[3] = {rc.offx, rc.offy - std::sin(th) * r, r * std::cos(th) + rc.offz};
        const double ph = c.roll * D, te = c.pitch * D, ps = c.heading * D;
        // roll about x
        double w[3] = {v[0], std::cos(ph) * v[1] - std::sin(ph) * v[2], std::sin(ph) * v[1] + std::cos(ph) * v[2]};
        // pitch about y
        v[0] = std::cos(te) * w[0] + std::sin(te) * w[2], v[1] = w[1], v[2] = -std::sin(te) * w[0] + std::cos(te) * w[2];
        // heading about z
        w[0] = std::cos(ps) * v[0] - std::sin(ps) * v[1], w[1] = std::sin(ps) * v[0] + std::cos(ps) * v[1], w[2] = v[2];
        EXPECT_NEAR(north(p), w[0], 1e-7) << c.heading << " " << c.pitch << " " << c.roll;
        EXPECT_NEAR(east(p), w[1], 1e-7) << c.heading << " " << c.pitch << " " << c.roll;
        EXPECT_NEAR(p.h - ac.h, -w[2], 1e-9) << c.heading << " " << c.pitch << " " << c.roll;
    }
}

/// The numbers of a calibration test line: iscan, scan_no, i, theta, alpha, r group, u group.
std::vector<double> fields(const std::string& line)
{
    std::istringstream in(line);
    std::string word;
    std::vector<double> v;
    while (in >> word)
        if (word != "test" && word != "r" && word != "u") v.push_back(std::stod(word));
    return v;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST_F(Flight, CalibrationTestLineLayout)
{
    rc.lrcal = true;
    test::Captured cap;
    at(100, 150, &cap.out, nullptr, 1, 7, 1);
    EXPECT_EQ(cap.text(),
              "test      1     7   1   45.0  135.0 r    0.00  -70.71   70.71 u    0.00  -70.71   70.71\n");
}

TEST_F(Flight, IdentityCalibrationKeepsThePlainGeometry)
{
    rc.lrcal = true;
    rc.offx = 1.25, rc.offy = -0.5, rc.offz = 2.0;
    ac.heading = 37, ac.pitch = 3, ac.roll = -2;
    for (double angle : {60.0, 99.0, 100.0, 131.0, 145.5}) {
        for (std::int32_t scan_no : {1, 2, 3, 4}) {
            test::Captured cap;
            rc.lrcal = true;
            const GroundPoint pc = at(300, angle, &cap.out, nullptr, 1, scan_no, 1);
            rc.lrcal = false;
            const GroundPoint pu = at(300, angle);
            EXPECT_NEAR(north(pc), north(pu), 1e-8) << angle;
            EXPECT_NEAR(east(pc), east(pu), 1e-8) << angle;
            EXPECT_NEAR(pc.h, pu.h, 1e-8) << angle;
            const std::vector<double> f = fields(cap.text());
            ASSERT_EQ(f.size(), 11u);
            EXPECT_EQ(f[1], scan_no);
            for (int k = 0; k < 3; ++k) EXPECT_EQ(f[5 + k], f[8 + k]) << angle << " component " << k;
        }
    }
}

TEST_F(Flight, CalibratedComponentsMapIntoTheBodyFrame)
{
    // d = (0.25, 0.5, 0.75) shifts the scanner's down, backward and right components:
    // the body vector moves by (-0.5, +0.75, +0.25).
    rc.lrcal = true;
    cal.d[0] = 0.25f, cal.d[1] = 0.5f, cal.d[2] = 0.75f;
    test::Captured cap;
    at(200, 123, &cap.out);
    const std::vector<double> f = fields(cap.text());
    ASSERT_EQ(f.size(), 11u);
    EXPECT_NEAR(f[5] - f[8], -0.5, 0.011);
    EXPECT_NEAR(f[6] - f[9], 0.75, 0.011);
    EXPECT_NEAR(f[7] - f[10], 0.25, 0.011);

    // The same shift seen in the ground point, level flight to the north.
    rc.lrcal = true;
    const GroundPoint pc = at(200, 123);
    rc.lrcal = false;
    const GroundPoint pu = at(200, 123);
    EXPECT_NEAR(north(pc) - north(pu), -0.5, 1e-6);
    EXPECT_NEAR(east(pc) - east(pu), 0.75, 1e-6);
    EXPECT_NEAR(pc.h - pu.h, -0.25, 1e-9);
}

TEST_F(Flight, CalibrationTestLinesOnlyForSelectedScansAndMeasurements)
{
    rc.lrcal = true;
    test::Captured cap;
    std::vector<std::pair<std::int32_t, std::int32_t>> expected;
    for (std::int32_t iscan : {1, 2, 10, 11, 21, 500, 501}) {
        for (std::int32_t i : {1, 2, 10, 11, 20, 21, 101, 1000}) {
            at(150, 120, &cap.out, nullptr, i, iscan + 3, iscan);
            if (iscan % 10 == 1 && i % 10 == 1) expected.emplace_back(iscan, i);
        }
    }
    const std::vector<std::string> lines = lines_of(cap.text());
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const std::vector<double> f = fields(lines[k]);
        EXPECT_EQ(f[0], expected[k].first);
        EXPECT_EQ(f[1], expected[k].first + 3);
        EXPECT_EQ(f[2], expected[k].second);
    }
}

TEST_F(Flight, NoCalibrationTestLinesWithoutBothSwitches)
{
    const struct {
        bool lgeoref, lrcal;
    } cases[] = {{true, false}, {false, true}, {false, false}};
    for (const auto& c : cases) {
        rc.lgeoref = c.lgeoref;
        rc.lrcal = c.lrcal;
        test::Captured cap;
        at(150, 120, &cap.out);
        EXPECT_EQ(cap.text(), "") << c.lgeoref << c.lrcal;
    }
}

TEST_F(Flight, SimplifiedMode)
{
    rc.lgeoref = false;
    rc.offz = 2.5;
    const double r = 600, thr = 12.5;
    const double V = ac.speed * 1000;
    const struct {
        const char* what;
        double pitch, roll, angle;
        double lat, lon, h;
    } cases[] = {
        {"nadir", 0, 0, 100, thr, 0, ac.h - r - 2.5},
        {"pitch 5", 5, 0, 100, thr + r * std::sin(5 * D) / V, 0, ac.h - std::cos(5 * D) * r - 2.5},
        {"roll 10", 0, 10, 100, thr, -r * std::sin(10 * D) / V, ac.h - std::cos(10 * D) * r - 2.5},
        {"150 gon, roll -3", 0, -3, 150, thr, -r * std::sin(pi / 4 - 3 * D) / V,
         ac.h - std::cos(pi / 4 - 3 * D) * r - 2.5},
    };
    for (const auto& c : cases) {
        ac.pitch = c.pitch, ac.roll = c.roll;
        const GroundPoint p = at(r, c.angle, nullptr, nullptr, 1, 1, 1, thr);
        EXPECT_NEAR(p.lat, c.lat, 1e-14) << c.what;
        EXPECT_NEAR(p.lon, c.lon, 1e-12) << c.what;
        EXPECT_NEAR(p.h, c.h, 1e-7) << c.what;
    }

    // Heading, the forward and rightward lever arm and the aircraft position play no part.
    ac.pitch = 2, ac.roll = 4;
    const GroundPoint base = at(r, 130);
    ac.heading = 77, ac.lat = -20, ac.lon = 140;
    rc.offx = 9, rc.offy = -9;
    const GroundPoint moved = at(r, 130);
    EXPECT_EQ(moved.lat, base.lat);
    EXPECT_EQ(moved.lon, base.lon);
    EXPECT_EQ(moved.h, base.h);
}

TEST_F(Flight, SimplifiedModeAtZeroSpeedCarriesOn)
{
    rc.lgeoref = false;
    ac.speed = 0;
    const GroundPoint p = at(300, 150);
    EXPECT_TRUE(std::isnan(p.lat));  // 0 / 0 with no pitch
    EXPECT_EQ(p.lon, -INFINITY);     // beam to the left over a zero speed
    EXPECT_NEAR(p.h, ac.h - std::cos(pi / 4) * 300, 1e-7);
}

/// A 3 x 3 grid from 50 to 51 N and 10 to 11 E in half degrees whose height rises
/// 2 m per row northward and 0.1 m per column eastward, from 40 m at the south-west.
GeoidGrid sloped_grid()
{
    GeoidGrid g;
    g.lat1 = 50, g.lat2 = 51, g.lon1 = 10, g.lon2 = 11, g.dlat = 0.5, g.dlon = 0.5;
    g.nlat = 3, g.nlon = 3;
    for (int row = 1; row <= 3; ++row)
        for (int col = 1; col <= 3; ++col) g.heights.push_back(static_cast<float>(40 + 2 * (row - 1) + 0.1 * (col - 1)));
    return g;
}

double sloped_height(double lat, double lon) { return 40 + 2 * ((lat - 50) / 0.5) + 0.1 * ((lon - 10) / 0.5); }

TEST_F(Flight, GeoidTakenAtTheGroundPointInFullMode)
{
    const GeoidGrid grid = sloped_grid();
    ac.lat = 50.3, ac.lon = 10.2, ac.heading = 90;
    const GroundPoint plain = at(2000, 150);
    const GroundPoint reduced = at(2000, 150, nullptr, &grid);
    const double reduction = plain.h - reduced.h;
    EXPECT_EQ(reduced.lat, plain.lat);
    EXPECT_EQ(reduced.lon, plain.lon);
    EXPECT_NEAR(reduction, sloped_height(plain.lat, plain.lon), 1e-5);
    // The point lies 1414 m north of the aircraft: 0.05 m more geoid than below it.
    EXPECT_GT(reduction - sloped_height(ac.lat, ac.lon), 0.04);
}

TEST_F(Flight, GeoidTakenAtTheAircraftInSimplifiedMode)
{
    const GeoidGrid grid = sloped_grid();
    rc.lgeoref = false;
    ac.lat = 50.3, ac.lon = 10.2, ac.roll = 5;
    const GroundPoint plain = at(2000, 150);
    const GroundPoint reduced = at(2000, 150, nullptr, &grid);
    EXPECT_EQ(reduced.lat, plain.lat);
    EXPECT_EQ(reduced.lon, plain.lon);
    EXPECT_NEAR(plain.h - reduced.h, sloped_height(ac.lat, ac.lon), 1e-5);
}

TEST_F(Flight, GeoidNoDataLowersThePoint)
{
    GeoidGrid grid = sloped_grid();
    grid.heights[0] = 9999.5f;  // south-west node
    ac.lat = 50.1, ac.lon = 10.1;
    const GroundPoint plain = at(500, 100);
    const GroundPoint reduced = at(500, 100, nullptr, &grid);
    EXPECT_EQ(reduced.h, plain.h - geoid_no_data);
}

TEST(DeflectionTable, HoldsTheCountsOfOneFacet)
{
    const DeflectionTable facet(6400);
    EXPECT_TRUE(facet.holds(0));
    EXPECT_TRUE(facet.holds(6399));
    EXPECT_FALSE(facet.holds(6400));
    EXPECT_FALSE(facet.holds(-1));  // a measurement whose count is not known
    EXPECT_TRUE(DeflectionTable(DeflectionTable::limit).holds(DeflectionTable::limit - 1));
    for (std::int32_t counts : {0, -5, DeflectionTable::limit + 1}) EXPECT_FALSE(DeflectionTable(counts).holds(0)) << counts;
}

// The full mode takes the sine and cosine of the deflection angle from the table by
// the measurement's angle count: every count of a facet, read as a scan record gives
// it, places the point exactly where the measurement's own sine and cosine put it,
// with either scan angle sign, on the first use of the count and on later ones.
TEST_F(Flight, DeflectionTablePlacesEveryCountAsTheMeasurementItself)
{
    const float angle_unit = 0.015625f;  // 6400 counts to a facet of 100 gon
    const std::int32_t counts = 6400;
    ac.heading = 37, ac.pitch = 3, ac.roll = -2;
    rc.offx = 1.25, rc.offy = -0.5, rc.offz = 2.0;
    long mismatches = 0;
    for (std::int32_t isign : {1, -1}) {
        rc.isign = isign;
        DeflectionTable table(counts);
        for (int pass = 0; pass < 2; ++pass)
            for (std::int32_t key = 0; key < counts; ++key) {
                Measurement m;
                m.range = 300 + key % 7;
                m.angle = angle_unit * static_cast<std::int32_t>(2 * key);
                m.angle_key = key;
                const GroundPoint plain = place_point(GeorefSetup{&rc, &cal, nullptr, nullptr}, m, 2, 1, 1, ac);
                const GroundPoint tabled =
                    place_point(GeorefSetup{&rc, &cal, nullptr, nullptr, &table}, m, 2, 1, 1, ac);
                if ((tabled.lat != plain.lat || tabled.lon != plain.lon || tabled.h != plain.h) && ++mismatches < 10)
                    ADD_FAILURE() << "count " << key << ", isign " << isign << ", pass " << pass;
            }
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace veska
