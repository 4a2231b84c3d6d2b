// veska-grid: bins the points of one or more VESKA point files into square cells of
// a projected coordinate system and writes the cells' height statistics as a Cloud
// Optimized GeoTIFF, or for a grid of any larger extent as a sparse tiled GeoTIFF,
// an elevation grid for GIS software.
#include <cpl_error.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.hpp"
#include "common/stop.hpp"
#include "geotiff_output.hpp"
#include "gridding.hpp"
#include "tiled_output.hpp"
#include "point_format_option.hpp"
#include "tool_output.hpp"
#include "tool_process.hpp"

namespace {

using veska::grid::Statistic;

constexpr const char* tool = "veska-grid";

// Grids of at most this many cells whose rasters fit the memory allowed are written
// whole from memory as a Cloud Optimized GeoTIFF with overviews; larger ones tile by
// tile, their overviews made from the tiles (tiled_output.hpp).
constexpr std::uint64_t whole_grid_cells = 50000000;
constexpr double smallest_cell = 0.001;
// The memory the grid may take by default, in MiB: its tiles, or its whole rasters.
constexpr std::uint64_t default_memory_mib = 4096;

struct Options {
    veska::grid::GridRequest request;
    veska::grid::OutputSettings settings;
    std::string cell_text, output, control;
    double fill = 0;
};

/// A positive number of metres; what is wrong with it, or empty.
std::string parse_metres(const std::string& text, const char* what, double& value)
{
    if (!veska::tools::parse_number(text, value) || !std::isfinite(value) || value <= 0.0)
        return std::string(what) + " must be a positive number of metres, found '" + text + "'";
    return {};
}

/// The statistics named in a comma-separated list; what is wrong with the list, or empty.
std::string parse_stats(std::string_view list, std::vector<Statistic>& stats)
{
    stats.clear();
    const Statistic all[] = {Statistic::mean, Statistic::min,  Statistic::max,
                             Statistic::count, Statistic::std, Statistic::density};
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
        if (!known) return "unknown statistic '" + std::string(name) + "' (mean, min, max, count, std, density)";
        if (comma == std::string_view::npos) return {};
        list.remove_prefix(comma + 1);
    }
}

/// The side of a cell in metres; what is wrong with it, or empty.
std::string parse_cell(const std::string& text, double& cell)
{
    if (std::string why = parse_metres(text, "the cell size", cell); !why.empty()) return why;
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
             "the heights in metres, -9999 where a cell has no point; count of points and density (points per "
             "square metre), 0 there",
             [&o, &stats_given](const std::string& v) {
                 stats_given = true;
                 return parse_stats(v, o.request.stats);
             }},
            {"fill", 0, "METRES",
             "give cells without points within this distance of cells with points a height interpolated from them "
             "(inverse distance) in the mean, min and max bands, and add a band 'filled': 1 in such cells, 0 in "
             "cells with points",
             [&o](const std::string& v) { return parse_metres(v, "the fill distance", o.fill); }},
            {"vertical", 0, "EPSG:N",
             "vertical CRS of the heights, written with the grid's CRS as a compound CRS (e.g. EPSG:5773, EGM96 "
             "height)",
             [&o](const std::string& v) {
                 const std::optional<int> epsg = veska::grid::parse_epsg(v);
                 if (!epsg) return "unknown vertical CRS '" + v + "': give it as EPSG:N";
                 o.settings.vertical = *epsg;
                 return std::string();
             }},
            {"control", 0, "FILE",
             "take the vertical CRS that veska-geoid recorded in the geoid grid this control input names",
             [&o](const std::string& v) {
                 o.control = v;
                 return std::string();
             }},
            {"memory", 0, "MIB",
             "most memory the grid takes at once, in MiB (default 4096; besides it about 400 MiB for GDAL and the "
             "points read); a grid whose tiles take more is made in bands of rows, a pass over the points each",
             [&o](const std::string& v) {
                 std::uint64_t mib = 0;
                 if (!veska::tools::parse_number(v, mib) || mib == 0 || mib > (std::uint64_t{1} << 40))
                     return "the memory must be a whole positive number of MiB, found '" + v + "'";
                 o.settings.memory = mib << 20;
                 return std::string();
             }},
        }};
    const std::string usage =
        "Usage: veska-grid [options] --cell METRES POINTFILE... OUTPUT.tif\n"
        "\n"
        "Bins the points of VESKA point files into square cells of a projected coordinate\n"
        "system and writes one band per statistic of the cells' heights as a Cloud\n"
        "Optimized GeoTIFF (float32, DEFLATE); several point files make one mosaic. A grid\n"
        "of more than 50 million cells, or whose rasters do not fit --memory, is written\n"
        "as a tiled GeoTIFF of 256 x 256 cells whose tiles without points are not stored\n"
        "(no data in every band), with overviews averaged as the tiles are written: memory\n"
        "and time follow the area the points cover. Past 262144 cells across or down, the\n"
        "output is a GDAL VRT over part files of that size, OUTPUT-parts/rROW-cCOLUMN.tif,\n"
        "those with points, replaced with the VRT as one output.\n"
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
    if (o.fill > 0) {
        bool heights = false;
        for (Statistic s : o.request.stats) heights = heights || veska::grid::fills(s);
        if (!heights) veska::tools::usage_error(tool, "--fill needs a mean, min or max band among the statistics");
    }
    if (!o.control.empty() && o.settings.vertical != 0)
        veska::tools::usage_error(tool, "--vertical and --control both name the vertical CRS: give one of them");
    if (o.settings.memory == 0) o.settings.memory = default_memory_mib << 20;
    o.settings.fill_cells = o.fill / o.request.cell;
    o.request.max_tiles = std::max<std::uint64_t>(o.settings.memory / veska::grid::CellGrid::tile_bytes(o.request.stats), 1);
    return o;
}

/// Whether the grid is written whole from memory: all its points binned, at most
/// whole_grid_cells cells, and its rasters beside its tiles within the memory allowed.
bool whole_grid(const veska::grid::GriddedPoints& g, const veska::grid::GridBands& bands,
                const veska::grid::OutputSettings& settings)
{
    const std::uint64_t cells = g.cells.columns() * g.cells.rows();
    if (!g.complete || g.cells.columns() > whole_grid_cells || g.cells.rows() > whole_grid_cells ||
        cells > whole_grid_cells)
        return false;
    const std::uint64_t tiles = g.grid->tiles() * veska::grid::CellGrid::tile_bytes(bands.stats);
    return tiles + cells * sizeof(float) * (bands.size() + (bands.filled ? 1 : 0)) <= settings.memory;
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
        if (!o.control.empty()) o.settings.vertical = veska::grid::recorded_vertical_datum(o.control);
        veska::grid::GriddedPoints g = veska::grid::grid_points(o.request);
        const veska::grid::CellBox b = g.cells;
        const veska::grid::GridBands bands{o.request.stats, o.fill > 0};
        if (whole_grid(g, bands, o.settings)) {
            const OGRSpatialReference srs = veska::grid::output_crs(g.crs, o.settings.vertical);
            // The bands take the place of the grid's sums in memory before GDAL writes them.
            veska::grid::GridRasters rasters = veska::grid::grid_rasters(*g.grid, bands, o.settings.fill_cells);
            g.grid.reset();
            veska::grid::write_geotiff(out.write_path(), o.output, rasters, o.request.cell, srs, bands);
            out.commit();
        } else {
            // A VRT's part folder takes its name just before the VRT does, and the parts
            // of the grid it replaces go once the VRT is in place.
            veska::grid::PartFolder parts;
            veska::grid::write_tiled_geotiff(out.write_path(), o.output, o.request, g, o.settings, parts);
            out.finish();
            parts.put_in_place();
            out.commit();
            parts.keep();
        }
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
