#include "gridding.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>
#include <utility>

#include "cell_locator.hpp"
#include "common/stop.hpp"
#include "point_stream.hpp"

namespace veska::grid {

namespace {

constexpr std::int64_t full_circle_e7 = 3600000000;

std::string degrees_text(std::int64_t e7)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.7f", static_cast<double>(e7) / 1e7);
    return text;
}

/// A count of cells: the columns and rows of a box each fit 64 bits, their product
/// only 128 (a point on the far side of the world from the others, in cells of a
/// millimetre).
__extension__ typedef unsigned __int128 CellCount;

CellCount cell_count(const CellBox& b) { return static_cast<CellCount>(b.columns()) * b.rows(); }

std::string decimal_text(CellCount v)
{
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v != 0);
    return digits;
}

}  // namespace

std::string grid_size_text(const CellBox& b, double cell)
{
    char side[32];
    std::snprintf(side, sizeof side, "%g", cell);
    return std::to_string(b.columns()) + " x " + std::to_string(b.rows()) + " cells of " + side + " m (" +
           decimal_text(cell_count(b)) + ")";
}

std::optional<std::string> read_once(const GridRequest& r)
{
    for (const std::string& path : r.point_files)
        if (!las::can_read_again(path)) return path;
    return std::nullopt;
}

namespace {

std::string no_points(const GridRequest& r)
{
    return r.point_files.size() == 1 ? "no points in " + r.point_files.front()
                                     : "no points in any of the " + std::to_string(r.point_files.size()) + " point files";
}

/// The points of the stream from batch `b` on into the grid. Once the grid would need
/// more tiles than it may hold the points are only placed, to learn the tiles and the
/// box they need; once PROJ
/// cannot transform a point nothing more is placed. Either way `problem` says so, and
/// the pass goes on to complete the latitude-longitude box of the points.
/// Kept a function of its own: merged into its caller, the loop no longer had the
/// placement of a point inlined, and the pass ran 14 % more instructions.
[[gnu::noinline]] void bin_batches(const GridRequest& r, PointStream& stream, const PointBatch* b, GriddedPoints& g,
                 std::string& problem)
{
    CellLocator locator(*g.crs.from_wgs84, r.cell);
    g.grid = std::make_unique<CellGrid>(r.stats, r.cell, r.max_tiles, r.rows);
    g.box = PointBox{};
    std::vector<CellIndex> cells(PointBatch::capacity);
    enum class Stage { binning, measuring, stopped } stage = Stage::binning;
    CellBox needed;  // while measuring: the box of the cells not binned
    std::set<std::pair<std::int64_t, std::int64_t>> beyond;  // while measuring: the tiles they need
    std::int64_t last_tx = 0, last_ty = 0;
    bool any_beyond = false;
    for (; b; b = stream.next()) {
        g.box.add(b->lat_e7, b->lon_e7, b->size);
        // The cells of the whole batch first, then the heights into them: the points'
        // placements are independent of each other and overlap in the processor.
        std::size_t placed = 0;
        while (stage != Stage::stopped && placed < b->size &&
               locator.locate(b->lat_e7[placed], b->lon_e7[placed], cells[placed]))
            ++placed;
        std::size_t added = 0;
        if (stage == Stage::binning) {
            added = g.grid->add(cells.data(), b->h_mm, placed);
            if (added < placed) stage = Stage::measuring;
        }
        if (stage == Stage::measuring)
            for (std::size_t k = added; k < placed; ++k) {
                const CellIndex& c = cells[k];
                if (c.iy < r.rows.iy_min || c.iy > r.rows.iy_max) continue;
                needed.widen(c);
                const std::int64_t tx = c.ix >> CellGrid::tile_shift, ty = c.iy >> CellGrid::tile_shift;
                if (any_beyond && tx == last_tx && ty == last_ty) continue;
                beyond.emplace(tx, ty);
                last_tx = tx, last_ty = ty, any_beyond = true;
            }
        if (stage != Stage::stopped && placed < b->size) {
            problem = r.point_files[b->file] + " point " + std::to_string(b->first + placed) +
                      ": PROJ cannot transform latitude " + degrees_text(b->lat_e7[placed]) + ", longitude " +
                      degrees_text(b->lon_e7[placed]) + " into EPSG:" + std::to_string(g.crs.epsg);
            stage = Stage::stopped;
        }
        stream.release(b);
    }
    g.complete = beyond.empty();
    g.cells = g.grid->box();
    if (!needed.empty()) {
        g.cells.widen({needed.ix_min, needed.iy_min});
        g.cells.widen({needed.ix_max, needed.iy_max});
    }
    g.tiles_by_row.clear();
    g.grid->each_tile([&](std::int64_t tx, std::int64_t ty) {
        beyond.erase({tx, ty});
        ++g.tiles_by_row[ty];
    });
    for (const auto& key : beyond) ++g.tiles_by_row[key.second];
}

/// One pass over the files, in the CRS `epsg` or, without one, in the default CRS of
/// the first point; stops the run when the files hold no point.
void bin_points(const GridRequest& r, std::optional<int> epsg, GriddedPoints& g, std::string& problem)
{
    PointStream stream(r.point_files, r.format);
    const PointBatch* first = stream.next();
    if (!first) stop(no_points(r));
    if (!epsg)
        epsg = default_epsg(static_cast<double>(first->lat_e7[0]) / 1e7, static_cast<double>(first->lon_e7[0]) / 1e7);
    g.crs = open_grid_crs(*epsg);
    bin_batches(r, stream, first, g, problem);
}

}  // namespace

void PointBox::add(const std::int64_t* lat_e7, const std::int64_t* lon_e7, std::size_t n)
{
    if (n == 0) return;
    const auto eastwards = [](std::int64_t lon) { return lon < 0 ? lon + full_circle_e7 : lon; };
    // The batch's own box in local variables, then merged: the compiler keeps them in
    // registers, where members could change with every store.
    std::int64_t la0 = lat_e7[0], la1 = la0, lo0 = lon_e7[0], lo1 = lo0, e0 = eastwards(lo0), e1 = e0;
    for (std::size_t k = 1; k < n; ++k) {
        la0 = std::min(la0, lat_e7[k]), la1 = std::max(la1, lat_e7[k]);
        lo0 = std::min(lo0, lon_e7[k]), lo1 = std::max(lo1, lon_e7[k]);
        const std::int64_t east = eastwards(lon_e7[k]);
        e0 = std::min(e0, east), e1 = std::max(e1, east);
    }
    if (points > 0) {
        la0 = std::min(la0, lat_min), la1 = std::max(la1, lat_max);
        lo0 = std::min(lo0, lon_min), lo1 = std::max(lo1, lon_max);
        e0 = std::min(e0, east_min), e1 = std::max(e1, east_max);
    }
    lat_min = la0, lat_max = la1, lon_min = lo0, lon_max = lo1, east_min = e0, east_max = e1;
    points += n;
}

double PointBox::centre_lat() const { return static_cast<double>(lat_min + lat_max) / 2e7; }

double PointBox::centre_lon() const
{
    if (east_max - east_min >= lon_max - lon_min) return static_cast<double>(lon_min + lon_max) / 2e7;
    // Across the antimeridian: the centre of the box counted eastwards, back to -180..180.
    double lon = static_cast<double>(east_min + east_max) / 2e7;
    return lon > 180.0 ? lon - 360.0 : lon;
}

GriddedPoints grid_points(const GridRequest& r)
{
    std::optional<int> epsg = r.epsg;
    for (;;) {
        GriddedPoints g;
        std::string problem;
        bin_points(r, epsg, g, problem);
        if (!r.epsg) {
            const int centre = default_epsg(g.box.centre_lat(), g.box.centre_lon());
            if (centre != g.crs.epsg) {
                // A pipe's points have gone by: the pass cannot run again in the centre's CRS.
                if (const auto once = read_once(r))
                    stop("the points' centre lies in EPSG:" + std::to_string(centre) + ", not in EPSG:" +
                         std::to_string(g.crs.epsg) + " of the first point, and " + *once +
                         " cannot be read a second time: give --crs EPSG:" + std::to_string(centre));
                epsg = centre;
                continue;
            }
        }
        if (!problem.empty()) stop(problem);
        return g;
    }
}

}  // namespace veska::grid
