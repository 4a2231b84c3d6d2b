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

#include "command_line.hpp"
#include "common/stop.hpp"
#include "geotiff_output.hpp"
#include "gridding.hpp"
#include "point_format_option.hpp"
#include "tool_output.hpp"
#include "tool_process.hpp"

namespace {

using veska::grid::Statistic;

constexpr const char* tool = "veska-grid";

// The most cells a grid may hold: about 50 bytes each while it is built and written.
constexpr std::uint64_t max_cells = 50000000;
constexpr double smallest_cell = 0.001;

struct Options {
    veska::grid::GridRequest request;
    std::string cell_text, output;
};

/// The statistics named in a comma-separated list; what is wrong with the list, or empty.
std::string parse_stats(std::string_view list, std::vector<Statistic>& stats)
{
    stats.clear();
    const Statistic all[] = {Statistic::mean, Statistic::min, Statistic::max, Statistic::count, Statistic::std};
    while (true) {
        const std::size_t comma = list.find(',');
        const std::string_view name = list.substr(0, comma);
        bool known = false;
        for (Statistic s : all) {
            if (name != veska::grid::statistic_name(s)) continue;
            for (Statistic t : stats)
                if (t == s) return "the statistic '" + std::string(name) + "' is asked for twice";
            stats.push_back(s);
            known = true;
        }
        if (!known) return "unknown statistic '" + std::string(name) + "' (mean, min, max, count, std)";
        if (comma == std::string_view::npos) return {};
        list.remove_prefix(comma + 1);
    }
}

/// The side of a cell in metres; what is wrong with it, or empty.
std::string parse_cell(const std::string& text, double& cell)
{
    const char* end = text.data() + text.size();
    auto [stop_at, ec] = std::from_chars(text.data(), end, cell);
    if (ec != std::errc() || stop_at != end || !std::isfinite(cell) || cell <= 0.0)
        return "the cell size must be a positive number of metres, found '" + text + "'";
    if (cell < smallest_cell) return "the cell size must be at least 0.001 m, found '" + text + "'";
    return {};
}

Options parse_options(int argc, char** argv)
{
    Options o;
    bool stats_given = false;
    const veska::tools::OptionTable table{
        tool,
        {
            veska::tools::point_format_option(o.request.format),
            {"cell", 0, "METRES", "side of a cell (at least 0.001)",
             [&o](const std::string& v) {
                 o.cell_text = v;
                 return parse_cell(v, o.request.cell);
             }},
            {"crs", 0, "EPSG:N",
             "projected CRS of the grid, in metres (default: the WGS 84 UTM zone of the data's centre, UPS north of "
             "84N or south of 80S)",
             [&o](const std::string& v) {
                 o.request.epsg = veska::grid::parse_epsg(v);
                 if (!o.request.epsg) return "unknown CRS '" + v + "': give it as EPSG:N";
                 return std::string();
             }},
            {"stats", 0, "LIST",
             "bands, in this order (default mean,count): mean, min, max and std (population standard deviation) of "
             "the heights in metres, -9999 where a cell has no point; count of points, 0 there",
             [&o, &stats_given](const std::string& v) {
                 stats_given = true;
                 return parse_stats(v, o.request.stats);
             }},
        }};
    const std::string usage =
        "Usage: veska-grid [options] --cell METRES POINTFILE... OUTPUT.tif\n"
        "\n"
        "Bins the points of VESKA point files into square cells of a projected coordinate\n"
        "system and writes one band per statistic of the cells' heights as a Cloud\n"
        "Optimized GeoTIFF (float32, DEFLATE); several point files make one mosaic.\n"
        "\n" +
        veska::tools::options_help(table) +
        "\n"
        "Exit status: 0 when the grid was written, 1 after a failure (one line on standard\n"
        "error), 2 on a usage error.\n";
    veska::tools::ParsedArguments p = veska::tools::read_command_line(table, argc, argv, usage);
    if (o.cell_text.empty()) veska::tools::usage_error(tool, "--cell is needed: the side of a cell in metres");
    if (p.positional.size() < 2) veska::tools::usage_error(tool, "a point file and an output file are needed");
    o.output = p.positional.back();
    p.positional.pop_back();
    o.request.point_files = std::move(p.positional);
    if (!stats_given) o.request.stats = {Statistic::mean, Statistic::count};
    o.request.max_cells = max_cells;
    return o;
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
        std::fprintf(stderr, "%s: %s\n", tool, e.message().c_str());
        return 1;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "veska-grid: out of memory for the grid; choose a larger --cell\n");
        return 1;
    }
}
