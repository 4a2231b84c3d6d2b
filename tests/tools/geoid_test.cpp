// veska-geoid: veska's geoid grid cut from a geoid model. Against PROJ: simulated
// lines processed by veska over EGM96 (proj-data's egm96_15.gtx) land where PROJ's
// cs2cs puts the same points' ellipsoidal heights. Small models written here as
// ASCII grids (which GDAL reads) show the nodes and values taken, both longitude
// conventions, the refusals and the datum record; veska-simflight flies over a grid cut
// from one.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "formats/point_records.hpp"
#include "las_shell.hpp"
#include "support/run_veska.hpp"
#include "support/test_files.hpp"

namespace veska::test {
namespace {

namespace fs = std::filesystem;

const std::string geoid_tool = VESKA_TOOLS_DIR "/geoid/veska-geoid";
const std::string simflight_tool = VESKA_TOOLS_DIR "/simflight/veska-simflight";

#define SKIP_WITHOUT_GEOID_TOOL()                                                                      \
    do {                                                                                               \
        if (!fs::exists(geoid_tool))                                                                   \
            GTEST_SKIP() << "veska-geoid is not built (GDAL and PROJ, Debian packages libgdal-dev and " \
                            "libproj-dev, were not found)";                                           \
    } while (false)

std::string geoid_command(const std::string& args) { return quoted(geoid_tool) + " " + args; }

ShellResult run_geoid(const std::string& args, const std::string& dir) { return run_shell(geoid_command(args), dir); }

/// Why the comparison with EGM96 through PROJ cannot run here, or empty.
std::string missing_egm96()
{
    if (!have_program("cs2cs")) return "cs2cs is not installed (Debian package proj-bin)";
    TempDir probe;
    if (run_geoid("--box 0,1,0,1 egm96_15.gtx probe.geoid", probe.path().string()).status != 0)
        return "egm96_15.gtx is not on PROJ's search path (Debian package proj-data)";
    return {};
}

// ---- Small models ----------------------------------------------------------------

/// A geoid model as an ASCII grid: rows x cols nodes from (lat0, lon0), `cell` degrees
/// apart, each value written with four decimals.
struct AsciiModel {
    double lat0 = 0, lon0 = 0, cell = 0.25;
    int rows = 2, cols = 2;
    std::function<double(double lat, double lon)> value;
    std::string no_data;  ///< NODATA_value, when the grid has one

    double lat(int r) const { return lat0 + r * cell; }
    double lon(int c) const { return lon0 + c * cell; }
    /// The node's value as the file holds it, as GDAL reads it into single precision.
    float at(int r, int c) const
    {
        char s[32];
        std::snprintf(s, sizeof s, "%.4f", value(lat(r), lon(c)));
        return std::stof(s);
    }
};

std::string ascii_grid(const AsciiModel& m)
{
    std::ostringstream t;
    t.precision(17);
    t << "ncols " << m.cols << "\nnrows " << m.rows << "\nxllcenter " << m.lon0 << "\nyllcenter " << m.lat0
      << "\ncellsize " << m.cell << "\n";
    if (!m.no_data.empty()) t << "NODATA_value " << m.no_data << "\n";
    for (int r = m.rows - 1; r >= 0; --r) {
        for (int c = 0; c < m.cols; ++c) {
            char s[32];
            std::snprintf(s, sizeof s, "%.4f", m.value(m.lat(r), m.lon(c)));
            t << (c ? " " : "") << s;
        }
        t << "\n";
    }
    return t.str();
}

/// Metres of a smooth undulation, a few metres over a tenth of a degree.
double undulation(double lat, double lon) { return 31 + 4 * std::sin(lat * 47) + 2.5 * std::cos(lon * 29); }

/// A geoid grid file as veska reads it: the header values, the words after them on the
/// first line, the size veska computes, and the values, row 1 (south) first.
struct GridFile {
    double lat1 = 0, lat2 = 0, lon1 = 0, lon2 = 0, dlat = 0, dlon = 0;
    std::map<std::string, std::string> record;  ///< key=value words after the header values
    long nlat = 0, nlon = 0;
    std::vector<float> values;
    float at(long r, long c) const { return values[static_cast<std::size_t>(r * nlon + c)]; }  ///< from 0, south-west
};

GridFile read_grid(const std::string& path)
{
    GridFile g;
    std::istringstream in(read_file(path));
    std::string first;
    std::getline(in, first);
    std::istringstream head(first);
    head >> g.lat1 >> g.lat2 >> g.lon1 >> g.lon2 >> g.dlat >> g.dlon;
    EXPECT_FALSE(head.fail()) << first;
    for (std::string word; head >> word;) {
        const std::size_t eq = word.find('=');
        EXPECT_NE(eq, std::string::npos) << word;
        if (eq != std::string::npos) g.record[word.substr(0, eq)] = word.substr(eq + 1);
    }
    g.nlat = static_cast<long>((g.lat2 - g.lat1) / g.dlat + 1.5);
    g.nlon = static_cast<long>((g.lon2 - g.lon1) / g.dlon + 1.5);
    std::vector<float> north_first;
    for (std::string word; in >> word;) {
        float v = 0;
        const auto r = std::from_chars(word.data(), word.data() + word.size(), v);
        EXPECT_TRUE(r.ec == std::errc() && r.ptr == word.data() + word.size()) << word;
        north_first.push_back(v);
    }
    EXPECT_EQ(static_cast<long>(north_first.size()), g.nlat * g.nlon);
    g.values.resize(north_first.size());
    for (long r = 0; r < g.nlat && static_cast<std::size_t>((g.nlat) * g.nlon) == north_first.size(); ++r)
        for (long c = 0; c < g.nlon; ++c)
            g.values[static_cast<std::size_t>(r * g.nlon + c)] =
                north_first[static_cast<std::size_t>((g.nlat - 1 - r) * g.nlon + c)];
    return g;
}

// ---- Nodes, values and record -------------------------------------------------------

TEST(GeoidGrid, TakesTheModelsOwnNodesAroundTheBoxAndItsFloats)
{
    SKIP_WITHOUT_GEOID_TOOL();
    TempDir dir;
    AsciiModel m;
    m.lat0 = 59.5, m.lon0 = 9.5, m.cell = 0.05, m.rows = 21, m.cols = 21;
    m.value = undulation;
    write_file(dir.file("model.asc"), ascii_grid(m));
    struct Case {
        const char* box;
        const char* step;
        int r_lo, r_hi, c_lo, c_hi, step_n;  ///< the model's nodes expected, from 0
    };
    const Case cases[] = {
        {"60.01,60.12,10.02,10.2", "1", 10, 13, 10, 14, 1},    // inside cells: the enclosing nodes
        {"60,60.1,10,10.2", "1", 10, 12, 10, 14, 1},           // on node lines: those nodes, no more
        {"60.03,60.03,10.07,10.07", "1", 10, 11, 11, 12, 1},   // a point: its cell
        {"59.5,60.5,9.5,10.5", "1", 0, 20, 0, 20, 1},          // the whole model
        {"60.01,60.12,10.02,10.2", "3", 10, 13, 10, 16, 3},    // every third node from the south-west one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box + std::string(" step ") + c.step);
        const ShellResult r = run_geoid(std::string("--box ") + c.box + " --step " + c.step + " model.asc g.geoid",
                                        dir.path().string());
        ASSERT_EQ(r.status, 0) << r.err;
        const GridFile g = read_grid(dir.file("g.geoid"));
        EXPECT_NEAR(g.lat1, m.lat(c.r_lo), 1e-9);
        EXPECT_NEAR(g.lat2, m.lat(c.r_hi), 1e-9);
        EXPECT_NEAR(g.lon1, m.lon(c.c_lo), 1e-9);
        EXPECT_NEAR(g.lon2, m.lon(c.c_hi), 1e-9);
        EXPECT_NEAR(g.dlat, m.cell * c.step_n, 1e-9);
        ASSERT_EQ(g.nlat, (c.r_hi - c.r_lo) / c.step_n + 1);
        ASSERT_EQ(g.nlon, (c.c_hi - c.c_lo) / c.step_n + 1);
        for (long i = 0; i < g.nlat; ++i)
            for (long j = 0; j < g.nlon; ++j)
                ASSERT_EQ(g.at(i, j), m.at(c.r_lo + static_cast<int>(i) * c.step_n, c.c_lo + static_cast<int>(j) * c.step_n))
                    << "node " << i << "," << j;
        // An ASCII grid says nothing of its datum: recorded as unknown.
        EXPECT_EQ(g.record.at("model"), "model.asc");
        EXPECT_EQ(g.record.at("vertical"), "unknown");
        EXPECT_EQ(g.record.at("step"), c.step);
        EXPECT_NE(r.out.find(std::to_string(g.nlat) + " x " + std::to_string(g.nlon) + " values of model.asc"),
                  std::string::npos)
            << r.out;
    }
}

TEST(GeoidGrid, EitherLongitudeConventionOfModelAndBox)
{
    SKIP_WITHOUT_GEOID_TOOL();
    TempDir dir;
    // One model of the same heights with its longitudes east from -180 and one east from 0.
    AsciiModel west;
    west.lat0 = 39.5, west.lon0 = -106, west.cell = 0.1, west.rows = 11, west.cols = 21;
    west.value = [](double lat, double lon) { return undulation(lat, lon < 0 ? lon + 360 : lon); };
    AsciiModel east = west;
    east.lon0 = 254;
    write_file(dir.file("west.asc"), ascii_grid(west));
    write_file(dir.file("east.asc"), ascii_grid(east));
    std::vector<float> first;
    for (const char* model : {"west.asc", "east.asc"}) {
        const struct {
            const char* box;
            double turn;  ///< what the box adds to longitudes east from -180
        } boxes[] = {{"39.93,40.12,-105.17,-104.91", 0}, {"39.93,40.12,254.83,255.09", 360}};
        for (const auto& [box, turn] : boxes) {
            SCOPED_TRACE(std::string(model) + " " + box);
            const ShellResult r = run_geoid(std::string("--box ") + box + " " + model + " g.geoid", dir.path().string());
            ASSERT_EQ(r.status, 0) << r.err;
            const GridFile g = read_grid(dir.file("g.geoid"));
            // In the box's own convention, the same nodes either way.
            EXPECT_NEAR(g.lon1, -105.2 + turn, 1e-9);
            EXPECT_NEAR(g.lon2, -104.9 + turn, 1e-9);
            EXPECT_NEAR(g.lat1, 39.9, 1e-9);
            EXPECT_NEAR(g.lat2, 40.2, 1e-9);
            ASSERT_EQ(g.nlon, 4);
            ASSERT_EQ(g.nlat, 4);
            if (first.empty()) first = g.values;
            EXPECT_EQ(g.values, first);
            EXPECT_EQ(g.at(0, 0), west.at(4, 8));
        }
    }
    // Across the antimeridian a box goes from 0 to 360; a west beyond its east is refused.
    const ShellResult across = run_geoid("--box 39.9,40.1,170,-170 west.asc g.geoid", dir.path().string());
    EXPECT_EQ(across.status, 2);
    EXPECT_NE(across.err.find("a box across the antimeridian is given from 0 to 360 degrees east (170,190)"),
              std::string::npos)
        << across.err;
}

/// The ASCII grid of every case: 60 to 60.5 N, 10 to 10.5 E at 0.05 degrees.
AsciiModel small_model()
{
    AsciiModel m;
    m.lat0 = 60, m.lon0 = 10, m.cell = 0.05, m.rows = 11, m.cols = 11;
    m.value = undulation;
    return m;
}

TEST(GeoidGrid, RefusesInOneLineAndLeavesTheOutputAsItWas)
{
    SKIP_WITHOUT_GEOID_TOOL();
    TempDir dir;
    write_file(dir.file("model.asc"), ascii_grid(small_model()));
    AsciiModel holes = small_model();
    holes.no_data = "-9999";
    holes.value = [](double lat, double lon) {
        return std::fabs(lat - 60.2) < 1e-9 && std::fabs(lon - 10.35) < 1e-9 ? -9999 : undulation(lat, lon);
    };
    write_file(dir.file("holes.asc"), ascii_grid(holes));
    AsciiModel marked = small_model();
    marked.value = [](double lat, double lon) { return lat > 60.42 && lon > 10.42 ? 9999.5 : undulation(lat, lon); };
    write_file(dir.file("marked.asc"), ascii_grid(marked));
    AsciiModel big = small_model();
    big.cell = 0.001, big.rows = 700, big.cols = 800;
    write_file(dir.file("big.asc"), ascii_grid(big));
    write_file(dir.file("bad.gtx"), "not a geoid model\n");
    write_file(dir.file("old.geoid"), "the grid made before\n");
    // A control input naming a scanner file that is not there.
    write_file(dir.file("bad.ctl"), "nosuch.bin\nf.traj\nf.geoid\nf.pts\nf.cen\n 10 30 0\n 0 T\n 10.49 10.51\n"
                                    " -90 90 -180 180\n 1 1 2 T F 1 T\n 0.4 0.1 1.2\n 0 0 0\n 0 0 0 0\n");

    const DataCase cases[] = {
        {"BoxOutsideTheModel", "", geoid_command("--box 61,61.2,10,10.2 model.asc old.geoid"), 1,
         "veska-geoid: the box 61,61.2,10,10.2 reaches outside the model model.asc (latitudes 60 to 60.5, "
         "longitudes 10 to 10.5)\n", ""},
        {"BoxPartlyOutside", "", geoid_command("--box 60.1,60.2,10.4,10.6 model.asc old.geoid"), 1, "reaches outside the model", ""},
        {"NoDataInTheBox", "", geoid_command("--box 60.1,60.3,10.2,10.45 holes.asc old.geoid"), 1,
         "veska-geoid: holes.asc has no data at 1 of the grid's 30 nodes, the first at latitude 60.2, longitude "
         "10.35\n", ""},
        {"VeskasNoDataMarkInTheBox", "", geoid_command("--box 60.4,60.5,10.4,10.5 marked.asc old.geoid"), 1,
         "marked.asc has no data at 4 of the grid's 9 nodes, the first at latitude 60.45, longitude 10.45", ""},
        {"TooManyValues", "", geoid_command("--box 60,60.698,10,10.798 big.asc old.geoid"), 1,
         "veska-geoid: the grid would hold 558501 values (699 x 799), more than the 500000 veska reads; --step 2 "
         "fits\n", ""},
        {"UnreadableModel", "", geoid_command("--box 60,60.1,10,10.1 bad.gtx old.geoid"), 1,
         "veska-geoid: bad.gtx: GDAL cannot read it as a raster", ""},
        {"ModelNowhere", "", geoid_command("--box 60,60.1,10,10.1 no_such_model.gtx old.geoid"), 1,
         "veska-geoid: no_such_model.gtx: no such file here nor on PROJ's search path", ""},
        {"ControlVeskaRefuses", "", geoid_command("--control bad.ctl model.asc old.geoid"), 1, "veska-geoid: *** cannot open", ""},
        {"OutputIsTheModel", "", geoid_command("--box 60,60.1,10,10.1 model.asc model.asc"), 1, "model.asc", ""},
        {"BoxAndControl", "", geoid_command("--box 60,60.1,10,10.1 --control bad.ctl model.asc old.geoid"), 2,
         "veska-geoid: --box and --control cannot both be given (try 'veska-geoid --help')\n", ""},
        {"NothingToCover", "", geoid_command("model.asc old.geoid"), 2,
         "veska-geoid: --box or --control is needed: what to cover (try 'veska-geoid --help')\n", ""},
        {"BadStep", "", geoid_command("--step 0 --box 60,60.1,10,10.1 model.asc old.geoid"), 2, "the step must be a whole number",
         ""},
    };
    for (const DataCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(run_data_case(c, dir.path().string(), ""));
    }
    // The step suggested fits.
    const ShellResult fits = run_geoid("--step 2 --box 60,60.698,10,10.798 big.asc g.geoid", dir.path().string());
    ASSERT_EQ(fits.status, 0) << fits.err;
    const GridFile g = read_grid(dir.file("g.geoid"));
    EXPECT_EQ(g.nlat * g.nlon, 350 * 400);
    EXPECT_EQ(g.record.at("step"), "2");
}

// ---- Lines over EGM96, against PROJ -------------------------------------------------

/// The lines of a text, each without its line end.
std::vector<std::string> text_lines(const std::string& text)
{
    std::vector<std::string> l;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) l.push_back(line);
    return l;
}

std::string joined_lines(const std::vector<std::string>& lines)
{
    std::string t;
    for (const std::string& l : lines) t += l + "\n";
    return t;
}

std::vector<formats::SurveyPoint> binary_points(const std::string& path)
{
    formats::SurveyPointReader in(path, formats::PointFormat::binary);
    std::vector<formats::SurveyPoint> pts;
    for (formats::SurveyPoint p; in.next(p);) pts.push_back(p);
    return pts;
}

struct Place {
    const char* name;
    std::vector<std::string> flight;  ///< the simulator's arguments for the line
};

void PrintTo(const Place& p, std::ostream* os) { *os << p.name; }

class OverEgm96 : public ::testing::TestWithParam<Place> {};

TEST_P(OverEgm96, EveryPointWithinTwoMillimetresOfProj)
{
    SKIP_WITHOUT_GEOID_TOOL();
    const std::string why = missing_egm96();
    if (!why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    const std::string d = dir.path().string();
    std::string args = quoted(simflight_tool) + " --out . --name f --scans 60 --meas 80 --output binary";
    for (const std::string& a : GetParam().flight) args += " " + a;
    const ShellResult sim = run_shell(args, d);
    ASSERT_EQ(sim.status, 0) << sim.err;

    // The line's geoid grid from EGM96, over what its trajectory covers.
    const ShellResult cut = run_geoid("egm96_15.gtx --control f.ctl f.geoid", d);
    ASSERT_EQ(cut.status, 0) << cut.err;
    const GridFile grid = read_grid(dir.file("f.geoid"));
    EXPECT_EQ(grid.record.at("vertical"), "EPSG:5773");
    EXPECT_EQ(grid.record.at("model"), "egm96_15.gtx");

    const std::string control = read_file(dir.file("f.ctl"));
    const RunResult with = run_veska(d, control);
    ASSERT_EQ(with.status, 0) << with.errors;
    std::vector<std::string> lines = text_lines(control);
    lines[2] = "0";
    lines[3] = "ellipsoidal.bpts";
    lines[4] = "ellipsoidal.cen";
    const RunResult without = run_veska(d, joined_lines(lines));
    ASSERT_EQ(without.status, 0) << without.errors;

    const std::vector<formats::SurveyPoint> above_geoid = binary_points(dir.file("f.bpts"));
    const std::vector<formats::SurveyPoint> ellipsoidal = binary_points(dir.file("ellipsoidal.bpts"));
    ASSERT_EQ(above_geoid.size(), ellipsoidal.size());
    ASSERT_GT(ellipsoidal.size(), 4000u);

    // Every point's ellipsoidal height through PROJ, in one call.
    std::string in;
    for (const formats::SurveyPoint& p : ellipsoidal) {
        char s[96];
        std::snprintf(s, sizeof s, "%.7f %.7f %.3f\n", static_cast<double>(p.lat_e7) / 1e7,
                      static_cast<double>(p.lon_e7) / 1e7, static_cast<double>(p.h_mm) / 1000);
        in += s;
    }
    write_file(dir.file("ellipsoidal.txt"), in);
    const ShellResult proj = run_shell("cs2cs -f %.6f EPSG:4979 EPSG:4326+5773 < ellipsoidal.txt", d);
    ASSERT_EQ(proj.status, 0) << proj.err;
    std::istringstream out(proj.out);
    int reported = 0;
    double largest = 0;
    for (std::size_t k = 0; k < ellipsoidal.size(); ++k) {
        double lat = 0, lon = 0, h = 0;
        out >> lat >> lon >> h;
        ASSERT_FALSE(out.fail()) << "cs2cs gave no height for point " << k;
        const formats::SurveyPoint& p = above_geoid[k];
        ASSERT_EQ(p.lat_e7, ellipsoidal[k].lat_e7) << "point " << k;
        ASSERT_EQ(p.lon_e7, ellipsoidal[k].lon_e7) << "point " << k;
        const double diff = static_cast<double>(p.h_mm) / 1000 - h;
        largest = std::max(largest, std::fabs(diff));
        if (std::fabs(diff) > 0.002 && reported++ < 5)
            ADD_FAILURE() << "point " << k << " at " << lat << ", " << lon << ": veska " << p.h_mm / 1000.0
                          << " m above the geoid, PROJ " << h << " m";
    }
    // The line lies over real undulations: the geoid is tens of metres away from the ellipsoid.
    EXPECT_GT(std::fabs(static_cast<double>(ellipsoidal[0].h_mm - above_geoid[0].h_mm)), 10000);
    RecordProperty("largest_difference_mm", std::to_string(largest * 1000));
}

// Each line crosses one of the model's node lines, so its points interpolate in two cells.
INSTANTIATE_TEST_SUITE_P(
    Places, OverEgm96,
    ::testing::Values(Place{"NorwegianSea", {"--lat", "65.999", "--lon", "4", "--heading", "10", "--surface", "sea"}},
                      Place{"AntarcticGlacier",
                            {"--lat", "-70.3", "--lon", "71.2495", "--heading", "80", "--surface", "ice", "--height",
                             "600"}},
                      Place{"RockyMountains",
                            {"--lat", "40.1", "--lon", "-105.0015", "--heading", "95", "--surface", "hills"}}),
    [](const ::testing::TestParamInfo<Place>& info) { return std::string(info.param.name); });

TEST(GeoidGrid, DatumRecordLeavesVeskasRunAsItWas)
{
    SKIP_WITHOUT_GEOID_TOOL();
    TempDir dir;
    const std::string d = dir.path().string();
    write_file(dir.file("model.asc"), ascii_grid(small_model()));
    const ShellResult sim = run_shell(quoted(simflight_tool) + " --out . --name f --scans 40 --meas 40 --lat 60.2 "
                                                               "--lon 10.2 --output binary",
                                      d);
    ASSERT_EQ(sim.status, 0) << sim.err;
    const ShellResult cut = run_geoid("--control f.ctl model.asc f.geoid", d);
    ASSERT_EQ(cut.status, 0) << cut.err;
    const std::string control = read_file(dir.file("f.ctl"));
    const RunResult recorded = run_veska(d, control);
    ASSERT_EQ(recorded.status, 0) << recorded.errors;
    const std::string points = read_file(dir.file("f.bpts"));

    // The same grid with nothing after the six header values.
    std::vector<std::string> lines = text_lines(read_file(dir.file("f.geoid")));
    std::istringstream head(lines[0]);
    std::string six, word;
    for (int k = 0; k < 6 && head >> word; ++k) six += " " + word;
    ASSERT_NE(lines[0], six);
    lines[0] = six;
    write_file(dir.file("f.geoid"), joined_lines(lines));
    const RunResult plain = run_veska(d, control);
    ASSERT_EQ(plain.status, 0) << plain.errors;
    EXPECT_EQ(plain.listing, recorded.listing);
    EXPECT_EQ(plain.errors, recorded.errors);
    EXPECT_EQ(read_file(dir.file("f.bpts")), points);
}

// ---- The simulator over a model's grid ---------------------------------------------

TEST(GeoidGrid, SimulatedFlightOverAModelsGridLandsOnTheSurface)
{
    SKIP_WITHOUT_GEOID_TOOL();
    TempDir dir;
    const std::string d = dir.path().string();
    AsciiModel m;
    m.lat0 = 59.9, m.lon0 = 9.9, m.cell = 0.01, m.rows = 21, m.cols = 21;
    m.value = undulation;
    write_file(dir.file("model.asc"), ascii_grid(m));
    ASSERT_EQ(run_geoid("--box 59.95,60.06,9.95,10.05 model.asc world.geoid", d).status, 0);
    // Starting on a node of the model: the aircraft flies 400 m above the sea (0.35 m
    // above the geoid) plus the node's height.
    const ShellResult sim = run_shell(quoted(simflight_tool) + " --out . --name f --scans 60 --meas 60 --lat 60 "
                                                               "--lon 10 --output binary --geoid-model world.geoid",
                                      d);
    ASSERT_EQ(sim.status, 0) << sim.err;
    std::istringstream traj(read_file(dir.file("f.traj")));
    double t = 0, lat = 0, lon = 0, h = 0;
    traj >> t >> lat >> lon >> h;
    EXPECT_NEAR(h, 400.35 + m.at(10, 10), 1e-6);

    // The line's grid is cut from the model's, with its record.
    const GridFile world = read_grid(dir.file("world.geoid"));
    const GridFile line = read_grid(dir.file("f.geoid"));
    EXPECT_EQ(line.record, world.record);
    EXPECT_DOUBLE_EQ(line.dlat, world.dlat);
    const long r0 = std::lround((line.lat1 - world.lat1) / world.dlat), c0 = std::lround((line.lon1 - world.lon1) / world.dlon);
    for (long i = 0; i < line.nlat; ++i)
        for (long j = 0; j < line.nlon; ++j) ASSERT_EQ(line.at(i, j), world.at(r0 + i, c0 + j));

    const RunResult run = run_veska(d, read_file(dir.file("f.ctl")));
    ASSERT_EQ(run.status, 0) << run.errors;
    // Every shot with a return lands on the surface point the beam hit: within half a
    // range unit (5 mm) and half the output's last digit.
    const std::vector<formats::SurveyPoint> pts = binary_points(dir.file("f.bpts"));
    std::vector<std::vector<double>> hits;
    for (const std::string& l : text_lines(read_file(dir.file("f.truth")))) {
        std::istringstream w(l);
        long scan = 0;
        int i = 0;
        std::string status;
        double thr = 0, la = 0, lo = 0, hh = 0;
        w >> scan >> i >> status >> thr >> la >> lo >> hh;
        if (status == "P") hits.push_back({la, lo, hh});
    }
    ASSERT_EQ(pts.size(), hits.size());
    ASSERT_GT(pts.size(), 3000u);
    int reported = 0;
    for (std::size_t k = 0; k < pts.size(); ++k) {
        const double north = (static_cast<double>(pts[k].lat_e7) / 1e7 - hits[k][0]) * 111120;
        const double east = (static_cast<double>(pts[k].lon_e7) / 1e7 - hits[k][1]) * 111120 * std::cos(hits[k][0] * M_PI / 180);
        const double up = static_cast<double>(pts[k].h_mm) / 1000 - hits[k][2];
        if ((std::fabs(north) > 0.0107 || std::fabs(east) > 0.0107 || std::fabs(up) > 0.00551) && reported++ < 5)
            ADD_FAILURE() << "point " << k << ": north " << north << " m, east " << east << " m, up " << up << " m";
    }
}

TEST(GeoidGrid, SimulatorRefusesAModelGridThatMissesTheLine)
{
    SKIP_WITHOUT_GEOID_TOOL();
    TempDir dir;
    const std::string d = dir.path().string();
    write_file(dir.file("model.asc"), ascii_grid(small_model()));
    ASSERT_EQ(run_geoid("--box 60.3,60.4,10.3,10.4 model.asc world.geoid", d).status, 0);
    const ShellResult sim = run_shell(quoted(simflight_tool) + " --out . --name f --lat 60 --lon 10 --geoid-model "
                                                               "world.geoid",
                                      d);
    EXPECT_EQ(sim.status, 1);
    EXPECT_NE(sim.err.find("world.geoid (latitudes 60.3 to 60.4, longitudes 10.3 to 10.4) does not cover the line"),
              std::string::npos)
        << sim.err;
    EXPECT_FALSE(fs::exists(dir.file("f.ctl")));
}

}  // namespace
}  // namespace veska::test
