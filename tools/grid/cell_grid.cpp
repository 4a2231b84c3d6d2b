#include "cell_grid.hpp"

#include <cmath>

namespace veska::grid {

const CellHeights* CellGrid::find(std::int64_t ix, std::int64_t iy) const
{
    auto t = tiles_.find({ix >> tile_shift, iy >> tile_shift});
    if (t == tiles_.end()) return nullptr;
    const CellHeights& h = t->second[((iy & (tile_side - 1)) << tile_shift) | (ix & (tile_side - 1))];
    return h.count > 0 ? &h : nullptr;
}

const CellHeights* CellGrid::tile_row(std::int64_t tx, std::int64_t iy) const
{
    auto t = tiles_.find({tx, iy >> tile_shift});
    return t == tiles_.end() ? nullptr : &t->second[(iy & (tile_side - 1)) << tile_shift];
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
        t = tiles_.emplace(TileKey{tx, ty}, Tile(new CellHeights[tile_side * tile_side]())).first;
    }
    last_ = t->second.get();
    last_tx_ = tx;
    last_ty_ = ty;
    return true;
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
        // Variance about the mean from the sums about the first height: exact sum of
        // the deviations, so the correction term loses nothing.
        const double dev = static_cast<double>(h.sum_mm - static_cast<std::int64_t>(h.count) * h.first_mm);
        const double var = (h.sum_sq_mm2 - dev * dev / n) / n;
        return var > 0.0 ? std::sqrt(var) / 1000.0 : 0.0;
    }
    }
    return 0.0;
}

}  // namespace veska::grid
