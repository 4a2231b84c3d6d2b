// veska-grid: the GeoTIFF it writes is read back with GDAL's own programs (gdalinfo,
// gdallocationinfo), and compared with a grid made here from the same point file:
// the points transformed by PROJ's cs2cs and binned into cells of the same size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "las_shell.hpp"
#include "point_files.hpp"
#include "support/run_veska.hpp"
#include "support/test_files.hpp"

namespace veska::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Joined from adjacent string literals, so VESKA_TOOLS_DIR has to expand to a quoted string
// literal.
const std::string grid_tool = VESKA_TOOLS_DIR "/grid/veska-grid";
const std::string simflight_tool = VESKA_TOOLS_DIR "/simflight/veska-simflight";

/// Why the checks against GDAL's and PROJ's programs cannot run here, or empty.
std::string missing_programs()
{
    // The tool comes first in the checks: RefusesWhatItCannotGridAndLeavesNoFile asks for the
    // reason only when the tool is absent, and must then get this message even if GDAL's programs
    // are absent too.
    if (!fs::exists(grid_tool)) return "veska-grid is not built (GDAL, Debian package libgdal-dev, was not found)";
    for (const char* p : {"gdalinfo", "gdallocationinfo"})
        if (!have_program(p)) return std::string(p) + " is not installed (Debian package gdal-bin)";
    if (!have_program("cs2cs")) return "cs2cs is not installed (Debian package proj-bin)";
    return {};
}

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper function it
// would leave only the helper and the test would run on. The do-while makes it one statement that
// takes a semicolon.
#define SKIP_WITHOUT_GDAL_PROGRAMS()                              \
    do {                                                          \
        const std::string why = missing_programs();               \
        if (!why.empty()) GTEST_SKIP() << why;                    \
    } while (false)

// `args` goes to the shell as written, so it splits into words there. File names in it are
// relative to `dir`, where the tool runs.
ShellResult run_grid(const std::string& args, const std::string& dir)
{
    return run_shell(quoted(grid_tool) + " " + args, dir);
}

// ---- The grid expected from the point file -----------------------------------------

using Cell = std::pair<std::int64_t, std::int64_t>;  // column eastwards, row northwards

/// The points binned into cells of `cell` metres of EPSG:`epsg`, as this test makes it.
struct ExpectedGrid {
    double cell = 0;
    // Only cells with at least one point have an entry, so a cell that is not found here is an
    // empty one and no vector in the map is empty.
    std::map<Cell, std::vector<std::int64_t>> heights_mm;  ///< the heights of each cell's points
    std::vector<Cell> cell_of_point;                         ///< in point file order
    // Inclusive bounds of the occupied cells, in whole cells counted from the origin of the CRS
    // and not from the grid's corner. They stay zero when there are no points.
    std::int64_t ix_min = 0, ix_max = 0, iy_min = 0, iy_max = 0;
    // Both bounds are occupied, hence the one added: columns 10 to 12 make 3.
    std::int64_t columns() const { return ix_max - ix_min + 1; }
    std::int64_t rows() const { return iy_max - iy_min + 1; }
};

/// Transforms latitude and longitude into EPSG:`epsg` with cs2cs (easting, northing
/// in the order of the CRSs used here) and bins the points.
ExpectedGrid bin_with_cs2cs(const std::vector<SourcePoint>& points, int epsg, double cell)
{
    TempDir dir;
    std::ostringstream in;
    // Seven decimals write a coordinate held in units of 1e-7 degree without loss: 600000450
    // becomes 60.0000450.
    in.precision(7);
    // Latitude goes first because cs2cs takes coordinates in the axis order of the CRS, and
    // EPSG:4326 puts latitude before longitude.
    for (const SourcePoint& p : points) in << std::fixed << p.lat_e7 / 1e7 << " " << p.lon_e7 / 1e7 << "\n";
    write_file(dir.file("geographic.txt"), in.str());
    // Nine decimals keep the rounding of the printed metres far below the smallest cell used here,
    // 0.001 m, so that it hardly ever decides which cell a point falls into.
    ShellResult r = run_shell("cs2cs -f %.9f EPSG:4326 EPSG:" + std::to_string(epsg) + " < geographic.txt",
                              dir.path().string());
    // EXPECT and not ASSERT, here and in the other helpers that return a value: ASSERT contains a
    // plain return and compiles only in void functions.
    EXPECT_EQ(r.status, 0) << r.err;
    ExpectedGrid g;
    g.cell = cell;
    std::istringstream out(r.out);
    for (const SourcePoint& p : points) {
        double x = 0, y = 0, z = 0;
        // cs2cs prints a third column, the height, which has to be read to reach the next point
        // but is not used. The heights come from the point file.
        out >> x >> y >> z;
        // The stream stays failed after the first line that does not parse as numbers, so every
        // later point reports a failure as well.
        EXPECT_FALSE(out.fail()) << "cs2cs did not transform every point";
        // floor and not a bare cast, which rounds towards zero: with 10 m cells x = -3 belongs to
        // cell -1, and a cast would put it into cell 0 together with x = 3. Northings are negative
        // in the EPSG:3413 case.
        const Cell c{static_cast<std::int64_t>(std::floor(x / cell)), static_cast<std::int64_t>(std::floor(y / cell))};
        g.heights_mm[c].push_back(p.h_mm);
        g.cell_of_point.push_back(c);
    }
    // Keeps the bounds at zero and avoids reading element 0 of an empty vector.
    if (g.cell_of_point.empty()) return g;
    // The bounds start from a real point. Left at zero they would stretch the grid to the origin
    // of the CRS, often thousands of kilometres away.
    g.ix_min = g.ix_max = g.cell_of_point[0].first;
    g.iy_min = g.iy_max = g.cell_of_point[0].second;
    for (const Cell& c : g.cell_of_point) {
        g.ix_min = std::min(g.ix_min, c.first), g.ix_max = std::max(g.ix_max, c.first);
        g.iy_min = std::min(g.iy_min, c.second), g.iy_max = std::max(g.iy_max, c.second);
    }
    return g;
}

/// A statistic of a cell's heights (metres; count: points), as float32 holds it.
float statistic(const std::string& name, const std::vector<std::int64_t>& h_mm)
{
    // `h_mm` must not be empty, as n is a divisor below. The callers pass vectors from
    // ExpectedGrid::heights_mm, which hold at least one height.
    const double n = static_cast<double>(h_mm.size());
    double mean = 0;
    for (std::int64_t h : h_mm) mean += static_cast<double>(h);
    mean /= n;
    // The arithmetic stays in double and millimetres and is narrowed to float once, at the end, so
    // the result carries a single rounding to float32.
    if (name == "mean") return static_cast<float>(mean / 1000.0);
    if (name == "count") return static_cast<float>(n);
    if (name == "min") return static_cast<float>(*std::min_element(h_mm.begin(), h_mm.end()) / 1000.0);
    if (name == "max") return static_cast<float>(*std::max_element(h_mm.begin(), h_mm.end()) / 1000.0);
    // Any other name ends up here, "std" being the one in use. It is the population deviation,
    // dividing by n and not n - 1: heights of 1000 and 3000 mm have mean 2000, squares 2000000,
    // and give 1 m. A single point gives 0.
    double squares = 0;
    for (std::int64_t h : h_mm) squares += (static_cast<double>(h) - mean) * (static_cast<double>(h) - mean);
    return static_cast<float>(std::sqrt(squares / n) / 1000.0);
}

// ---- What GDAL reads from the file --------------------------------------------------

json gdalinfo(const std::string& tif, bool statistics = true)
{
    ShellResult r = run_shell("gdalinfo -json " + std::string(statistics ? "-stats -checksum " : "") + quoted(tif));
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse(r.out, nullptr, false);
}

// GDAL writes metadata values as JSON strings, hence stod, and the empty key is its default
// metadata domain. The key must be present, because operator[] on a const json cannot insert one.
double metadata_number(const json& band, const char* key)
{
    return std::stod(band["metadata"][""][key].get<std::string>());
}

/// The band values GDAL reads at georeferenced positions: for each position, one
/// value per band, band 1 first.
std::vector<std::vector<double>> values_at(const std::string& tif, const std::vector<std::pair<double, double>>& at,
                                           std::size_t bands)
{
    TempDir dir;
    std::ostringstream positions;
    // 17 significant digits reproduce a double exactly, so GDAL gets the very positions computed
    // here.
    positions.precision(17);
    for (const auto& [x, y] : at) positions << x << " " << y << "\n";
    write_file(dir.file("positions.txt"), positions.str());
    // -geoloc takes x and y in the file's own CRS, and -valonly leaves nothing but the values, so
    // the output can be read as a plain run of numbers.
    ShellResult r = run_shell("gdallocationinfo -valonly -geoloc " + quoted(tif) + " < positions.txt", dir.path().string());
    EXPECT_EQ(r.status, 0) << r.err;
    // Sized in advance, so callers can index every position and band even when the output is short
    // and the check below fails.
    std::vector<std::vector<double>> v(at.size(), std::vector<double>(bands));
    std::istringstream in(r.out);
    // The values arrive with all bands of the first position, then all bands of the second, and so
    // on. Line breaks count as blanks, so only the order and the number of values matter.
    for (auto& values : v)
        for (double& d : values) in >> d;
    EXPECT_FALSE(in.fail()) << "gdallocationinfo gave fewer values than asked for";
    return v;
}

/// Every cell of one band, as GDAL's XYZ export lists it (cell centres, north row first).
std::map<Cell, double> every_cell(const std::string& tif, int band, double cell)
{
    // /vsistdout/ is GDAL's name for standard output, which spares a temporary file.
    ShellResult r = run_shell("gdal_translate -q -of XYZ -b " + std::to_string(band) + " " + quoted(tif) + " /vsistdout/");
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<Cell, double> cells;
    std::istringstream in(r.out);
    // Ends at the end of the output or at the first text that is not a number. The caller compares
    // the number of cells with the grid's size, so a list that stops early is noticed.
    for (double x, y, v; in >> x >> y >> v;)
        cells[{static_cast<std::int64_t>(std::floor(x / cell)), static_cast<std::int64_t>(std::floor(y / cell))}] = v;
    return cells;
}

/// Everything GDAL sees in the file must agree with the grid binned here: the CRS,
/// cell size and extent, each band's name and statistics, and the values of a
/// handful of cells (those of the first, middle and last points, the fullest and the
/// most varied cell, and an empty one).
void expect_grid_matches(const std::string& tif, const ExpectedGrid& want, int epsg,
                         const std::vector<std::string>& stats, bool whole = true)
{
    const json info = gdalinfo(tif);
    ASSERT_FALSE(info.is_discarded()) << "gdalinfo gave no JSON";
    EXPECT_EQ(info["stac"]["proj:epsg"], epsg);
    EXPECT_NE(info["coordinateSystem"]["wkt"].get<std::string>().find("ID[\"EPSG\"," + std::to_string(epsg) + "]]"),
              std::string::npos);
    // A grid written whole is a Cloud Optimized GeoTIFF; one written tile by tile a tiled GeoTIFF.
    if (whole) EXPECT_EQ(info["metadata"]["IMAGE_STRUCTURE"]["LAYOUT"], "COG");
    else EXPECT_EQ(info["bands"][0]["block"], json::array({256, 256}));
    EXPECT_EQ(info["metadata"]["IMAGE_STRUCTURE"]["COMPRESSION"], "DEFLATE");
    EXPECT_EQ(info["size"], json::array({want.columns(), want.rows()}));
    const double c = want.cell;
    EXPECT_EQ(info["geoTransform"], json::array({static_cast<double>(want.ix_min) * c, c, 0.0,
                                                 static_cast<double>(want.iy_max + 1) * c, 0.0, -c}));

    const double cells = static_cast<double>(want.columns() * want.rows());
    ASSERT_EQ(info["bands"].size(), stats.size());
    for (std::size_t b = 0; b < stats.size(); ++b) {
        const json& band = info["bands"][b];
        SCOPED_TRACE("band " + stats[b]);
        EXPECT_EQ(band["description"], stats[b]);
        EXPECT_EQ(band["type"], "Float32");
        EXPECT_EQ(band["noDataValue"], -9999.0);
        // Height bands: statistics over the cells with points; count: over every cell.
        const bool count = stats[b] == "count";
        double lo = INFINITY, hi = -INFINITY, sum = 0, n = count ? cells : 0;
        std::vector<double> values;
        for (const auto& [cell, heights] : want.heights_mm) values.push_back(statistic(stats[b], heights));
        if (count) values.resize(static_cast<std::size_t>(cells), 0.0);
        for (double v : values) lo = std::min(lo, v), hi = std::max(hi, v), sum += v;
        n = static_cast<double>(values.size());
        const double mean = sum / n;
        double squares = 0;
        for (double v : values) squares += (v - mean) * (v - mean);
        auto near = [](double want_value) { return 1e-7 * std::max(1.0, std::fabs(want_value)); };
        EXPECT_NEAR(metadata_number(band, "STATISTICS_MINIMUM"), lo, near(lo));
        EXPECT_NEAR(metadata_number(band, "STATISTICS_MAXIMUM"), hi, near(hi));
        EXPECT_NEAR(metadata_number(band, "STATISTICS_MEAN"), mean, near(mean));
        EXPECT_NEAR(metadata_number(band, "STATISTICS_STDDEV"), std::sqrt(squares / n), 1e-6);
        // gdalinfo gives the valid percentage to four digits.
        EXPECT_NEAR(metadata_number(band, "STATISTICS_VALID_PERCENT"), 100.0 * n / cells, 0.05 * n / cells);
    }

    // A handful of cells, read at their centres.
    std::vector<Cell> sample;
    const std::size_t np = want.cell_of_point.size();
    for (std::size_t k : {std::size_t{0}, np / 3, np / 2, np - 1}) sample.push_back(want.cell_of_point[k]);
    auto fullest = std::max_element(want.heights_mm.begin(), want.heights_mm.end(),
                                    [](const auto& a, const auto& b) { return a.second.size() < b.second.size(); });
    auto widest = std::max_element(want.heights_mm.begin(), want.heights_mm.end(), [](const auto& a, const auto& b) {
        return statistic("std", a.second) < statistic("std", b.second);
    });
    sample.push_back(fullest->first);
    sample.push_back(widest->first);
    for (std::int64_t iy = want.iy_min; iy <= want.iy_max && sample.size() < 7; ++iy)
        for (std::int64_t ix = want.ix_min; ix <= want.ix_max; ++ix)
            if (!want.heights_mm.count({ix, iy})) {
                sample.push_back({ix, iy});
                break;
            }
    std::vector<std::pair<double, double>> centres;
    for (const Cell& cell : sample)
        centres.emplace_back((static_cast<double>(cell.first) + 0.5) * c, (static_cast<double>(cell.second) + 0.5) * c);
    const std::vector<std::vector<double>> got = values_at(tif, centres, stats.size());
    for (std::size_t k = 0; k < sample.size(); ++k) {
        const Cell& cell = sample[k];
        SCOPED_TRACE("cell " + std::to_string(cell.first) + " " + std::to_string(cell.second));
        auto found = want.heights_mm.find(cell);
        for (std::size_t b = 0; b < stats.size(); ++b) {
            SCOPED_TRACE(stats[b]);
            if (found == want.heights_mm.end()) {
                EXPECT_EQ(got[k][b], stats[b] == "count" ? 0.0 : -9999.0);
            } else if (stats[b] == "std") {
                EXPECT_NEAR(got[k][b], statistic("std", found->second), 1e-6);
            } else {
                EXPECT_FLOAT_EQ(static_cast<float>(got[k][b]), statistic(stats[b], found->second));
            }
        }
    }

    // Beyond the handful: every cell holds the points the binning here put in it.
    const auto count_band = std::find(stats.begin(), stats.end(), "count");
    if (count_band == stats.end()) return;
    const std::map<Cell, double> counts = every_cell(tif, static_cast<int>(count_band - stats.begin()) + 1, c);
    EXPECT_EQ(counts.size(), static_cast<std::size_t>(cells));
    std::size_t misplaced = 0;
    for (const auto& [cell, n] : counts) {
        auto found = want.heights_mm.find(cell);
        misplaced += n != (found == want.heights_mm.end() ? 0.0 : static_cast<double>(found->second.size()));
    }
    EXPECT_EQ(misplaced, 0u) << "cells whose count differs from the binning of cs2cs's positions";
}

/// Simulates a flight with the simulator's options and processes it with veska in `dir`.
void fly(const std::string& dir, const std::string& options)
{
    // Both programs work in `dir`, so the point file and the other results land where the test
    // looks for them. The function is void so that ASSERT can be used.
    ShellResult sim = run_shell(quoted(simflight_tool) + " --out . " + options, dir);
    ASSERT_EQ(sim.status, 0) << sim.err;
    // The control file is named after the run: "sample" for the preset, "flight" otherwise.
    // Options without the preset therefore have to leave the name at "flight", as the callers here
    // do with --name flight.
    const std::string name = options.find("--preset sample") != std::string::npos ? "sample" : "flight";
    RunResult run = run_veska(dir, read_file(dir + "/" + name + ".ctl"));
    ASSERT_EQ(run.status, 0) << run.errors;
}

// ---- Simulated flights ---------------------------------------------------------------

TEST(Grid, SampleFlightOverTheSeaAgreesWithGdalAndProj)
{
    SKIP_WITHOUT_GDAL_PROGRAMS();
    TempDir dir;
    const std::string d = dir.path().string();
    fly(d, "--preset sample");
    // Neither --format nor --stats is given, so this run also covers the defaults: text records,
    // and the bands mean and count expected below.
    ShellResult r = run_grid("--cell 10 sample.pts sample.tif", d);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<SourcePoint> points = read_text_points(read_file(dir.file("sample.pts")));
    // Guards against a nearly empty flight, for which the comparisons would pass while proving
    // little.
    ASSERT_GT(points.size(), 3000u);
    EXPECT_NE(r.out.find(std::to_string(points.size()) + " points gridded into"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("EPSG:32632"), std::string::npos) << r.out;
    expect_grid_matches(dir.file("sample.tif"), bin_with_cs2cs(points, 32632, 10.0), 32632, {"mean", "count"});

    // The simulator's truth: on a flat sea every cell's mean is the surface height, within
    // half a range unit (the scanner's quantisation) and half the text record's last digit.
    double truth_lo = INFINITY, truth_hi = -INFINITY;
    std::istringstream truth(read_file(dir.file("sample.truth")));
    for (std::string line; std::getline(truth, line);) {
        std::istringstream f(line);
        std::string scan, index, status;
        double thr, lat, lon, h;
        f >> scan >> index >> status >> thr >> lat >> lon >> h;
        // Only the lines with status P take part in the range of true heights.
        if (status != "P") continue;
        truth_lo = std::min(truth_lo, h), truth_hi = std::max(truth_hi, h);
    }
    // The comparison below sets the lowest and the highest cell mean against one surface height,
    // which makes sense only if the truth does not vary.
    ASSERT_LE(truth_hi - truth_lo, 1e-9) << "the sample's sea is not flat";
    // 0.005 m for half a range unit, 0.005 m for half the last digit of a text record, and a
    // little for the rounding of the numbers. Averaging cannot push a cell beyond the largest
    // error of its points.
    const double tolerance = 0.005 + 0.005 + 1e-7;
    const json mean_band = gdalinfo(dir.file("sample.tif"))["bands"][0];
    EXPECT_NEAR(metadata_number(mean_band, "STATISTICS_MINIMUM"), truth_lo, tolerance);
    EXPECT_NEAR(metadata_number(mean_band, "STATISTICS_MAXIMUM"), truth_hi, tolerance);
}

TEST(Grid, HillsFlightWithEveryStatisticAgreesWithGdalAndProj)
{
    SKIP_WITHOUT_GDAL_PROGRAMS();
    TempDir dir;
    const std::string d = dir.path().string();
    fly(d, "--name flight --surface hills --output binary --truth off");
    // The order of --stats sets the order of the bands, so the list handed to expect_grid_matches
    // below has to repeat it.
    ShellResult r = run_grid("--format binary --cell 5 --stats mean,min,max,count,std flight.bpts hills.tif", d);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<SourcePoint> points = read_binary_points(read_file(dir.file("flight.bpts")));
    ASSERT_GT(points.size(), 10000u);
    expect_grid_matches(dir.file("hills.tif"), bin_with_cs2cs(points, 32632, 5.0), 32632,
                        {"mean", "min", "max", "count", "std"});
}

TEST(Grid, SeveralPointFilesMakeOneMosaicWhateverTheirOrder)
{
    SKIP_WITHOUT_GDAL_PROGRAMS();
    TempDir dir;
    const std::string d = dir.path().string();
    fly(d, "--name flight --surface hills --output binary --truth off --heading 60");
    // The line cut in two at a record boundary, gridded from its two parts given in reverse.
    const std::string whole = read_file(dir.file("flight.bpts"));
    // A binary record has 18 bytes. Dividing by 18 first and multiplying by it last keeps the cut
    // on a record boundary at two fifths of the records: 1000 records give 400, a cut at byte
    // 7200.
    const std::size_t cut = whole.size() / 18 * 2 / 5 * 18;
    write_file(dir.file("part1.bpts"), whole.substr(0, cut));
    write_file(dir.file("part2.bpts"), whole.substr(cut));
    const std::string stats = " --format binary --cell 4 --stats mean,min,max,count,std ";
    ASSERT_EQ(run_grid(stats + "flight.bpts whole.tif", d).status, 0);
    // The later part goes first, so the points arrive in another order than in the whole file and
    // the grid's extent cannot be taken from the first file alone.
    ShellResult r = run_grid(stats + "part2.bpts part1.bpts mosaic.tif", d);
    ASSERT_EQ(r.status, 0) << r.err;
    const json a = gdalinfo(dir.file("whole.tif")), b = gdalinfo(dir.file("mosaic.tif"));
    EXPECT_EQ(a["size"], b["size"]);
    EXPECT_EQ(a["geoTransform"], b["geoTransform"]);
    ASSERT_EQ(a["bands"].size(), 5u);
    // Checksums compare whole bands without listing their cells. All five statistics are included,
    // so a result that depended on the order of the points could show in any of them.
    for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(a["bands"][k]["checksum"], b["bands"][k]["checksum"]) << k;
}

// ---- Coordinate systems ---------------------------------------------------------------

/// Points on a small patch of a latitude-longitude lattice, about 5 m apart, from
/// (lat, lon) northwards and eastwards, with heights that vary from point to point.
std::string patch_of_points(double lat, double lon, int rows, int columns)
{
    // In units of 1e-7 degree: 450 is 0.000045 degrees, about 5 m of latitude. Meridians draw
    // together towards the poles, so the longitude step is divided by the cosine: 900 at 60
    // degrees.
    const std::int64_t lat_step = 450, lon_step = std::llround(450 / std::cos(lat * M_PI / 180));
    std::string bytes;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j) {
            // 64 bits, because the 3600000000 of the next line does not fit into 32. The cast to
            // 32 bits comes only after the wrap.
            std::int64_t lon_e7 = std::llround(lon * 1e7) + j * lon_step;
            // Past 180 degrees east the longitude goes on from the west: 1800000450 becomes
            // -1799999550.
            if (lon_e7 > 1800000000) lon_e7 -= 3600000000;
            // The remainder spreads the heights over 250000 to 269999: i = 1, j = 1 gives 112648 %
            // 20000 = 12648, so 262648. The last field is a single byte and starts again at 0 in
            // column 256, which the patch of 300 columns reaches.
            bytes += binary_record(i * 10 + j, static_cast<std::int32_t>(std::llround(lat * 1e7) + i * lat_step),
                                   static_cast<std::int32_t>(lon_e7), 250000 + (i * 7919 + j * 104729) % 20000, 1,
                                   static_cast<std::uint8_t>(j));
        }
    return bytes;
}

TEST(Grid, ChoosesTheUtmZoneOrPolarSystemOfTheDataOrTheOneAskedFor)
{
    SKIP_WITHOUT_GDAL_PROGRAMS();
    // Empty `options` leave the choice of CRS to the tool, and `epsg` is the one it has to arrive
    // at.
    struct Case {
        const char* name;
        double lat, lon;
        int rows, columns;
        std::string options;
        int epsg;
    };
    // In the case with two zones the 300 columns span about 0.027 degrees from 11.99 east, so the
    // centre lies near 12.003, just beyond the zone boundary at 12. Changing the columns or the
    // start can move the centre back into zone 32.
    const Case cases[] = {
        {"southern hemisphere UTM", -33.9, 18.4, 30, 40, "", 32734},
        {"north of 84 degrees: UPS north", 85.5, 30.0, 30, 40, "", 5041},
        {"south of 80 degrees: UPS south", -82.0, 100.0, 30, 40, "", 5042},
        {"Greenland in its polar stereographic CRS", 72.5, -38.5, 30, 40, "--crs EPSG:3413", 3413},
        // The first point lies in zone 32, the data's centre in zone 33.
        {"first point and centre in different zones", 60.0, 11.99, 20, 300, "", 32633},
        // From 179.995 degrees east to 179.996 west: the centre is at 179.9997 east, in zone 60.
        {"across the antimeridian", -16.5, 179.995, 20, 200, "", 32760},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("patch.bpts"), patch_of_points(c.lat, c.lon, c.rows, c.columns));
        ShellResult r = run_grid("--format binary --cell 20 " + c.options + " patch.bpts patch.tif", dir.path().string());
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<SourcePoint> points = read_binary_points(read_file(dir.file("patch.bpts")));
        // The expected code is used twice: for the reference binning with cs2cs and for the CRS
        // read from the file. A wrong choice by the tool therefore shows in the CRS and in the
        // extent.
        expect_grid_matches(dir.file("patch.tif"), bin_with_cs2cs(points, c.epsg, 20.0), c.epsg, {"mean", "count"});
    }
}

// ---- Refusals -------------------------------------------------------------------------

TEST(Grid, RefusesWhatItCannotGridAndLeavesNoFile)
{
    if (!fs::exists(grid_tool)) GTEST_SKIP() << missing_programs();
    const std::string good = patch_of_points(60.0, 10.0, 3, 3);
    struct Case {
        const char* name;
        std::string args, content;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"empty point file", "--cell 5 in.pts out.tif", "", 1, "veska-grid: no points in in.pts"},
        {"two empty point files", "--cell 5 in.pts in.pts out.tif", "", 1, "no points in any of the 2 point files"},
        {"grid beyond one GeoTIFF", "--format binary --cell 0.001 --crs EPSG:32632 in.pts out.tif",
         good + binary_record(1, -600000000, 400000000, 0, 0, 0), 1,
         "is more than one GeoTIFF holds (at most 2147483647 columns and rows)"},
        // 40 points 5 m apart from west to east, each in a tile of its own.
        {"row of tiles beyond the memory", "--format binary --cell 0.1 --stats mean,min,max,count,std --memory 1 in.pts out.tif",
         patch_of_points(60.0, 10.0, 1, 40), 1,
         "veska-grid: one row of 256 cells of the grid reaches 31 tiles of 64 x 64 cells, 4 MiB with these statistics, "
         "more than the 1 MiB of --memory: give --memory 4 or a larger --cell"},
        {"fill without a height band", "--cell 5 --stats count --fill 10 in.pts out.tif", good, 2,
         "--fill needs a mean, min or max band among the statistics"},
        {"fill distance not a number", "--cell 5 --fill near in.pts out.tif", good, 2,
         "the fill distance must be a positive number of metres, found 'near'"},
        {"memory not a whole number", "--cell 5 --memory 1.5 in.pts out.tif", good, 2,
         "the memory must be a whole positive number of MiB, found '1.5'"},
        {"vertical CRS not written as EPSG:N", "--cell 5 --vertical EGM96 in.pts out.tif", good, 2,
         "unknown vertical CRS 'EGM96': give it as EPSG:N"},
        {"vertical CRS given twice", "--cell 5 --vertical EPSG:5773 --control line.ctl in.pts out.tif", good, 2,
         "--vertical and --control both name the vertical CRS: give one of them"},
        {"vertical CRS that is not one", "--format binary --cell 5 --vertical EPSG:32632 in.pts out.tif", good, 1,
         "veska-grid: EPSG:32632 (WGS 84 / UTM zone 32N) is not a vertical coordinate system"},
        {"control input that is not there", "--format binary --cell 5 --control none.ctl in.pts out.tif", good, 1,
         "veska-grid: cannot open the control input none.ctl"},
        {"unknown EPSG code", "--format binary --cell 5 --crs EPSG:999999 in.pts out.tif", good, 1,
         "veska-grid: unknown CRS EPSG:999999"},
        {"geographic CRS", "--format binary --cell 5 --crs EPSG:4326 in.pts out.tif", good, 1,
         "EPSG:4326 (WGS 84) is not a projected coordinate system"},
        {"CRS in feet", "--format binary --cell 5 --crs EPSG:2263 in.pts out.tif", good, 1, "not in metres"},
        {"text record of the wrong length", "--cell 5 in.pts out.tif",
         "12.500000 52.500000  13.250000   40.13  37   5\n12.5 52.5 13.25 40.13 37 5\n", 1,
         "veska-grid: in.pts line 2: a point record has 46 or 49 characters, found 26"},
        {"binary file cut inside a record", "--format binary --cell 5 in.pts out.tif", good + "abc", 1,
         "veska-grid: in.pts: the file ends inside a point record (3 of 18 bytes after record 9)"},
        {"binary file cut inside the record after its first batch of points", "--format binary --cell 5 in.pts out.tif",
         patch_of_points(60.0, 10.0, 91, 91) + "abc", 1,
         "veska-grid: in.pts: the file ends inside a point record (3 of 18 bytes after record 8281)"},
        {"missing point file", "--cell 5 in.pts none.pts out.tif", "12.500000 52.500000  13.250000   40.13  37   5\n",
         1, "cannot open none.pts"},
        {"point PROJ cannot place", "--format binary --cell 5 --crs EPSG:3413 in.pts out.tif",
         good + binary_record(1, -900000000, 0, 0, 0, 0), 1,
         "veska-grid: in.pts point 10: PROJ cannot transform latitude -90.0000000, longitude 0.0000000 into EPSG:3413"},
        {"output over the point file", "--format binary --cell 5 in.pts in.pts", good, 1,
         "veska-grid: the output in.pts would overwrite the input file in.pts"},
        {"output in a missing folder", "--format binary --cell 5 in.pts nowhere/out.tif", good, 1,
         "veska-grid: cannot create nowhere/out.tif: No such file or directory"},
        {"output a folder", "--format binary --cell 5 in.pts .", good, 1, "veska-grid: . is a folder, not a file"},
        // Usage errors: the whole line, with the hint.
        {"cell size zero", "--format binary --cell 0 in.pts out.tif", good, 2,
         "the cell size must be a positive number of metres, found '0'"},
        {"negative cell size", "--format binary --cell -5 in.pts out.tif", good, 2,
         "the cell size must be a positive number of metres, found '-5'"},
        {"cell size below a millimetre", "--format binary --cell 0.0005 in.pts out.tif", good, 2,
         "the cell size must be at least 0.001 m, found '0.0005'"},
        {"cell size not a number", "--format binary --cell 5m in.pts out.tif", good, 2,
         "the cell size must be a positive number of metres, found '5m'"},
        {"CRS not written as EPSG:N", "--format binary --cell 5 --crs WGS84 in.pts out.tif", good, 2,
         "unknown CRS 'WGS84': give it as EPSG:N"},
        {"unknown statistic", "--cell 5 --stats mean,median in.pts out.tif", good, 2,
         "unknown statistic 'median' (mean, min, max, count, std, density)"},
        {"statistic twice", "--cell 5 --stats mean,count,mean in.pts out.tif", good, 2,
         "the statistic 'mean' is asked for twice"},
        {"no cell size", "in.pts out.tif", good, 2, "--cell is needed: the side of a cell in metres"},
        {"no output", "--cell 5 in.pts", good, 2, "a point file and an output file are needed"},
        {"unknown format", "--format csv --cell 5 in.pts out.tif", good, 2, "unknown format 'csv'"},
        {"unknown option", "--cells 5 in.pts out.tif", good, 2, "unknown option '--cells'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("in.pts"), c.content);
        ShellResult r = run_grid(c.args, dir.path().string());
        EXPECT_EQ(r.status, c.status);
        if (c.status == 2) {
            EXPECT_EQ(r.err, "veska-grid: " + c.message + " (try 'veska-grid --help')\n");
        } else {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
        EXPECT_FALSE(fs::exists(dir.file("out.tif")));
        EXPECT_FALSE(fs::exists(dir.file("nowhere/out.tif")));
        EXPECT_EQ(read_file(dir.file("in.pts")), c.content);
    }
}

// ---- No data lost, no hang ------------------------------------------------------------

/// A patch of 60 x 50 text point records about 5 m apart at 60 N 10 E (141 kB, more
/// than a pipe holds at once), heights in centimetres; `binary` gives the same points
/// as binary records.
std::string patch_records(bool binary)
{
    std::string out;
    for (int i = 0; i < 60; ++i)
        for (int j = 0; j < 50; ++j) {
            const std::int32_t lat_e6 = 60000000 + i * 45, lon_e6 = 10000000 + j * 90;
            const std::int32_t h_cm = 25000 + (i * 7919 + j * 104729) % 2000;
            const int n = i * 50 + j;
            out += binary ? binary_record(100000000 + 10 * n, lat_e6 * 10, lon_e6 * 10, h_cm * 10,
                                          static_cast<std::uint8_t>(n % 256), static_cast<std::uint8_t>(j))
                          : text_record(10.0 + n * 1e-6, lat_e6 / 1e6, lon_e6 / 1e6, h_cm / 100.0, n % 256, j);
        }
    return out;
}

TEST(Grid, NeverLosesDataNeverHangsAndRefusesImpossiblePoints)
{
    if (!fs::exists(grid_tool)) GTEST_SKIP() << missing_programs();
    const std::string points = patch_records(false);
    const std::string tool = quoted(grid_tool);
    const std::string grid = tool + " --cell 2 ";
    const std::string earlier = "an earlier grid\n";
    // A pipeline's status is the tool's, not that of the program reading from it.
    const auto piped = [](const std::string& command) { return "bash -o pipefail -c " + quoted(command); };
    // The reference: the same points gridded into a new regular file.
    TempDir ref_dir;
    write_file(ref_dir.file("in.pts"), points);
    ASSERT_EQ(run_grid("--cell 2 in.pts ref.tif", ref_dir.path().string()).status, 0);
    const std::string reference = read_file(ref_dir.file("ref.tif"));
    ASSERT_GT(reference.size(), 16000u);

    // The first point in UTM zone 32, the centre of the points in zone 33.
    std::string two_zones;
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 300; ++j) two_zones += text_record(10.0, 60.0 + i * 45e-6, 11.99 + j * 90e-6, 1.0, 0, 0);
    const DataCase cases[] = {
        // Outputs that are not regular files: written, never removed.
        {"device node", "mknod null c 1 3", grid + "in.pts null", 0, "", ""},
        {"device node, failed run", "mknod null c 1 3", grid + "bad.pts null", 1,
         "veska-grid: bad.pts line 3001: latitude 999.999999 is beyond 90 degrees north or south", ""},
        {"link to standard output, into a pipe", "ln -s /proc/self/fd/1 link.tif",
         piped("timeout 60 " + grid + "in.pts link.tif | cat > got.tif"), 0, "3000 points gridded into 127 x 151 cells", "got.tif"},
        {"link to standard output, failed run", "ln -s /proc/self/fd/1 link.tif", piped("timeout 60 " + grid + "bad.pts link.tif | cat"),
         1, "veska-grid: bad.pts line 3001", ""},
        {"FIFO with a reader", "mkfifo pipe",
         "timeout 60 cat pipe > got.tif & timeout 60 " + grid + "in.pts pipe; s=$?; wait; exit $s", 0, "", "got.tif"},
        {"FIFO, failed run", "mkfifo pipe", "timeout 60 " + grid + "bad.pts pipe", 1, "veska-grid: bad.pts line 3001",
         ""},
        // Standard output by the name /dev/stdout leads to, which no run can remove: a tool
        // that removed a failed output would otherwise take the machine's /dev/stdout.
        {"/proc/self/fd/1 into a pipe", "", piped("timeout 60 " + grid + "in.pts /proc/self/fd/1 | cat > got.tif"), 0,
         "3000 points gridded into 127 x 151 cells of 2 m in EPSG:32632 (WGS 84 / UTM zone 32N): /proc/self/fd/1\n",
         "got.tif"},
        // Point files read from a pipe: once, whole.
        {"text points from a pipe", "", "cat in.pts | " + grid + "/dev/stdin out.tif", 0, "", "out.tif"},
        {"binary points from a pipe", "", "cat in.bpts | " + grid + "--format binary /dev/stdin out.tif", 0, "",
         "out.tif"},
        {"a second pass over a pipe", "", "cat zones.pts | " + grid + "/dev/stdin out.tif", 1,
         "veska-grid: the points' centre lies in EPSG:32633, not in EPSG:32632 of the first point, and /dev/stdin "
         "cannot be read a second time: give --crs EPSG:32633",
         ""},
        // Tiles beyond the memory, made in bands of rows: a pass over the points each.
        {"bands of rows over a pipe", "", "cat in.bpts | " + tool + " --cell 0.05 --memory 8 --format binary /dev/stdin out.tif",
         1, "passes over the points, but /dev/stdin cannot be read a second time: give a larger --memory", ""},
        // Impossible points, refused by their record.
        {"latitude beyond 90 degrees", "", grid + "bad.pts out.tif", 1,
         "veska-grid: bad.pts line 3001: latitude 999.999999 is beyond 90 degrees north or south", ""},
        {"longitude beyond 360 degrees", "printf '12.500000 60.000000 400.000000   40.13  37   5\\n' >> in.pts",
         grid + "in.pts out.tif", 1, "veska-grid: in.pts line 3001: longitude 400.000000 is outside -360..360 degrees",
         ""},
        {"negative time", "printf -- '-0.500000 60.000000  10.000000   40.13  37   5\\n' >> in.pts",
         grid + "in.pts out.tif", 1, "veska-grid: in.pts line 3001: time -0.500000 h is negative", ""},
        {"binary record of a latitude beyond 90 degrees",
         "printf '\\001\\000\\000\\000\\000\\312\\232\\073\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000'"
         " >> in.bpts",
         grid + "--format binary in.bpts out.tif", 1,
         "veska-grid: in.bpts record 3001: latitude 100.0000000 is beyond 90 degrees north or south", ""},
        {"text points given as binary", "", grid + "--format binary in.pts out.tif", 1,
         "veska-grid: in.pts holds text point lines (digits, blanks and line ends), not binary point records: read it "
         "with --format text",
         ""},
        {"binary points given as text", "", grid + "in.bpts out.tif", 1,
         "(the file looks like binary point records: read it with --format binary)", ""},
        // Write failures: one line, the earlier grid kept.
        {"file size limit", "", "ulimit -f 8; exec " + grid + "in.pts out.tif", 1,
         "veska-grid: cannot write out.tif: ", ""},
        {"full disk", "mkdir small && mount -t tmpfs -o size=12k tmpfs small && printf 'an earlier grid\\n' > small/out.tif",
         grid + "in.pts small/out.tif", 1, "veska-grid: cannot write small/out.tif: ", "", "umount small"},
        // Outputs that are inputs.
        {"output the point file", "", grid + "in.pts in.pts", 1,
         "veska-grid: the output in.pts would overwrite the input file in.pts", ""},
        {"output a link to the point file", "ln -s in.pts link.tif", grid + "in.pts link.tif", 1,
         "veska-grid: the output link.tif would overwrite the input file in.pts", ""},
        {"output a hard link to the point file", "ln in.pts hard.tif", grid + "in.pts hard.tif", 1,
         "veska-grid: the output hard.tif would overwrite the input file in.pts", ""},
        {"standard output appended to the point file", "", grid + "in.pts out.tif >> in.pts", 1,
         "veska-grid: standard output would overwrite the input file in.pts", ""},
        {"standard output into the output", "", grid + "in.pts out.tif >> out.tif", 1,
         "veska-grid: the output out.tif is the file standard output goes to", ""},
    };
    for (const DataCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("in.pts"), points);
        write_file(dir.file("in.bpts"), patch_records(true));
        write_file(dir.file("bad.pts"), points + "12.500000999.999999  13.250000   40.13  37   5\n");
        write_file(dir.file("zones.pts"), two_zones);
        write_file(dir.file("out.tif"), earlier);
        if (!run_data_case(c, dir.path().string(), reference))
            std::printf("[ SKIPPED  ] %s: its setup needs root (%s)\n", c.name, c.setup.c_str());
    }
}

TEST(Grid, StatesTheTrueSizeOfAGridBeyondOneFileAnd64BitsOfCells)
{
    if (!fs::exists(grid_tool)) GTEST_SKIP() << missing_programs();
    TempDir dir;
    // Millimetre cells from 60 N to 60 S, 30 degrees of longitude apart: more cells than 2^64.
    write_file(dir.file("in.pts"), text_record(1.0, 60.0, 10.0, 1.0, 0, 0) + text_record(1.0, -60.0, 40.0, 1.0, 0, 0));
    ShellResult r = run_grid("--cell 0.001 --crs EPSG:32632 in.pts out.tif", dir.path().string());
    EXPECT_EQ(r.status, 1);
    unsigned long long columns = 0, rows = 0;
    char count[64] = "";
    ASSERT_EQ(std::sscanf(r.err.c_str(), "veska-grid: a grid of %llu x %llu cells of 0.001 m (%63[0-9])", &columns, &rows,
                          count),
              3)
        << r.err;
    __extension__ typedef unsigned __int128 Wide;
    const Wide product = static_cast<Wide>(columns) * rows;
    ASSERT_GT(product, static_cast<Wide>(~0ULL)) << "the case no longer needs more than 64 bits";
    std::string digits;
    for (Wide v = product; v != 0; v /= 10) digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    EXPECT_EQ(count, digits);
    EXPECT_NE(r.err.find(") is more than one GeoTIFF holds (at most 2147483647 columns and rows): choose a larger --cell\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(dir.file("out.tif")));
}

// ---- Grids of any extent --------------------------------------------------------------

/// The checksum GDAL gives each band of a GeoTIFF.
std::vector<int> band_checksums(const std::string& tif)
{
    std::vector<int> sums;
    const json info = gdalinfo(tif);  // held: a loop over a part of a temporary would outlive it
    for (const json& band : info["bands"]) sums.push_back(band["checksum"].get<int>());
    return sums;
}

TEST(Grid, WrittenTileByTileInBandsOfRowsItHoldsTheCellsOfTheWholeGrid)
{
    SKIP_WITHOUT_GDAL_PROGRAMS();
    TempDir dir;
    const std::string d = dir.path().string();
    fly(d, "--name flight --surface hills --output binary --truth off --heading 30");
    const std::string stats = "--format binary --cell 2 --stats mean,min,max,count,std ";
    ASSERT_EQ(run_grid(stats + "flight.bpts whole.tif", d).status, 0);
    const std::vector<SourcePoint> points = read_binary_points(read_file(dir.file("flight.bpts")));
    const ExpectedGrid want = bin_with_cs2cs(points, 32632, 2.0);
    // The rasters do not fit 3 or 4 MiB: the grid is written tile by tile, in passes
    // over the points for bands of tile rows (at 3 MiB 21 tiles of sums at once).
    for (const char* memory : {"3", "4"}) {
        SCOPED_TRACE(std::string("--memory ") + memory);
        ShellResult r = run_grid(stats + "--memory " + memory + " flight.bpts tiled.tif", d);
        ASSERT_EQ(r.status, 0) << r.err;
        expect_grid_matches(dir.file("tiled.tif"), want, 32632, {"mean", "min", "max", "count", "std"}, false);
        EXPECT_EQ(band_checksums(dir.file("tiled.tif")), band_checksums(dir.file("whole.tif")));
    }
}

// Reads every overview of a grid with rasterio and checks each cell against the 2 x 2
// cells above it: the mean of those that hold a value (exact in double for float32
// heights and counts), no data where none does. Prints the sizes of the overviews.
const char* const overview_check = R"(
import sys, numpy as np, rasterio
path, empty = sys.argv[1], -9999.0
with rasterio.open(path) as d:
    factors = d.overviews(1)
    levels = [d.read().astype(np.float64)]
for k in range(len(factors)):
    with rasterio.open(path, overview_level=k) as o:
        levels.append(o.read().astype(np.float64))
for k in range(1, len(levels)):
    above, got = levels[k - 1], levels[k]
    b, h, w = above.shape
    padded = np.full((b, h + h % 2, w + w % 2), np.nan)
    padded[:, :h, :w] = np.where(above == empty, np.nan, above)
    blocks = padded.reshape(b, padded.shape[1] // 2, 2, padded.shape[2] // 2, 2)
    n = np.sum(~np.isnan(blocks), axis=(2, 4))
    with np.errstate(invalid='ignore'):
        mean = np.nansum(blocks, axis=(2, 4)) / n
    want = np.where(n > 0, mean.astype(np.float32).astype(np.float64), empty)
    if got.shape != want.shape or not np.array_equal(got, want):
        bad = 'shape' if got.shape != want.shape else int(np.sum(got != want))
        sys.exit('overview %d: %s cells differ' % (k, bad))
print(' '.join('%dx%d' % (l.shape[2], l.shape[1]) for l in levels))
)";

TEST(Grid, OverviewsOfATiledGridAverageTheCellsAboveThem)
{
    SKIP_WITHOUT_GDAL_PROGRAMS();
    if (run_shell("/usr/bin/python3 -c 'import rasterio' 2>/dev/null").status != 0)
        GTEST_SKIP() << "rasterio is not installed (Debian package python3-rasterio)";
    TempDir dir;
    const std::string d = dir.path().string();
    fly(d, "--name flight --surface hills --output binary --truth off --heading 30");
    // Cells of 50 cm whose rasters do not fit 12 MiB: written tile by tile, in passes.
    ShellResult r = run_grid("--format binary --cell 0.5 --stats mean,min,max,count,std --memory 12 flight.bpts t.tif", d);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(gdalinfo(dir.file("t.tif"), false)["metadata"]["IMAGE_STRUCTURE"]["LAYOUT"], nullptr) << "not tiled";
    write_file(dir.file("check.py"), overview_check);
    ShellResult checked = run_shell("/usr/bin/python3 check.py t.tif", d);
    EXPECT_EQ(checked.status, 0) << checked.err;
    // Halved down to the first that fits one tile of 256 cells.
    EXPECT_EQ(checked.out, "1462x1711 731x856 366x428 183x214\n");
}

/// Every cell of `want` read at its centre in a grid whose first bands are mean and
/// count: each the mean and count of its points, the counts summing to every point.
/// `extra` more positions are read after them; their values are returned.
std::vector<std::vector<double>> expect_point_cells(const std::string& tif, const ExpectedGrid& want, std::size_t bands,
                                                    const std::vector<Cell>& extra = {})
{
    std::vector<Cell> cells;
    for (const auto& [cell, heights] : want.heights_mm) cells.push_back(cell);
    cells.insert(cells.end(), extra.begin(), extra.end());
    std::vector<std::pair<double, double>> centres;
    for (const Cell& c : cells) centres.emplace_back((c.first + 0.5) * want.cell, (c.second + 0.5) * want.cell);
    const auto got = values_at(tif, centres, bands);
    double counted = 0;
    for (std::size_t k = 0; k < want.heights_mm.size(); ++k) {
        const auto& heights = want.heights_mm.at(cells[k]);
        EXPECT_FLOAT_EQ(static_cast<float>(got[k][0]), statistic("mean", heights));
        EXPECT_EQ(got[k][1], static_cast<double>(heights.size()));
        if (bands > 2) {
            EXPECT_EQ(got[k][2], heights.size() / (want.cell * want.cell));  // density
        }
        counted += got[k][1];
    }
    EXPECT_EQ(counted, static_cast<double>(want.cell_of_point.size()));
    return {got.begin() + static_cast<std::ptrdiff_t>(want.heights_mm.size()), got.end()};
}

TEST(Grid, CostsTheCellsPointsCoverNotTheirBox)
{
    SKIP_WITHOUT_GDAL_PROGRAMS();
    TempDir dir;
    const std::string d = dir.path().string();
    // Two patches 40 km apart at 1 m cells: a box of more than a billion cells.
    std::string bytes = patch_of_points(60.0, 10.0, 30, 40) + patch_of_points(60.3, 10.6, 30, 40);
    write_file(dir.file("two.bpts"), bytes);
    ShellResult r = run_grid("--format binary --cell 1 --stats mean,count,density two.bpts two.tif", d);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<SourcePoint> points = read_binary_points(bytes);
    const ExpectedGrid want = bin_with_cs2cs(points, 32632, 1.0);
    ASSERT_GT(want.columns() * want.rows(), 1000000000);
    const json info = gdalinfo(dir.file("two.tif"), false);
    EXPECT_EQ(info["size"], json::array({want.columns(), want.rows()}));
    EXPECT_EQ(info["geoTransform"], json::array({static_cast<double>(want.ix_min), 1.0, 0.0,
                                                 static_cast<double>(want.iy_max + 1), 0.0, -1.0}));
    EXPECT_LT(fs::file_size(dir.file("two.tif")), 400000u) << "empty tiles are stored";
    ASSERT_EQ(info["bands"].size(), 3u);
    EXPECT_EQ(info["bands"][2]["description"], "density");
    EXPECT_EQ(info["bands"][2]["unit"], "m-2");
    // Every cell with points, and one between the patches in a tile without any.
    const auto between = expect_point_cells(dir.file("two.tif"), want, 3,
                                            {{(want.ix_min + want.ix_max) / 2, (want.iy_min + want.iy_max) / 2}});
    // Tiles without points are not stored: every band reads no data there.
    EXPECT_EQ(between.at(0), std::vector<double>(3, -9999.0));
}

TEST(Grid, BeyondWhatOneFileShouldHoldAVrtOverPartFiles)
{
    SKIP_WITHOUT_GDAL_PROGRAMS();
    TempDir dir;
    const std::string d = dir.path().string();
    // The two patches 40 km apart in cells of 10 cm: more than 1024 tiles of 256 cells
    // across and down, so parts of 1024 x 1024 tiles, of which two hold points.
    std::string bytes = patch_of_points(60.0, 10.0, 30, 40) + patch_of_points(60.3, 10.6, 30, 40);
    write_file(dir.file("two.bpts"), bytes);
    ShellResult r = run_grid("--format binary --cell 0.1 --vertical EPSG:5773 two.bpts two.tif", d);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<SourcePoint> points = read_binary_points(bytes);
    const ExpectedGrid want = bin_with_cs2cs(points, 32632, 0.1);
    ASSERT_GT(want.columns(), 1024 * 256);
    EXPECT_TRUE(fs::exists(dir.file("two.tif-parts/r0-c1.tif")));
    EXPECT_TRUE(fs::exists(dir.file("two.tif-parts/r1-c0.tif")));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("two.tif-parts")), fs::directory_iterator()), 2);
    const json info = gdalinfo(dir.file("two.tif"), false);
    EXPECT_EQ(info["driverShortName"], "VRT");
    EXPECT_EQ(info["size"], json::array({want.columns(), want.rows()}));
    EXPECT_EQ(info["geoTransform"], json::array({static_cast<double>(want.ix_min) * 0.1, 0.1, 0.0,
                                                 static_cast<double>(want.iy_max + 1) * 0.1, 0.0, -0.1}));
    EXPECT_EQ(info["coordinateSystem"]["wkt"].get<std::string>().rfind("COMPOUNDCRS[\"WGS 84 / UTM zone 32N + EGM96 height\"", 0), 0u);
    ASSERT_EQ(info["bands"].size(), 2u);
    EXPECT_EQ(info["bands"][0]["description"], "mean");
    EXPECT_EQ(info["bands"][1]["description"], "count");
    EXPECT_EQ(info["bands"][0]["noDataValue"], -9999.0);
    expect_point_cells(dir.file("two.tif"), want, 2);
    // Standard output cannot have part files beside it.
    ShellResult piped = run_grid("--format binary --cell 0.1 two.bpts /dev/stdout > /dev/null", d);
    EXPECT_EQ(piped.status, 1);
    EXPECT_NE(piped.err.find("is written as a VRT over part files beside it: give an output file in a folder"),
              std::string::npos)
        << piped.err;
}

TEST(Grid, AVrtAndItsPartsAreReplacedAsOneAndAFailedRunKeepsTheEarlierGrid)
{
    SKIP_WITHOUT_GDAL_PROGRAMS();
    TempDir dir;
    const std::string d = dir.path().string();
    const std::string grid = "--format binary --cell 0.1 ";
    write_file(dir.file("two.bpts"), patch_of_points(60.0, 10.0, 30, 40) + patch_of_points(60.3, 10.6, 30, 40));
    ASSERT_EQ(run_grid(grid + "two.bpts two.tif", d).status, 0);
    const std::map<std::string, std::string> first = folder_state(d);
    ASSERT_TRUE(first.count("two.tif-parts/r0-c1.tif") && first.count("two.tif-parts/r1-c0.tif"));

    // A run that fails while writing its part files (past the file size limit): the
    // earlier VRT and its parts stay byte for byte, and nothing of the failed run is
    // left beside them.
    write_file(dir.file("moved.bpts"), patch_of_points(60.0, 10.0, 30, 40) + patch_of_points(60.3, 9.4, 30, 40));
    ShellResult failed = run_shell("ulimit -f 8; exec " + quoted(grid_tool) + " " + grid + "moved.bpts two.tif", d);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err.rfind("veska-grid: cannot write two.tif-parts/r0-c0.tif: ", 0), 0u) << failed.err;
    std::map<std::string, std::string> now = folder_state(d);
    now.erase("moved.bpts");
    EXPECT_TRUE(now == first);

    // A run that succeeds replaces the parts: those of the earlier grid are gone.
    ShellResult moved = run_grid(grid + "moved.bpts two.tif", d);
    ASSERT_EQ(moved.status, 0) << moved.err;
    std::vector<std::string> names;
    for (const auto& [name, bytes] : folder_state(d)) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"moved.bpts", "two.bpts", "two.tif", "two.tif-parts",
                                               "two.tif-parts/r0-c0.tif", "two.tif-parts/r1-c1.tif"}));
    expect_point_cells(dir.file("two.tif"), bin_with_cs2cs(read_binary_points(read_file(dir.file("moved.bpts"))), 32632, 0.1), 2);

    // A part folder that holds what no run of the tool wrote is refused, and left alone.
    write_file(dir.file("two.tif-parts/notes.txt"), "field notes\n");
    const std::map<std::string, std::string> before = folder_state(d);
    ShellResult refused = run_grid(grid + "two.bpts two.tif", d);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "veska-grid: two.tif-parts holds notes.txt, which is not a part file of a grid: move it, "
                           "or choose another output\n");
    EXPECT_TRUE(folder_state(d) == before);
}

TEST(Grid, FillsCellsNearPointsWithinTheSurfacesOwnVariationAndMarksThem)
{
    SKIP_WITHOUT_GDAL_PROGRAMS();
    TempDir dir;
    const std::string d = dir.path().string();
    // A plane of ice sloping 2 %: in 2 m cells the shots, about 3.5 m apart along the
    // track, leave cells between them empty.
    fly(d, "--name flight --surface ice --output binary --truth off");
    const std::string stats = "--format binary --cell 2 --stats mean,count,density ";
    ASSERT_EQ(run_grid(stats + "flight.bpts plain.tif", d).status, 0);
    ShellResult r = run_grid(stats + "--fill 6 flight.bpts filled.tif", d);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(run_grid(stats + "--fill 6 --memory 1 flight.bpts tiled.tif", d).status, 0);
    // Filled tile by tile from windows widened by the fill distance: as filled whole.
    EXPECT_EQ(band_checksums(dir.file("tiled.tif")), band_checksums(dir.file("filled.tif")));
    const json info = gdalinfo(dir.file("filled.tif"));
    ASSERT_EQ(info["bands"].size(), 4u);
    EXPECT_EQ(info["bands"][3]["description"], "filled");

    const std::map<Cell, double> plain = every_cell(dir.file("plain.tif"), 1, 2.0);
    const std::map<Cell, double> mean = every_cell(dir.file("filled.tif"), 1, 2.0);
    const std::map<Cell, double> count = every_cell(dir.file("filled.tif"), 2, 2.0);
    const std::map<Cell, double> density = every_cell(dir.file("filled.tif"), 3, 2.0);
    const std::map<Cell, double> flag = every_cell(dir.file("filled.tif"), 4, 2.0);
    ASSERT_EQ(mean.size(), plain.size());
    std::size_t filled = 0, measured = 0;
    for (const auto& [cell, value] : mean) {
        SCOPED_TRACE("cell " + std::to_string(cell.first) + " " + std::to_string(cell.second));
        const double n = count.at(cell);
        EXPECT_EQ(density.at(cell), n / 4.0);
        if (n > 0) {
            ++measured;
            EXPECT_EQ(value, plain.at(cell)) << "a cell with points changed";
            EXPECT_EQ(flag.at(cell), 0.0);
            continue;
        }
        EXPECT_EQ(plain.at(cell), -9999.0);
        if (value == -9999.0) {
            EXPECT_EQ(flag.at(cell), -9999.0);
            continue;
        }
        ++filled;
        EXPECT_EQ(flag.at(cell), 1.0);
        // Interpolated from measured cells near it: within their range, and one at
        // most the fill distance away.
        double lo = INFINITY, hi = -INFINITY;
        for (std::int64_t dy = -4; dy <= 4; ++dy)
            for (std::int64_t dx = -4; dx <= 4; ++dx) {
                const auto near = plain.find({cell.first + dx, cell.second + dy});
                if (near == plain.end() || near->second == -9999.0) continue;
                lo = std::min(lo, near->second), hi = std::max(hi, near->second);
            }
        ASSERT_LE(lo, hi) << "a cell filled with no measured cell within 6 m";
        EXPECT_GE(value, lo - 1e-3);
        EXPECT_LE(value, hi + 1e-3);
    }
    EXPECT_GT(measured, 1000u);
    EXPECT_GT(filled, measured / 4) << "the fill left the gaps between the shots";
}

/// Why the readers besides GDAL's programs cannot run here, or empty.
std::string missing_readers()
{
    if (run_shell("/usr/bin/python3 -c 'import rasterio' 2>/dev/null").status != 0)
        return "rasterio is not installed (Debian package python3-rasterio)";
    if (!have_program("qgis_process.bin")) return "qgis_process.bin is not installed (Debian package qgis)";
    return {};
}

TEST(Grid, CompoundCrsWithTheVerticalDatumReadsBackInGdalRasterioAndQgis)
{
    SKIP_WITHOUT_GDAL_PROGRAMS();
    TempDir dir;
    const std::string d = dir.path().string();
    write_file(dir.file("in.bpts"), patch_of_points(60.0, 10.0, 30, 40) + patch_of_points(60.3, 10.6, 30, 40));
    // A control input whose geoid grid carries veska-geoid's datum record, and one whose grid has none.
    write_file(dir.file("line.ctl"), "line.bin\nline.traj\nline.geoid\nline.bpts\n");
    write_file(dir.file("line.geoid"), " 59.9 60.4 9.9 10.7 0.1 0.1 model=egm96_15 vertical=EPSG:5773 horizontal=EPSG:4326 step=1\n");
    write_file(dir.file("bare.ctl"), "line.bin\nline.traj\nbare.geoid\nline.bpts\n");
    write_file(dir.file("bare.geoid"), " 59.9 60.4 9.9 10.7 0.1 0.1\n");
    ShellResult bare = run_grid("--format binary --cell 20 --control bare.ctl in.bpts bare.tif", d);
    EXPECT_EQ(bare.status, 1);
    EXPECT_EQ(bare.err, "veska-grid: the geoid grid bare.geoid records no vertical datum (vertical=EPSG:N, written by "
                        "veska-geoid): give --vertical\n");
    struct Case {
        const char* name;
        std::string options;
    };
    const Case cases[] = {
        {"whole, --vertical", "--cell 20 --vertical EPSG:5773"},
        {"whole, from the control input", "--cell 20 --control line.ctl"},
        {"tile by tile, from the control input", "--cell 5 --control line.ctl"},
    };
    const std::string readers = missing_readers();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShellResult r = run_grid("--format binary --stats mean,count " + c.options + " in.bpts out.tif", d);
        ASSERT_EQ(r.status, 0) << r.err;
        const json info = gdalinfo(dir.file("out.tif"), false);
        const std::string wkt = info["coordinateSystem"]["wkt"].get<std::string>();
        EXPECT_EQ(wkt.rfind("COMPOUNDCRS[\"WGS 84 / UTM zone 32N + EGM96 height\"", 0), 0u) << wkt;
        EXPECT_NE(wkt.find("ID[\"EPSG\",32632]"), std::string::npos) << wkt;
        EXPECT_NE(wkt.find("VERTCRS[\"EGM96 height\""), std::string::npos) << wkt;
        EXPECT_NE(wkt.find("ID[\"EPSG\",5773]"), std::string::npos) << wkt;
        if (!readers.empty()) {
            std::printf("[ SKIPPED  ] rasterio and QGIS: %s\n", readers.c_str());
            continue;
        }
        // rasterio: the CRS with its vertical part, no data and the band names.
        ShellResult py = run_shell(
            "/usr/bin/python3 -c \"import rasterio; d = rasterio.open('out.tif'); "
            "print(d.crs.to_wkt().startswith('COMPD_CS'), 'EGM96 height' in d.crs.to_wkt(), "
            "d.nodata, ','.join(d.descriptions), d.read(2, masked=True).sum())\"",
            d);
        ASSERT_EQ(py.status, 0) << py.err;
        EXPECT_EQ(py.out, "True True -9999.0 mean,count 2400.0\n");
        // QGIS's statistics of the count band: every point counted once.
        ShellResult q = run_shell("QT_QPA_PLATFORM=offscreen qgis_process.bin --json run native:rasterlayerstatistics "
                                  "--INPUT=out.tif --BAND=2 2>/dev/null",
                                  d);
        ASSERT_EQ(q.status, 0) << q.err;
        const json stats = json::parse(q.out, nullptr, false);
        ASSERT_FALSE(stats.is_discarded()) << q.out;
        EXPECT_EQ(stats["results"]["SUM"], 2400.0);
        EXPECT_EQ(stats["results"]["MIN"], 0.0);
    }
}

}  // namespace
}  // namespace veska::test
