// veska-las's LAS 1.4 files (point data record format 6) read back by readers no one
// here wrote (copc and laz-perf under Node.js), their X and Y turned back into latitude
// and longitude by PROJ's cs2cs, their WKT record read by GDAL's gdalsrsinfo: the
// sample flight, a line in the southern hemisphere, points near the pole (UPS), a CRS
// asked for, straight from a line against the simulator's truth, and the refusals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "las_shell.hpp"
#include "point_files.hpp"
#include "support/run_veska.hpp"
#include "support/test_files.hpp"

namespace veska::test {
namespace {

using nlohmann::json;

const std::string las_tool = VESKA_TOOLS_DIR "/las/veska-las";
const std::string simflight_tool = VESKA_TOOLS_DIR "/simflight/veska-simflight";
const std::filesystem::path node_dir = std::filesystem::path(__FILE__).parent_path() / "las_node";
constexpr double metres_per_degree = 111320.0;

/// What the two readers found in a LAS 1.4 file.
struct ReadBack {
    int version_major = 0, version_minor = 0, format = 0, record_length = 0;
    std::uint64_t count = 0;
    int encoding = -1, source = -1;
    double scale[3] = {}, offset[3] = {}, min[3] = {}, max[3] = {};
    std::vector<std::uint64_t> returns;
    std::vector<std::string> vlrs;  ///< "USER ID LENGTH"
    std::string wkt;
    struct Point {
        double x, y, z;
        int intensity, return_number, returns, classification;
        double scan_angle;
        int user_data, source, channel;
        double gps_time;
    };
    std::vector<Point> points;  ///< copc's
    std::uint64_t lazperf_count = 0;
    int lazperf_format = 0, lazperf_length = 0;
    struct Raw {
        std::int64_t x, y, z;
        double gps_time;
    };
    std::vector<Raw> raw;  ///< laz-perf's
};

bool have_readers()
{
    return have_program("node") && std::filesystem::exists(node_dir / "node_modules" / "copc") &&
           std::filesystem::exists(node_dir / "node_modules" / "laz-perf");
}

ReadBack read_back(const std::string& las)
{
    ReadBack f;
    const ShellResult r = run_shell("node read_las14.mjs " + test::quoted(las), node_dir.string());
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::string key;
        in >> key;
        if (key == "version") in >> f.version_major >> f.version_minor;
        else if (key == "format") in >> f.format >> f.record_length;
        else if (key == "count") in >> f.count;
        else if (key == "encoding") in >> f.encoding;
        else if (key == "source") in >> f.source;
        else if (key == "scale") in >> f.scale[0] >> f.scale[1] >> f.scale[2];
        else if (key == "offset") in >> f.offset[0] >> f.offset[1] >> f.offset[2];
        else if (key == "min") in >> f.min[0] >> f.min[1] >> f.min[2];
        else if (key == "max") in >> f.max[0] >> f.max[1] >> f.max[2];
        else if (key == "returns") for (std::uint64_t n; in >> n;) f.returns.push_back(n);
        else if (key == "vlr") f.vlrs.push_back(line.substr(4));
        else if (key == "wkt") f.wkt = line.substr(4);
        else if (key == "point") {
            std::size_t k;
            ReadBack::Point p;
            in >> k >> p.x >> p.y >> p.z >> p.intensity >> p.return_number >> p.returns >> p.classification >>
                p.scan_angle >> p.user_data >> p.source >> p.gps_time >> p.channel;
            EXPECT_EQ(k, f.points.size());
            f.points.push_back(p);
        } else if (key == "lazperf") {
            in >> f.lazperf_count >> f.lazperf_format >> f.lazperf_length;
        } else if (key == "raw") {
            std::size_t k;
            ReadBack::Raw p;
            in >> k >> p.x >> p.y >> p.z >> p.gps_time;
            f.raw.push_back(p);
        }
        if (key != "returns" && key != "vlr" && key != "wkt")
            EXPECT_FALSE(in.fail()) << "unreadable line from the readers: " << line.substr(0, 200);
    }
    return f;
}

/// X and Y in EPSG:`epsg` back to latitude and longitude by PROJ's cs2cs; in EPSG:4326
/// they are the longitude and latitude themselves.
std::vector<std::pair<double, double>> to_lat_lon(const std::vector<ReadBack::Point>& pts, int epsg, const TempDir& dir)
{
    std::vector<std::pair<double, double>> out;
    if (epsg == 4326) {
        for (const ReadBack::Point& p : pts) out.emplace_back(p.y, p.x);
        return out;
    }
    std::string input;
    char line[96];
    for (const ReadBack::Point& p : pts) {
        std::snprintf(line, sizeof line, "%.10f %.10f\n", p.x, p.y);
        input += line;
    }
    write_file(dir.file("xy.txt"), input);
    // EPSG:4326's axes are latitude, longitude.
    const ShellResult r = run_shell("cs2cs -f %.12f EPSG:" + std::to_string(epsg) + " EPSG:4326 < " +
                                    test::quoted(dir.file("xy.txt")));
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);) {
        std::istringstream w(l);
        double lat, lon;
        w >> lat >> lon;
        out.emplace_back(lat, lon);
    }
    EXPECT_EQ(out.size(), pts.size());
    return out;
}

/// Metres between two positions a few centimetres apart.
double apart(double lat1, double lon1, double lat2, double lon2)
{
    double dlon = lon1 - lon2;
    dlon -= 360.0 * std::round(dlon / 360.0);
    const double north = (lat1 - lat2) * metres_per_degree;
    const double east = dlon * metres_per_degree * std::cos(lat1 * M_PI / 180.0);
    return std::hypot(north, east);
}

/// GDAL's reading of a WKT, as PROJJSON.
json gdal_crs(const std::string& wkt_or_code, const TempDir& dir)
{
    std::string arg = wkt_or_code;
    if (wkt_or_code.rfind("EPSG:", 0) != 0) {
        write_file(dir.file("crs.wkt"), wkt_or_code);
        arg = dir.file("crs.wkt");
    }
    const ShellResult r = run_shell("gdalsrsinfo -o PROJJSON " + test::quoted(arg));
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse(r.out, nullptr, false);
}

/// The horizontal CRS and the heights' vertical system the WKT holds, as GDAL reads it,
/// against EPSG's own definition of the CRS asked for.
void expect_crs(const std::string& wkt, int epsg, int vertical, const TempDir& dir)
{
    const json got = gdal_crs(wkt, dir);
    const json want = gdal_crs("EPSG:" + std::to_string(epsg), dir);
    ASSERT_TRUE(got.is_object()) << wkt;
    if (vertical) {
        ASSERT_EQ(got["type"], "CompoundCRS") << got.dump();
        EXPECT_EQ(got["components"][0]["id"]["code"], epsg);
        EXPECT_EQ(got["components"][0]["name"], want["name"]);
        EXPECT_EQ(got["components"][1]["type"], "VerticalCRS");
        EXPECT_EQ(got["components"][1]["id"]["code"], vertical);
    } else {
        // Ellipsoidal heights: the CRS in three dimensions, its third axis the ellipsoidal height.
        EXPECT_EQ(got["type"], want["type"] == "GeographicCRS" ? "GeographicCRS" : "ProjectedCRS") << got.dump();
        const json& axes = got["coordinate_system"]["axis"];
        ASSERT_EQ(axes.size(), 3u) << got.dump();
        EXPECT_EQ(axes[2]["direction"], "up");
        EXPECT_NE(axes[2]["name"].get<std::string>().find("llipsoidal height"), std::string::npos) << axes.dump();
        if (want.contains("conversion")) EXPECT_EQ(got["conversion"]["method"], want["conversion"]["method"]);
        if (want.contains("conversion"))
            EXPECT_EQ(got["conversion"]["parameters"], want["conversion"]["parameters"]);
    }
}

/// What the file must hold for these source points, read by both readers and PROJ.
struct Expected {
    int epsg = 0;
    int vertical = 0;           ///< 0: ellipsoidal heights
    double midnight = -1;       ///< Adjusted Standard GPS time of the flight's midnight; < 0: seconds of the day
    int source_id = 0;
    double position_tolerance;  ///< metres: the point file's rounding and the 1 mm steps
};

void expect_file(const std::string& las, const std::vector<SourcePoint>& src, const Expected& e, const TempDir& dir)
{
    const ReadBack f = read_back(las);
    EXPECT_EQ(f.version_major, 1);
    EXPECT_EQ(f.version_minor, 4);
    EXPECT_EQ(f.format, 6);
    EXPECT_EQ(f.record_length, 30);
    EXPECT_EQ(f.count, src.size());
    EXPECT_EQ(f.encoding, 16 | (e.midnight >= 0 ? 1 : 0));  // WKT, and the time scale
    EXPECT_EQ(f.source, e.source_id);
    ASSERT_FALSE(f.returns.empty());
    EXPECT_EQ(f.returns[0], src.size());
    EXPECT_EQ(f.vlrs, std::vector<std::string>{"LASF_Projection 2112 " + std::to_string(f.wkt.size() + 1)});
    const bool geographic = e.epsg == 4326;
    EXPECT_EQ(f.scale[0], geographic ? 1e-7 : 0.001);
    EXPECT_EQ(f.scale[2], 0.001);
    EXPECT_EQ(f.offset[2], 0.0);
    // laz-perf decodes every record as copc does.
    EXPECT_EQ(f.lazperf_count, src.size());
    EXPECT_EQ(f.lazperf_format, 6);
    ASSERT_EQ(f.points.size(), src.size());
    ASSERT_EQ(f.raw.size(), src.size());
    expect_crs(f.wkt, e.epsg, e.vertical, dir);

    const auto back = to_lat_lon(f.points, e.epsg, dir);
    ASSERT_EQ(back.size(), src.size());
    double lo[3] = {f.points[0].x, f.points[0].y, f.points[0].z}, hi[3] = {lo[0], lo[1], lo[2]};
    double worst = 0;
    for (std::size_t k = 0; k < src.size(); ++k) {
        SCOPED_TRACE("point " + std::to_string(k));
        const ReadBack::Point& p = f.points[k];
        const ReadBack::Raw& r = f.raw[k];
        EXPECT_EQ(p.x, static_cast<double>(r.x) * f.scale[0] + f.offset[0]);
        EXPECT_EQ(p.y, static_cast<double>(r.y) * f.scale[1] + f.offset[1]);
        EXPECT_EQ(r.z, src[k].h_mm);
        EXPECT_EQ(p.gps_time, r.gps_time);
        const double d = apart(back[k].first, back[k].second, src[k].lat_e7 / 1e7, src[k].lon_e7 / 1e7);
        worst = std::max(worst, d);
        EXPECT_LE(d, e.position_tolerance);
        const double seconds = src[k].thr * 3600.0;
        EXPECT_NEAR(p.gps_time, (e.midnight >= 0 ? e.midnight : 0.0) + seconds, 1e-6);
        EXPECT_EQ(p.intensity, src[k].ampl);
        EXPECT_EQ(p.return_number, 1);
        EXPECT_EQ(p.returns, 1);
        EXPECT_EQ(p.classification, 0);
        EXPECT_EQ(p.scan_angle, 0.0);
        EXPECT_EQ(p.user_data, src[k].index % 256);
        EXPECT_EQ(p.source, e.source_id);
        EXPECT_EQ(p.channel, 0);
        for (int a = 0; a < 3; ++a) {
            const double v = a == 0 ? p.x : a == 1 ? p.y : p.z;
            lo[a] = std::min(lo[a], v), hi[a] = std::max(hi[a], v);
        }
    }
    // The header's bounds are those of the points, exactly as readers compute them.
    for (int a = 0; a < 3; ++a) {
        EXPECT_EQ(f.min[a], lo[a]) << "axis " << a;
        EXPECT_EQ(f.max[a], hi[a]) << "axis " << a;
    }
    std::printf("[   INFO   ] %zu points in EPSG:%d; the farthest %.4f m from its record\n", src.size(), e.epsg, worst);
}

ShellResult run_las(const std::string& args, const std::string& dir = {})
{
    return run_shell(test::quoted(las_tool) + " " + args, dir);
}

/// A simulated line processed by veska, in its own folder.
struct Flight {
    TempDir dir;
    std::string name;
    std::vector<SourcePoint> points;
};

void simulate(Flight& f, const std::string& sim_args, bool binary)
{
    const ShellResult sim = run_shell(test::quoted(simflight_tool) + " --out . " + sim_args, f.dir.path().string());
    ASSERT_EQ(sim.status, 0) << sim.err;
    const RunResult run = run_veska(f.dir.path().string(), read_file(f.dir.file(f.name + ".ctl")));
    ASSERT_EQ(run.status, 0) << run.errors;
    const std::string pts = read_file(f.dir.file(f.name + (binary ? ".bpts" : ".pts")));
    f.points = binary ? read_binary_points(pts) : read_text_points(pts);
    ASSERT_GT(f.points.size(), 100u);
}

/// Seconds from the GPS epoch to midnight of `date`, less 10^9, by the system's `date`.
double adjusted_midnight(const std::string& date)
{
    const ShellResult r = run_shell("date -u -d " + test::quoted(date) + " +%s");
    EXPECT_EQ(r.status, 0) << r.err;
    return static_cast<double>(std::stoll(r.out) - 315964800) - 1e9;
}

// ---- Lines and coordinate systems ------------------------------------------------------

TEST(LasV14, LinesInTheirZonesAndTheCrsAskedForReadBackByOthers)
{
    if (!have_readers()) GTEST_SKIP() << "node with copc and laz-perf is needed: run 'npm ci' in " << node_dir.string();
    if (!have_program("cs2cs") || !have_program("gdalsrsinfo")) GTEST_SKIP() << "cs2cs and gdalsrsinfo are needed";

    Flight sample;
    sample.name = "sample";
    simulate(sample, "--preset sample", false);
    Flight south;
    south.name = "south";
    simulate(south, "--name south --lat -45 --lon 170.5 --heading 90 --duration 2 --output binary", true);

    // Points near the north pole (UPS), over midnight: 23.999 h to 24.001 h.
    Flight pole;
    std::string polar;
    for (int n = 0; n < 600; ++n) {
        const auto lat = static_cast<std::int32_t>(855000000 + (n % 30) * 4000), lon = 200000000 + (n / 30) * 9000;
        polar += binary_record(239990000 + n * 33, lat, lon, 1200000 + n * 7, static_cast<std::uint8_t>(n % 256),
                               static_cast<std::uint8_t>(n % 100));
    }
    write_file(pole.dir.file("pole.bpts"), polar);
    pole.points = read_binary_points(polar);

    const double text_rounding = 0.5e-6 * metres_per_degree * 1.5 + 0.001;  // half a 1e-6 degree step, 1 mm
    const double binary_rounding = 0.5e-7 * metres_per_degree * 1.5 + 0.001;
    struct Case {
        const char* name;
        const Flight* flight;
        std::string input, options;
        Expected e;
    };
    const Case cases[] = {
        {"sample flight, UTM 32N, dated", &sample, "sample.pts", "--date 2024-03-15 --source-id 7",
         {32632, 0, adjusted_midnight("2024-03-15"), 7, text_rounding}},
        {"southern line, UTM 59S, EGM96 heights", &south, "south.bpts", "--format binary --vertical EPSG:5773",
         {32759, 5773, -1, 0, binary_rounding}},
        {"near the pole, UPS north, over midnight", &pole, "pole.bpts", "--format binary --date 2023-12-31",
         {5041, 0, adjusted_midnight("2023-12-31"), 0, binary_rounding}},
        {"sample flight in EPSG:3413", &sample, "sample.pts", "--crs EPSG:3413 --vertical EPSG:5773",
         {3413, 5773, -1, 0, text_rounding}},
        {"sample flight geographic", &sample, "sample.pts", "--crs epsg:4326 --source-id 65535",
         {4326, 0, -1, 65535, text_rounding + 0.01}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = c.flight->dir.path().string();
        const ShellResult r = run_las(c.options + " " + c.input + " out.las", dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(std::to_string(c.flight->points.size()) + " points written to out.las"), std::string::npos);
        expect_file(c.flight->dir.file("out.las"), c.flight->points, c.e, c.flight->dir);
    }
}

// ---- Straight from the line --------------------------------------------------------------

/// The truth file's points the processing outputs, in their order.
std::vector<SourcePoint> truth_points(const std::string& truth)
{
    std::vector<SourcePoint> pts;
    std::istringstream in(truth);
    for (std::string line; std::getline(in, line);) {
        std::istringstream w(line);
        long scan;
        int i, ampl;
        char status;
        double thr, lat, lon, h;
        w >> scan >> i >> status >> thr >> lat >> lon >> h >> ampl;
        if (status != 'P') continue;
        // Kept in 1e-9 degree and 1e-6 m: finer than anything compared here.
        pts.push_back({thr, std::llround(lat * 1e9), std::llround(lon * 1e9), std::llround(h * 1e6), ampl, i});
    }
    return pts;
}

TEST(LasV14, StraightFromTheLineAgreesWithTheTruthAndThePointFile)
{
    if (!have_readers()) GTEST_SKIP() << "node with copc and laz-perf is needed: run 'npm ci' in " << node_dir.string();
    if (!have_program("cs2cs")) GTEST_SKIP() << "cs2cs is needed";
    // Fine range and angle steps, so that the quantisation of the measurements is below
    // the 1 mm steps of the file; no geoid: ellipsoidal heights.
    Flight f;
    f.name = "fine";
    simulate(f, "--name fine --duration 1 --meas 200 --range-unit 1e-4 --angle-unit 1e-4 --geoid off --output binary",
             true);
    // Run from another folder: the control input's names are taken from its own folder.
    TempDir elsewhere;
    const ShellResult r = run_las("--control " + test::quoted(f.dir.file("fine.ctl")) + " --source-id 12 " +
                                      test::quoted(elsewhere.file("line.las")),
                                  elsewhere.path().string());
    ASSERT_EQ(r.status, 0) << r.err;
    const ReadBack las = read_back(elsewhere.file("line.las"));
    const std::vector<SourcePoint> truth = truth_points(read_file(f.dir.file("fine.truth")));
    ASSERT_EQ(las.points.size(), f.points.size());
    ASSERT_EQ(truth.size(), f.points.size());
    EXPECT_EQ(las.encoding & 1, 1);  // the simulator's header carries the date
    const auto back = to_lat_lon(las.points, 32632, elsewhere);
    // Range steps of 1e-4 m, angle steps of 1e-4 gon at some 400 m (0.6 mm), the 1 mm
    // steps of the file; times from a timer of 1e-6 s.
    const double truth_tolerance = 0.002;
    const double midnight = las.points[0].gps_time - truth[0].thr * 3600.0;
    double worst_truth = 0, worst_record = 0;
    for (std::size_t k = 0; k < truth.size(); ++k) {
        SCOPED_TRACE("point " + std::to_string(k));
        const ReadBack::Point& p = las.points[k];
        const double dt = apart(back[k].first, back[k].second, truth[k].lat_e7 / 1e9, truth[k].lon_e7 / 1e9);
        worst_truth = std::max(worst_truth, dt);
        EXPECT_LE(dt, truth_tolerance);
        EXPECT_NEAR(p.z, truth[k].h_mm / 1e6, truth_tolerance);
        EXPECT_NEAR(p.gps_time - midnight, truth[k].thr * 3600.0, 2e-6);
        // The point file's record holds the same point to its own rounding: 1e-7 degree,
        // 1 mm, 1e-7 hour.
        const SourcePoint& rec = f.points[k];
        const double dr = apart(back[k].first, back[k].second, rec.lat_e7 / 1e7, rec.lon_e7 / 1e7);
        worst_record = std::max(worst_record, dr);
        EXPECT_LE(dr, 0.5e-7 * metres_per_degree * 1.5 + 0.001);
        EXPECT_NEAR(p.z, rec.h_mm / 1e3, 0.0011);
        EXPECT_NEAR(p.gps_time - midnight, rec.thr * 3600.0, 0.36e-3 / 2 + 1e-6);
        EXPECT_EQ(p.intensity, rec.ampl);
        EXPECT_EQ(p.user_data, rec.index);
        EXPECT_EQ(p.source, 12);
        // The deflection of a 60 degree field of view, to either side of the track.
        EXPECT_LE(std::fabs(p.scan_angle), 30.01);
    }
    // The measurements of a scan sweep across the track: the scan angle runs over the field.
    double angle_lo = 0, angle_hi = 0;
    for (const ReadBack::Point& p : las.points) angle_lo = std::min(angle_lo, p.scan_angle), angle_hi = std::max(angle_hi, p.scan_angle);
    EXPECT_LT(angle_lo, -25.0);
    EXPECT_GT(angle_hi, 25.0);
    std::printf("[   INFO   ] %zu points: the farthest %.4f m from the truth, %.4f m from its record\n", truth.size(),
                worst_truth, worst_record);
}

TEST(LasV14, HeightsOfALineWithAGeoidGridTakeTheDatumItRecords)
{
    if (!have_program("gdalsrsinfo")) GTEST_SKIP() << "gdalsrsinfo is needed";
    Flight f;
    f.name = "g";
    simulate(f, "--name g --duration 1 --meas 50", false);
    const std::string geoid = f.dir.file("g.geoid");
    // The simulator's made-up geoid records no datum: the heights' system is unknown.
    ShellResult r = run_las("--control g.ctl g.las", f.dir.path().string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "veska-las: the line's geoid grid g.geoid records no vertical datum (veska-geoid writes it with the grid): give --vertical EPSG:N\n");
    EXPECT_FALSE(std::filesystem::exists(f.dir.file("g.las")));
    // The datum record veska-geoid writes after the header values on the first line.
    std::string grid = read_file(geoid);
    grid.insert(grid.find('\n'), " model=egm96_15.gtx vertical=EPSG:5773 horizontal=EPSG:4326 step=1");
    write_file(geoid, grid);
    r = run_las("--control g.ctl g.las", f.dir.path().string());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bytes = read_file(f.dir.file("g.las"));
    const std::size_t at = bytes.find("COMPD_CS[");
    ASSERT_NE(at, std::string::npos);
    expect_crs(bytes.substr(at, bytes.find('\0', at) - at), 32632, 5773, f.dir);
    // --vertical counts before the record.
    r = run_las("--control g.ctl --vertical EPSG:3855 h.las", f.dir.path().string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(read_file(f.dir.file("h.las")).find("EGM2008 height"), std::string::npos);
}

// ---- Refusals ------------------------------------------------------------------------------

// Straight from the line, the line's own inputs are inputs too: a LAS file named onto
// one of them, through a link from another folder as well, is refused and the input
// is left as it was.
TEST(LasV14, StraightFromTheLineNeverOverwritesTheLinesInputs)
{
    Flight f;
    f.name = "g";
    simulate(f, "--name g --duration 1 --meas 50", false);
    const std::string d = f.dir.path().string();
    std::filesystem::create_directory(f.dir.file("out"));
    struct Case {
        const char* name;
        const char* link;    ///< the LAS file's name, a link
        const char* target;  ///< the input it leads to
        const char* dir;     ///< where veska-las runs
        const char* control;
    };
    const Case cases[] = {
        {"the scanner file", "g.las", "g.bin", ".", "g.ctl"},
        {"the trajectory, from another folder", "out/t.las", "../g.traj", ".", "g.ctl"},
        {"the geoid grid, the control input given from elsewhere", "c.las", "g.geoid", "out", "../g.ctl"},
        {"the control input", "k.las", "g.ctl", ".", "g.ctl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_symlink(c.target, f.dir.file(c.link));
        const std::string link_target = (std::filesystem::path(f.dir.file(c.link)).parent_path() / c.target).string();
        const std::string before = read_file(link_target);
        const std::string las = std::string(c.dir) == "." ? std::string(c.link) : "../" + std::string(c.link);
        const ShellResult r = run_las(std::string("--control ") + c.control + " --vertical EPSG:5773 " + las, d + "/" + c.dir);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("would overwrite the input file"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(read_file(link_target), before);
    }
}

TEST(LasV14, RefusesBadPointsAndCrsBeforeWritingAnything)
{
    std::string text, binary;
    for (int n = 0; n < 50; ++n) {
        text += text_record(10.0 + n * 1e-4, 60.0 + n * 1e-5, 10.0, 100.0, 7, n);
        binary += binary_record(100000000 + n, 600000000 + n * 100, 100000000, 100000, 7, static_cast<std::uint8_t>(n));
    }
    struct Case {
        const char* name;
        std::string args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"text points given as binary", "--format binary in.pts out.las", 1,
         "veska-las: in.pts holds text point lines (digits, blanks and line ends), not binary point records: read it "
         "with --format text\n"},
        {"18 bytes of text given as binary", "--format binary short.pts out.las", 1,
         "veska-las: short.pts holds text point lines (digits, blanks and line ends), not binary point records: read "
         "it with --format text\n"},
        {"binary points given as text", "in.bpts out.las", 1,
         "(the file looks like binary point records: read it with --format binary)\n"},
        {"latitude beyond 90 degrees", "bad.pts out.las", 1,
         "veska-las: bad.pts line 51: latitude 999.999999 is beyond 90 degrees north or south\n"},
        {"negative time", "late.bpts --format binary out.las", 1, "veska-las: late.bpts record 51: time"},
        {"no points", "empty.pts out.las", 1, "veska-las: empty.pts holds no points\n"},
        {"CRS PROJ does not know", "--crs EPSG:999999 in.pts out.las", 1,
         "veska-las: PROJ does not know the CRS EPSG:999999 (is proj-data installed?)\n"},
        {"vertical CRS for X and Y", "--crs EPSG:5773 in.pts out.las", 1,
         "veska-las: EPSG:5773 (EGM96 height) is neither a projected nor a geographic coordinate system\n"},
        {"horizontal CRS for the heights", "--vertical EPSG:32632 in.pts out.las", 1,
         "veska-las: EPSG:32632 (WGS 84 / UTM zone 32N) is not a vertical coordinate system\n"},
        {"CRS not as EPSG:N", "--crs utm32 in.pts out.las", 2, "veska-las: a CRS is given as EPSG:N, found 'utm32'"},
        {"LAS version", "--las 1.3 in.pts out.las", 2, "veska-las: the LAS version is 1.4 or 1.2, found '1.3'"},
        {"LAS 1.2 with a CRS", "--las 1.2 --crs EPSG:32632 in.pts out.las", 2, "veska-las: --las 1.2 writes geographic"},
        {"control with a point file", "--control in.ctl in.pts out.las", 2, "veska-las: too many arguments"},
        {"control with --format", "--control in.ctl --format binary out.las", 2, "veska-las: --control reads the line"},
        {"control input not there", "--control none.ctl out.las", 1, "veska-las: *** cannot open none.ctl: No such file or directory\n"},
        // Points are read ahead of their projection in batches of thousands: the first bad
        // point is the one told, though a later record that cannot be read was met first.
        {"a point too far in an early batch, a bad record later", "--format binary far.bpts out.las", 1,
         "veska-las: point 5001: X or Y lies more than 2^31 steps of 0.001000 from the offsets of the first point"},
    };
    std::string far;
    for (int n = 0; n < 20000; ++n)
        far += binary_record(n == 15000 ? -1 : 100000000 + n, 600000000 + n * 100, n == 5000 ? 1100000000 : 100000000,
                             100000, 7, static_cast<std::uint8_t>(n));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("in.pts"), text);
        write_file(dir.file("short.pts"), text.substr(0, 18));
        write_file(dir.file("in.bpts"), binary);
        write_file(dir.file("bad.pts"), text + "12.500000999.999999  13.250000   40.13  37   5\n");
        write_file(dir.file("late.bpts"), binary + binary_record(-1, 0, 0, 0, 0, 0));
        write_file(dir.file("empty.pts"), "");
        write_file(dir.file("far.bpts"), far);
        const ShellResult r = run_las(c.args, dir.path().string());
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.las")));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 7) << "a file was left";
    }
}

}  // namespace
}  // namespace veska::test
