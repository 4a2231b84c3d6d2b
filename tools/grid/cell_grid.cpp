#include "cell_grid.hpp"

#include <algorithm>
#include <cmath>

namespace veska::grid {

CellGrid::CellGrid(const std::vector<Statistic>& stats, std::uint64_t max_cells) : max_cells_(max_cells)
{
    for (Statistic s : stats) {
        keep_sum_ = keep_sum_ || s == Statistic::mean || s == Statistic::std;
        keep_extremes_ = keep_extremes_ || s == Statistic::min || s == Statistic::max;
        keep_spread_ = keep_spread_ || s == Statistic::std;
    }
}

CellGrid::Tile CellGrid::new_tile() const
{
    Tile t;
    t.count.reset(new std::uint32_t[tile_cells]());
    if (keep_sum_) t.sum_mm.reset(new std::int64_t[tile_cells]());
    if (keep_extremes_) {
        t.min_mm.reset(new std::int32_t[tile_cells]());
        t.max_mm.reset(new std::int32_t[tile_cells]());
    }
    if (keep_spread_) {
        t.first_mm.reset(new std::int32_t[tile_cells]());
        t.sum_sq_mm2.reset(new double[tile_cells]());
    }
    return t;
}

bool CellGrid::enter_tile(std::int64_t tx, std::int64_t ty, const CellIndex& c)
{
    auto t = tiles_.find({tx, ty});
    if (t == tiles_.end()) {
        // A new tile widens the box: check its size before any memory is taken.
        CellBox b = box_;
        b.widen(c);
        if (static_cast<double>(b.columns()) * static_cast<double>(b.rows()) > static_cast<double>(max_cells_))
            return false;
        t = tiles_.emplace(TileKey{tx, ty}, new_tile()).first;
    }
    last_ = &t->second;
    last_tx_ = tx;
    last_ty_ = ty;
    return true;
}

void CellGrid::row(std::int64_t iy, std::int64_t ix_min, std::int64_t ix_max, std::vector<CellHeights>& cells) const
{
    cells.assign(static_cast<std::size_t>(ix_max - ix_min + 1), CellHeights{});
    const std::size_t row_start = static_cast<std::size_t>((iy & (tile_side - 1)) << tile_shift);
    for (std::int64_t tx = ix_min >> tile_shift; tx <= ix_max >> tile_shift; ++tx) {
        auto found = tiles_.find({tx, iy >> tile_shift});
        if (found == tiles_.end()) continue;
        const Tile& t = found->second;
        const std::int64_t first = std::max(tx << tile_shift, ix_min);
        const std::int64_t last = std::min(((tx + 1) << tile_shift) - 1, ix_max);
        for (std::int64_t ix = first; ix <= last; ++ix) {
            const std::size_t k = row_start + static_cast<std::size_t>(ix & (tile_side - 1));
            CellHeights& h = cells[static_cast<std::size_t>(ix - ix_min)];
            h.count = t.count[k];
            if (t.sum_mm) h.sum_mm = t.sum_mm[k];
            if (t.min_mm) h.min_mm = t.min_mm[k], h.max_mm = t.max_mm[k];
            if (t.first_mm) h.first_mm = t.first_mm[k], h.sum_sq_mm2 = t.sum_sq_mm2[k];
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
        const double var = (h.sum_sq_mm2 - dev * dev / n) / n;
        return var > 0.0 ? std::sqrt(var) / 1000.0 : 0.0;
    }
    }
    return 0.0;
}

}  // namespace veska::grid
