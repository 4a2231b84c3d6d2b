#pragma once
// The cells of an elevation grid and what they gather of the heights of the points
// that fall in them. The grid grows with the points: cells are held in square tiles
// made when the first point reaches them, so memory follows the area covered by
// points, and the grid's extent is the box of the cells that hold any. A tile keeps
// only the sums the statistics asked for need.
#include <cstdint>
#include <climits>
#include <unordered_map>
#include <vector>

#include "cell_locator.hpp"
#include "zeroed_memory.hpp"

namespace veska::grid {

/// The statistics a grid band can hold.
enum class Statistic { mean, min, max, count, std, density };

/// What one cell gathered. Heights are whole millimetres, so that the sum, and with it
/// the mean, is exact whatever the order of the points; the squares for the standard
/// deviation are taken about the cell's first height. Sums a grid does not keep are 0.
struct CellHeights {
    std::uint32_t count = 0;
    std::int64_t sum_mm = 0;
    std::int32_t min_mm = 0, max_mm = 0;
    std::int32_t first_mm = 0;
    double sum_sq_mm2 = 0.0;  ///< sum of (h - first_mm)^2
};

/// The statistic's name as written on the command line and as the band's description.
const char* statistic_name(Statistic s);
/// The value of a statistic for a cell that holds points, in metres (count: points;
/// density: points per square metre of a cell of `cell_area` square metres).
/// The standard deviation is that of the cell's heights as a population (divided by n).
double statistic_value(Statistic s, const CellHeights& h, double cell_area = 1.0);
/// Whether a cell without points holds 0 in the statistic's band (count, density)
/// rather than no data.
inline bool counts_points(Statistic s) { return s == Statistic::count || s == Statistic::density; }

/// The rows of cells a grid takes points from, inclusive; the others are passed over.
struct RowWindow {
    std::int64_t iy_min = INT64_MIN, iy_max = INT64_MAX;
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
    static constexpr std::size_t tile_cells = tile_side * tile_side;

    /// A grid for the statistics given, of cells `cell` metres wide, that holds at most
    /// `max_tiles` tiles and takes only the points in the rows of `rows`.
    CellGrid(const std::vector<Statistic>& stats, double cell, std::uint64_t max_tiles, RowWindow rows = {});

    /// The memory a tile takes with the statistics given, in bytes.
    static std::uint64_t tile_bytes(const std::vector<Statistic>& stats);

    /// Adds the heights of n points to their cells, in order, passing over those
    /// outside the grid's rows; the number of points gone through, fewer than n when
    /// the next one would need a tile more than the grid may hold.
    std::size_t add(const CellIndex* cells, const std::int32_t* h_mm, std::size_t n);

    /// The statistic of the cells of a window, `width` columns from ix_first eastwards
    /// and `height` rows from iy_top southwards, into `raster` row by row; `empty`
    /// where a cell holds no point. True when any cell of the window holds points.
    bool window(Statistic s, std::int64_t ix_first, std::int64_t iy_top, std::size_t width, std::size_t height,
                float empty, float* raster) const;
    /// The tiles made, by their column and row of tiles.
    template <class F>
    void each_tile(F&& f) const
    {
        for (const auto& [key, t] : tiles_) f(key.tx, key.ty);
    }
    std::size_t tiles() const { return tiles_.size(); }

    /// The statistic of every cell of the box, rows from north to south, into `raster`
    /// (columns() x rows() values); `empty` where a cell holds no point.
    void band(Statistic s, float empty, float* raster) const;
    /// The box of occupied cells.
    const CellBox& box() const { return box_; }

private:
    /// The sums of a tile's cells, each array present only when a statistic needs it;
    /// all of them in the grid's memory.
    struct Tile {
        std::uint32_t* count = nullptr;
        std::int64_t* sum_mm = nullptr;
        std::int32_t *min_mm = nullptr, *max_mm = nullptr;
        std::int32_t* first_mm = nullptr;
        double* sum_sq_mm2 = nullptr;
    };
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

    /// One more height in cell k of tile t.
    static void add_height(Tile& t, std::size_t k, std::int32_t h_mm)
    {
        const bool first = t.count[k]++ == 0;
        if (t.sum_mm) t.sum_mm[k] += h_mm;
        if (t.min_mm) {
            if (first || h_mm < t.min_mm[k]) t.min_mm[k] = h_mm;
            if (first || h_mm > t.max_mm[k]) t.max_mm[k] = h_mm;
        }
        if (t.first_mm) {
            if (first) t.first_mm[k] = h_mm;
            const double d = static_cast<double>(std::int64_t{h_mm} - t.first_mm[k]);
            t.sum_sq_mm2[k] += d * d;
        }
    }
    bool enter_tile(std::int64_t tx, std::int64_t ty, const CellIndex& c);
    Tile new_tile();
    static CellHeights heights(const Tile& t, std::size_t k);

    bool keep_sum_ = false, keep_extremes_ = false, keep_spread_ = false;
    double cell_area_;
    std::uint64_t max_tiles_;
    RowWindow rows_;
    ZeroedMemory memory_;
    std::unordered_map<TileKey, Tile, TileKeyHash> tiles_;
    Tile* last_ = nullptr;
    std::int64_t last_tx_ = 0, last_ty_ = 0;
    CellBox box_;
};

}  // namespace veska::grid
