/*
 * Gathers point heights in tiles of cells and turns them into raster bands. The statistics given
 * at construction fix which arrays a tile holds, so a band should be asked for one of those, or
 * for the count, which is held regardless. Adding points looks up a tile only when the point
 * leaves the previous one, and that current tile survives from one batch to the next. The box of
 * occupied cells grows along with the tiles and sets the size and origin of the raster.
 */
#include "cell_grid.hpp"

#include <algorithm>
#include <cmath>

namespace veska::grid {

CellGrid::CellGrid(const std::vector<Statistic>& stats, std::uint64_t max_cells) : max_cells_(max_cells)
{
    for (Statistic s : stats) {
        // The standard deviation needs the plain sum as well as the squares, since its variance is
        // corrected by the mean deviation from the first height.
        keep_sum_ = keep_sum_ || s == Statistic::mean || s == Statistic::std;
        keep_extremes_ = keep_extremes_ || s == Statistic::min || s == Statistic::max;
        keep_spread_ = keep_spread_ || s == Statistic::std;
    }
}

// Counts and sums are only ever added to, so their arrays must start at zero; extremes and first
// heights are set by a cell's first point. A grid for the mean alone takes 4096 x 12 = 49152 bytes
// per tile.
CellGrid::Tile CellGrid::new_tile()
{
    Tile t;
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
    std::size_t k = 0;
    for (; k < n; ++k) {
        const CellIndex& c = cells[k];
        // The shift rounds down for negative indices too: ix = -1 lies in tile -1, and the mask
        // below makes it column 63 there.
        const std::int64_t tx = c.ix >> tile_shift, ty = c.iy >> tile_shift;
        if (!tile || tx != tile_x || ty != tile_y) {
            // enter_tile works from the member box, so the local one is written back before the
            // call.
            box_ = box;
            if (!enter_tile(tx, ty, c)) break;
            tile = last_, tile_x = tx, tile_y = ty;
        }
        box.widen(c);
        // Cell ix = 70, iy = -1 lies in tile (1, -1) at row 63, column 6, which is index 63 * 64 +
        // 6 = 4038.
        add_height(*tile, static_cast<std::size_t>(((c.iy & (tile_side - 1)) << tile_shift) | (c.ix & (tile_side - 1))),
                   h_mm[k]);
    }
    box_ = box;
    // After a refusal, k is both the number of points added and the index of the one refused,
    // which has changed neither a sum nor the box.
    return k;
}

bool CellGrid::enter_tile(std::int64_t tx, std::int64_t ty, const CellIndex& c)
{
    auto t = tiles_.find({tx, ty});
    if (t == tiles_.end()) {
        // A new tile widens the box: check its size before any memory is taken.
        CellBox b = box_;
        b.widen(c);
        // The product is formed in double because columns times rows of a far-flung box could
        // overflow 64 bits.
        if (static_cast<double>(b.columns()) * static_cast<double>(b.rows()) > static_cast<double>(max_cells_))
            return false;
        t = tiles_.emplace(TileKey{tx, ty}, new_tile()).first;
    }
    // The pointer may be kept across later insertions: rehashing an unordered_map does not move
    // its elements.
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
    // Cells in places without a tile are not visited below, so the whole raster gets the empty
    // value first.
    std::fill(raster, raster + width * box_.rows(), empty);
    // Tile by tile, each row of a tile being a run of cells in a row of the raster.
    for (const auto& [key, t] : tiles_) {
        // Tiles at the edge can reach past the box; clipping keeps the writes inside the raster.
        const std::int64_t ix_first = std::max(key.tx << tile_shift, box_.ix_min);
        const std::int64_t ix_last = std::min(((key.tx + 1) << tile_shift) - 1, box_.ix_max);
        const std::int64_t iy_first = std::max(key.ty << tile_shift, box_.iy_min);
        const std::int64_t iy_last = std::min(((key.ty + 1) << tile_shift) - 1, box_.iy_max);
        for (std::int64_t iy = iy_first; iy <= iy_last; ++iy) {
            // Row 0 is the northernmost: with iy from 3 to 10, iy = 10 goes to row 0 and iy = 3 to
            // row 7.
            float* row = raster + static_cast<std::size_t>(box_.iy_max - iy) * width;
            const std::size_t row_start = static_cast<std::size_t>((iy & (tile_side - 1)) << tile_shift);
            for (std::int64_t ix = ix_first; ix <= ix_last; ++ix) {
                const std::size_t k = row_start + static_cast<std::size_t>(ix & (tile_side - 1));
                if (t.count[k] > 0)
                    row[ix - box_.ix_min] = static_cast<float>(statistic_value(s, heights(t, k)));
            }
        }
    }
}

const char* statistic_name(Statistic s)
{
    switch (s) {
    case Statistic::mean: return "mean";
    case Statistic::min: return "min";
    case Statistic::max: return "max";
    case Statistic::count: return "count";
    case Statistic::std: return "std";
    }
    return "?";
}

// Mean and standard deviation divide by the count, so the cell must hold a point; band checks this
// before calling.
double statistic_value(Statistic s, const CellHeights& h)
{
    const double n = static_cast<double>(h.count);
    switch (s) {
    case Statistic::mean: return static_cast<double>(h.sum_mm) / (1000.0 * n);
    case Statistic::min: return h.min_mm / 1000.0;
    case Statistic::max: return h.max_mm / 1000.0;
    case Statistic::count: return n;
    case Statistic::std: {
        // Variance about the mean from the sums about the first height: the sum of
        // the deviations is exact, so the correction term loses nothing.
        const double dev = static_cast<double>(h.sum_mm - static_cast<std::int64_t>(h.count) * h.first_mm);
        // Heights 1000, 1002 and 1004 mm give dev = 6 and squares of 20, so var = (20 - 36 / 3) /
        // 3 = 2.67 mm² and the result is about 0.0016 m.
        const double var = (h.sum_sq_mm2 - dev * dev / n) / n;
        // Rounding can leave a tiny negative variance when the heights are nearly equal, and its
        // root would be NaN.
        return var > 0.0 ? std::sqrt(var) / 1000.0 : 0.0;
    }
    }
    return 0.0;
}

}  // namespace veska::grid
