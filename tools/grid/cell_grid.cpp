/*
 * Gathers point heights into square tiles of cells and turns the gathered sums into rasters of one
 * statistic. The constructor fixes which sums are kept; add then sends each point to its tile,
 * making tiles through enter_tile and new_tile, and widens the box of occupied cells. band and
 * window pass the occupied cells through heights and statistic_value. The grid remembers the tile
 * last entered, so successive points in one tile, even across calls of add, need no search of the
 * table.
 */
#include "cell_grid.hpp"

#include <algorithm>
#include <cmath>

namespace veska::grid {

namespace {

struct Sums {
    bool sum = false, extremes = false, spread = false;
};

Sums sums_for(const std::vector<Statistic>& stats)
{
    Sums k;
    for (Statistic s : stats) {
        // The standard deviation needs the plain sum besides the squares, as statistic_value
        // corrects the squares with it. Count and density set nothing, since a tile holds its
        // counts in any case.
        k.sum = k.sum || s == Statistic::mean || s == Statistic::std;
        k.extremes = k.extremes || s == Statistic::min || s == Statistic::max;
        k.spread = k.spread || s == Statistic::std;
    }
    return k;
}

}  // namespace

CellGrid::CellGrid(const std::vector<Statistic>& stats, double cell, std::uint64_t max_tiles, RowWindow rows)
    : cell_area_(cell * cell), max_tiles_(max_tiles), rows_(rows)
{
    const Sums k = sums_for(stats);
    keep_sum_ = k.sum, keep_extremes_ = k.extremes, keep_spread_ = k.spread;
}

std::uint64_t CellGrid::tile_bytes(const std::vector<Statistic>& stats)
{
    const Sums k = sums_for(stats);
    // Has to follow, term by term, the arrays new_tile takes. For the mean alone a cell takes 4 +
    // 8 = 12 bytes, so a tile takes 12 * 4096 + 64 = 49216.
    const std::uint64_t per_cell = sizeof(std::uint32_t) + (k.sum ? sizeof(std::int64_t) : 0) +
                                   (k.extremes ? 2 * sizeof(std::int32_t) : 0) +
                                   (k.spread ? sizeof(std::int32_t) + sizeof(double) : 0);
    // The tile's entry in the table of tiles besides its cells.
    return per_cell * tile_cells + 64;
}

CellGrid::Tile CellGrid::new_tile()
{
    Tile t;
    // add_height knows a cell's first height by a count of 0, so the counts must start at zero. A
    // pointer left null marks a sum that is not kept.
    t.count = memory_.take<std::uint32_t>(tile_cells);
    if (keep_sum_) t.sum_mm = memory_.take<std::int64_t>(tile_cells);
    if (keep_extremes_) {
        t.min_mm = memory_.take<std::int32_t>(tile_cells);
        t.max_mm = memory_.take<std::int32_t>(tile_cells);
    }
    if (keep_spread_) {
        t.first_mm = memory_.take<std::int32_t>(tile_cells);
        t.sum_sq_mm2 = memory_.take<double>(tile_cells);
    }
    return t;
}

std::size_t CellGrid::add(const CellIndex* cells, const std::int32_t* h_mm, std::size_t n)
{
    // The box and the current tile in local variables over the batch: as members they
    // would be read again after every store of a sum.
    CellBox box = box_;
    Tile* tile = last_;
    std::int64_t tile_x = last_tx_, tile_y = last_ty_;
    const std::int64_t row_min = rows_.iy_min, row_max = rows_.iy_max;
    std::size_t k = 0;
    for (; k < n; ++k) {
        const CellIndex& c = cells[k];
        // Tested before the tile is looked up, so a point outside the rows makes no tile and does
        // not widen the box, yet counts as gone through.
        if (c.iy < row_min || c.iy > row_max) continue;
        // The shift rounds down for negative indices too, and the mask below agrees with it: cell
        // (70, -1) is in tile (1, -1), at 63 * 64 + 6 = 4038.
        const std::int64_t tx = c.ix >> tile_shift, ty = c.iy >> tile_shift;
        if (!tile || tx != tile_x || ty != tile_y) {
            // Written back before a tile is made, so that box_ covers the points already added if
            // the allocation throws.
            box_ = box;
            if (!enter_tile(tx, ty, c)) break;
            tile = last_, tile_x = tx, tile_y = ty;
        }
        box.widen(c);
        add_height(*tile, static_cast<std::size_t>(((c.iy & (tile_side - 1)) << tile_shift) | (c.ix & (tile_side - 1))),
                   h_mm[k]);
    }
    box_ = box;
    return k;
}

bool CellGrid::enter_tile(std::int64_t tx, std::int64_t ty, const CellIndex& c)
{
    auto t = tiles_.find({tx, ty});
    if (t == tiles_.end()) {
        (void)c;
        // Refused before anything changes, so last_ still matches last_tx_ and last_ty_.
        if (tiles_.size() >= max_tiles_) return false;
        t = tiles_.emplace(TileKey{tx, ty}, new_tile()).first;
    }
    // An unordered_map's elements keep their addresses when it grows, so this pointer stays good
    // through later insertions.
    last_ = &t->second;
    last_tx_ = tx;
    last_ty_ = ty;
    return true;
}

CellHeights CellGrid::heights(const Tile& t, std::size_t k)
{
    CellHeights h;
    h.count = t.count[k];
    if (t.sum_mm) h.sum_mm = t.sum_mm[k];
    if (t.min_mm) h.min_mm = t.min_mm[k], h.max_mm = t.max_mm[k];
    if (t.first_mm) h.first_mm = t.first_mm[k], h.sum_sq_mm2 = t.sum_sq_mm2[k];
    return h;
}

void CellGrid::band(Statistic s, float empty, float* raster) const
{
    const std::size_t width = box_.columns();
    std::fill(raster, raster + width * box_.rows(), empty);
    // Tile by tile, each row of a tile being a run of cells in a row of the raster.
    for (const auto& [key, t] : tiles_) {
        // Tiles at the rim reach past the box, and clipping keeps the writes inside the raster:
        // with ix_min 70, tile 1 (columns 64 to 127) starts at 70, raster column 0.
        const std::int64_t ix_first = std::max(key.tx << tile_shift, box_.ix_min);
        const std::int64_t ix_last = std::min(((key.tx + 1) << tile_shift) - 1, box_.ix_max);
        const std::int64_t iy_first = std::max(key.ty << tile_shift, box_.iy_min);
        const std::int64_t iy_last = std::min(((key.ty + 1) << tile_shift) - 1, box_.iy_max);
        for (std::int64_t iy = iy_first; iy <= iy_last; ++iy) {
            float* row = raster + static_cast<std::size_t>(box_.iy_max - iy) * width;
            const std::size_t row_start = static_cast<std::size_t>((iy & (tile_side - 1)) << tile_shift);
            for (std::int64_t ix = ix_first; ix <= ix_last; ++ix) {
                const std::size_t k = row_start + static_cast<std::size_t>(ix & (tile_side - 1));
                if (t.count[k] > 0)
                    row[ix - box_.ix_min] = static_cast<float>(statistic_value(s, heights(t, k), cell_area_));
            }
        }
    }
}

bool CellGrid::window(Statistic s, std::int64_t ix_first, std::int64_t iy_top, std::size_t width,
                      std::size_t height, float empty, float* raster) const
{
    std::fill(raster, raster + width * height, empty);
    const std::int64_t ix_last = ix_first + static_cast<std::int64_t>(width) - 1;
    const std::int64_t iy_bottom = iy_top - static_cast<std::int64_t>(height) + 1;
    bool any = false;
    for (std::int64_t ty = iy_bottom >> tile_shift; ty <= iy_top >> tile_shift; ++ty)
        for (std::int64_t tx = ix_first >> tile_shift; tx <= ix_last >> tile_shift; ++tx) {
            // With ix_first -2 and width 4, columns -2 to 1 touch tiles -1 and 0. Where no tile
            // was made the raster keeps `empty`.
            const auto found = tiles_.find({tx, ty});
            if (found == tiles_.end()) continue;
            const Tile& t = found->second;
            const std::int64_t x0 = std::max(tx << tile_shift, ix_first);
            const std::int64_t x1 = std::min(((tx + 1) << tile_shift) - 1, ix_last);
            const std::int64_t y0 = std::max(ty << tile_shift, iy_bottom);
            const std::int64_t y1 = std::min(((ty + 1) << tile_shift) - 1, iy_top);
            for (std::int64_t iy = y0; iy <= y1; ++iy) {
                float* row = raster + static_cast<std::size_t>(iy_top - iy) * width;
                const std::size_t row_start = static_cast<std::size_t>((iy & (tile_side - 1)) << tile_shift);
                for (std::int64_t ix = x0; ix <= x1; ++ix) {
                    const std::size_t k = row_start + static_cast<std::size_t>(ix & (tile_side - 1));
                    if (t.count[k] == 0) continue;
                    row[ix - ix_first] = static_cast<float>(statistic_value(s, heights(t, k), cell_area_));
                    any = true;
                }
            }
        }
    return any;
}

const char* statistic_name(Statistic s)
{
    switch (s) {
    case Statistic::mean: return "mean";
    case Statistic::min: return "min";
    case Statistic::max: return "max";
    case Statistic::count: return "count";
    case Statistic::std: return "std";
    case Statistic::density: return "density";
    }
    return "?";
}

double statistic_value(Statistic s, const CellHeights& h, double cell_area)
{
    // The mean divides by this, so band and window test the count before they ask for a value.
    const double n = static_cast<double>(h.count);
    switch (s) {
    case Statistic::mean: return static_cast<double>(h.sum_mm) / (1000.0 * n);
    case Statistic::min: return h.min_mm / 1000.0;
    case Statistic::max: return h.max_mm / 1000.0;
    case Statistic::count: return n;
    case Statistic::density: return n / cell_area;
    case Statistic::std: {
        // Variance about the mean from the sums about the first height: the sum of
        // the deviations is exact, so the correction term loses nothing.
        const double dev = static_cast<double>(h.sum_mm - static_cast<std::int64_t>(h.count) * h.first_mm);
        // Heights of 1000, 1002 and 1004 mm give dev 6 and squares 20, so the variance is (20 - 36
        // / 3) / 3 = 2.67 and the result 0.00163 m. Rounding can leave a tiny negative variance,
        // which becomes 0.
        const double var = (h.sum_sq_mm2 - dev * dev / n) / n;
        return var > 0.0 ? std::sqrt(var) / 1000.0 : 0.0;
    }
    }
    return 0.0;
}

}  // namespace veska::grid
