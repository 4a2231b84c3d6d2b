#pragma once
// The overviews of a grid written tile by tile, made from its tiles as they are
// written, so that a grid of billions of cells opens at any scale without reading
// them all. Each overview halves the one above it: a cell holds the average of the
// cells of its 2 x 2 block that hold a value (no data when none does), GDAL's AVERAGE
// resampling, as the overviews of a grid written whole are. The file's tiles of 256
// cells are even in size, so the block of every overview cell lies in one tile of the
// level above, a quarter of an overview tile: an overview tile is complete once the
// two rows of tiles above it are written. Tiles come row after row, so only the
// overview tiles of a row or two per level are held; an overview tile without a value
// is not written, and the file stays sparse.
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

class GDALDataset;

namespace veska::grid {

/// The overview factors a raster of width x height cells gets in tiles of `tile`
/// cells: 2, 4, 8, ... until the smallest fits in one tile.
std::vector<int> overview_factors(std::int64_t width, std::int64_t height, std::int64_t tile);

class OverviewPyramid {
public:
    /// The overviews of `ds` (made with overview_factors), of `bands` bands whose cells
    /// without a value hold `empty`.
    OverviewPyramid(GDALDataset& ds, int bands, float empty);

    /// The tile at tile row `row`, column `column` of the full grid, written: `cells`
    /// holds its w x h cells band after band. Tiles come row after row.
    void add(std::int64_t row, std::int64_t column, const float* cells, std::size_t w, std::size_t h);
    /// Writes what is left of every overview; false when GDAL could not take a tile.
    bool finish();

private:
    struct Tile {
        std::vector<float> cells;  ///< bands x side x side, row after row
    };
    struct Level {
        std::int64_t width = 0, height = 0;  ///< the overview's cells
        std::map<std::pair<std::int64_t, std::int64_t>, Tile> pending;  ///< by (row, column)
    };

    /// Adds a tile of level `from` (0: the full grid) into the overview below it.
    void add_to(std::size_t from, std::int64_t row, std::int64_t column, const float* cells, std::size_t w,
                std::size_t h);
    /// Writes the tiles of overview `level` (from 1) of rows before `row` and passes them on.
    void complete_rows_before(std::size_t level, std::int64_t row);
    void write(std::size_t level, std::int64_t row, std::int64_t column, Tile& tile);

    GDALDataset& ds_;
    int bands_;
    float empty_;
    std::vector<Level> levels_;  ///< levels_[k] is overview k + 1
    bool failed_ = false;
};

}  // namespace veska::grid
