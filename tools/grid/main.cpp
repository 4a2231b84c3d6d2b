// veska-grid: bins the points of one or more VESKA point files into square cells of
// a projected coordinate system and writes the cells' height statistics as a Cloud
// Optimized GeoTIFF, an elevation grid for GIS software.
#include <cpl_error.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "common/stop.hpp"
#include "geotiff_output.hpp"
#include "gridding.hpp"
#include "tool_output.hpp"
#include "tool_process.hpp"

namespace {

using veska::grid::Statistic;

constexpr const char* usage_text =
    "usage: veska-grid [--format text|binary] --cell METRES [--crs EPSG:N]\n"
    "                  [--stats mean,min,max,count,std] POINTFILE... OUTPUT.tif\n"
    "\n"
    "Bins the points of VESKA point files into square cells of a projected coordinate\n"
    "system and writes one band per statistic of the cells' heights as a Cloud\n"
    "Optimized GeoTIFF (float32, DEFLATE); several point files make one mosaic.\n"
    "  --format text     text point records, with or without the block count column (default)\n"
    "  --format binary   18-byte binary point records\n"
    "  --cell METRES     side of a cell (at least 0.001)\n"
    "  --crs EPSG:N      projected CRS of the grid, in metres (default: the WGS 84 UTM zone\n"
    "                    of the data's centre, UPS north of 84N or south of 80S)\n"
    "  --stats LIST      bands, in this order (default mean,count): mean, min, max and std\n"
    "                    (population standard deviation) of the heights in metres, -9999\n"
    "                    where a cell has no point; count of points, 0 there\n";

// The most cells a grid may hold: about 50 bytes each while it is built and written.
constexpr std::uint64_t max_cells = 50000000;
constexpr double smallest_cell = 0.001;

struct Options {
    veska::grid::GridRequest request;
    std::string cell_text, crs_text, output;
};

[[noreturn]] void usage_error(const std::string& message)
{
    std::fprintf(stderr, "veska-grid: %s\n%s", message.c_str(), usage_text);
    std::exit(2);
}

std::vector<Statistic> parse_stats(std::string_view list)
{
    std::vector<Statistic> stats;
    const Statistic all[] = {Statistic::mean, Statistic::min, Statistic::max, Statistic::count, Statistic::std};
    while (true) {
        const std::size_t comma = list.find(',');
        const std::string_view name = list.substr(0, comma);
        bool known = false;
        for (Statistic s : all) {
            if (name != veska::grid::statistic_name(s)) continue;
            for (Statistic t : stats)
                if (t == s) usage_error("the statistic '" + std::string(name) + "' is asked for twice");
            stats.push_back(s);
            known = true;
        }
        if (!known) usage_error("unknown statistic '" + std::string(name) + "' (mean, min, max, count, std)");
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return stats;
}

Options parse_options(int argc, char** argv)
{
    Options o;
    std::vector<std::string> positional;
    bool cell_given = false, stats_given = false;
    for (int k = 1; k < argc; ++k) {
        std::string_view a = argv[k];
        auto value = [&]() -> std::string_view {
            if (k + 1 >= argc) usage_error(std::string(a) + " needs a value");
            return argv[++k];
        };
        if (a == "-h" || a == "--help") {
            std::fputs(usage_text, stdout);
            std::exit(0);
        } else if (a == "--format") {
            std::string_view f = value();
            const auto format = veska::las::parse_point_format(f);
            if (!format) usage_error("unknown format '" + std::string(f) + "'");
            o.request.format = *format;
        } else if (a == "--cell") {
            o.cell_text = value();
            cell_given = true;
        } else if (a == "--crs") {
            o.crs_text = value();
        } else if (a == "--stats") {
            o.request.stats = parse_stats(value());
            stats_given = true;
        } else if (a.size() > 1 && a[0] == '-') {
            usage_error("unknown option " + std::string(a));
        } else {
            positional.emplace_back(a);
        }
    }
    if (!cell_given) usage_error("--cell is needed: the side of a cell in metres");
    if (positional.size() < 2) usage_error("a point file and an output file are needed");
    o.output = positional.back();
    positional.pop_back();
    o.request.point_files = std::move(positional);
    if (!stats_given) o.request.stats = {Statistic::mean, Statistic::count};
    o.request.max_cells = max_cells;
    return o;
}

/// The values of the options that can be wrong in substance rather than in form; stops the run.
void check_values(Options& o)
{
    double cell = 0.0;
    const char* end = o.cell_text.data() + o.cell_text.size();
    auto [stop_at, ec] = std::from_chars(o.cell_text.data(), end, cell);
    if (ec != std::errc() || stop_at != end || !std::isfinite(cell) || cell <= 0.0)
        veska::stop("the cell size must be a positive number of metres, found '" + o.cell_text + "'");
    if (cell < smallest_cell) veska::stop("the cell size must be at least 0.001 m, found '" + o.cell_text + "'");
    o.request.cell = cell;
    if (!o.crs_text.empty()) {
        o.request.epsg = veska::grid::parse_epsg(o.crs_text);
        if (!o.request.epsg) veska::stop("unknown CRS '" + o.crs_text + "': give it as EPSG:N");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    veska::tools::prepare_tool_process();
    Options o = parse_options(argc, argv);
    // GDAL and PROJ report through the run's own one-line messages, not on their own,
    // from whichever thread (GDAL compresses on several).
    CPLSetErrorHandler(CPLQuietErrorHandler);
    try {
        check_values(o);
        veska::tools::check_outputs(o.request.point_files, {o.output});
        // GDAL writes the GeoTIFF into a temporary file (spooled, for a device or pipe),
        // put in place whole once written; a folder or an output that cannot be made is
        // told before the points are read.
        veska::tools::ToolOutput out;
        out.open(o.output, veska::tools::Writing::seekable);
        veska::grid::GriddedPoints g = veska::grid::grid_points(o.request);
        // The bands take the place of the grid's sums in memory before GDAL writes them.
        veska::grid::GridRasters rasters = veska::grid::grid_rasters(*g.grid, o.request.stats);
        g.grid.reset();
        veska::grid::write_geotiff(out.write_path(), o.output, rasters, o.request.cell, g.crs, o.request.stats);
        out.commit();
        const veska::grid::CellBox& b = rasters.box;
        std::fprintf(veska::tools::is_standard_output(o.output) ? stderr : stdout,
                     "%llu points gridded into %llu x %llu cells of %s m in EPSG:%d (%s): %s\n",
                     static_cast<unsigned long long>(g.box.points), static_cast<unsigned long long>(b.columns()),
                     static_cast<unsigned long long>(b.rows()), o.cell_text.c_str(), g.crs.epsg, g.crs.name.c_str(),
                     o.output.c_str());
        return 0;
    } catch (const veska::RunStop& e) {
        std::fprintf(stderr, "veska-grid: %s\n", e.message().c_str());
        return 1;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "veska-grid: out of memory for the grid; choose a larger --cell\n");
        return 1;
    }
}
