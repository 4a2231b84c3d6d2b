#pragma once
// The cells of an elevation grid and what they gather of the heights of the points
// that fall in them. The grid grows with the points: cells are held in square tiles
// made when the first point reaches them, so memory follows the area covered by
// points, and the grid's extent is the box of the cells that hold any.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "cell_locator.hpp"

namespace veska::grid {

/// What one cell gathers. Heights are whole millimetres, so that the sum, and with it
/// the mean, is exact whatever the order of the points; the squares for the standard
/// deviation are taken about the cell's first height.
struct CellHeights {
    std::int64_t sum_mm = 0;
    double sum_sq_mm2 = 0.0;   ///< sum of (h - first_mm)^2
    std::uint32_t count = 0;
    std::int32_t first_mm = 0, min_mm = 0, max_mm = 0;
};

/// The box of occupied cells, inclusive.
struct CellBox {
    std::int64_t ix_min = 0, ix_max = -1, iy_min = 0, iy_max = -1;
    bool empty() const { return ix_max < ix_min; }
    void widen(const CellIndex& c)
    {
        if (empty()) {
            *this = {c.ix, c.ix, c.iy, c.iy};
            return;
        }
        if (c.ix < ix_min) ix_min = c.ix;
        if (c.ix > ix_max) ix_max = c.ix;
        if (c.iy < iy_min) iy_min = c.iy;
        if (c.iy > iy_max) iy_max = c.iy;
    }
    std::uint64_t columns() const { return empty() ? 0 : static_cast<std::uint64_t>(ix_max - ix_min) + 1; }
    std::uint64_t rows() const { return empty() ? 0 : static_cast<std::uint64_t>(iy_max - iy_min) + 1; }
};

class CellGrid {
public:
    static constexpr int tile_shift = 6;  // tiles of 64 x 64 cells
    static constexpr std::int64_t tile_side = std::int64_t{1} << tile_shift;

    /// A grid that refuses to grow beyond `max_cells` cells in its box.
    explicit CellGrid(std::uint64_t max_cells) : max_cells_(max_cells) {}

    /// Adds a height to a cell; false, with nothing added, when the cell would make the
    /// box of occupied cells larger than the grid may hold.
    bool add(const CellIndex& c, std::int32_t h_mm)
    {
        const std::int64_t tx = c.ix >> tile_shift, ty = c.iy >> tile_shift;
        if (!last_ || tx != last_tx_ || ty != last_ty_) {
            if (!enter_tile(tx, ty, c)) return false;
        }
        box_.widen(c);
        CellHeights& h = last_[((c.iy & (tile_side - 1)) << tile_shift) | (c.ix & (tile_side - 1))];
        if (h.count == 0) {
            h.first_mm = h.min_mm = h.max_mm = h_mm;
        } else {
            if (h_mm < h.min_mm) h.min_mm = h_mm;
            if (h_mm > h.max_mm) h.max_mm = h_mm;
        }
        const double d = static_cast<double>(std::int64_t{h_mm} - h.first_mm);
        h.sum_mm += h_mm;
        h.sum_sq_mm2 += d * d;
        ++h.count;
        return true;
    }

    /// The cell's heights; nullptr when no point fell in it.
    const CellHeights* find(std::int64_t ix, std::int64_t iy) const;
    /// The tile_side cells of row iy in the tile of column tx; nullptr when no point
    /// fell in that tile.
    const CellHeights* tile_row(std::int64_t tx, std::int64_t iy) const;
    /// The box of occupied cells.
    const CellBox& box() const { return box_; }
    std::uint64_t max_cells() const { return max_cells_; }

private:
    struct TileKey {
        std::int64_t tx, ty;
        bool operator==(const TileKey&) const = default;
    };
    struct TileKeyHash {
        std::size_t operator()(const TileKey& k) const
        {
            return static_cast<std::size_t>((static_cast<std::uint64_t>(k.tx) * 0x9E3779B97F4A7C15ULL) ^
                                            static_cast<std::uint64_t>(k.ty));
        }
    };
    using Tile = std::unique_ptr<CellHeights[]>;

    bool enter_tile(std::int64_t tx, std::int64_t ty, const CellIndex& c);

    std::uint64_t max_cells_;
    std::unordered_map<TileKey, Tile, TileKeyHash> tiles_;
    CellHeights* last_ = nullptr;
    std::int64_t last_tx_ = 0, last_ty_ = 0;
    CellBox box_;
};

/// The statistics a grid band can hold.
enum class Statistic { mean, min, max, count, std };

/// The statistic's name as written on the command line and as the band's description.
const char* statistic_name(Statistic s);
/// The value of a statistic for a cell that holds points, in metres (count: points).
/// The standard deviation is that of the cell's heights as a population (divided by n).
double statistic_value(Statistic s, const CellHeights& h);

}  // namespace veska::grid
