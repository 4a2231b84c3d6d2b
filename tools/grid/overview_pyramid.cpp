/*
 * Averages the tiles of a raster down into its overviews as they arrive, one level feeding the
 * next. add() hands a tile to add_to(), which puts its averages into a pending tile at half the
 * scale. When a tile of a later row arrives, complete_rows_before() has write() store the rows
 * before it, and write() calls add_to() again for the next level. finish() has to follow the last
 * tile, with the dataset still open, to flush what is pending and report a failed write.
 */
#include "overview_pyramid.hpp"

#include <gdal_priv.h>

#include <algorithm>
#include <climits>

namespace veska::grid {

namespace {

constexpr std::int64_t side = 256;
constexpr std::int64_t half = side / 2;

}  // namespace

std::vector<int> overview_factors(std::int64_t width, std::int64_t height, std::int64_t tile)
{
    std::vector<int> factors;
    // The divisions round up, as a partial cell at the edge still counts. 1000 x 300 cells in
    // tiles of 256 give 2 and 4: widths of 1000 and 500 are too large, 250 x 75 fits.
    for (std::int64_t f = 1; (width + f - 1) / f > tile || (height + f - 1) / f > tile;) {
        f *= 2;
        factors.push_back(static_cast<int>(f));
    }
    return factors;
}

OverviewPyramid::OverviewPyramid(GDALDataset& ds, int bands, float empty) : ds_(ds), bands_(bands), empty_(empty)
{
    // The overviews must exist by now: with none, levels_ stays empty and add() does nothing.
    GDALRasterBand* first = ds.GetRasterBand(1);
    for (int k = 0; k < first->GetOverviewCount(); ++k) {
        Level level;
        level.width = first->GetOverview(k)->GetXSize();
        level.height = first->GetOverview(k)->GetYSize();
        levels_.push_back(std::move(level));
    }
}

void OverviewPyramid::add(std::int64_t row, std::int64_t column, const float* cells, std::size_t w, std::size_t h)
{
    add_to(0, row, column, cells, w, h);
}

void OverviewPyramid::add_to(std::size_t from, std::int64_t row, std::int64_t column, const float* cells,
                             std::size_t w, std::size_t h)
{
    if (from >= levels_.size()) return;
    // This reference stays good through the recursion: levels_ does not grow after the
    // constructor, and writing this level's tiles adds only to deeper ones.
    Level& below = levels_[from];
    const std::int64_t parent_row = row / 2, parent_column = column / 2;
    // The tiles of the rows above are complete: no tile of theirs comes any more.
    complete_rows_before(from + 1, parent_row);
    Tile& t = below.pending[{parent_row, parent_column}];
    if (t.cells.empty()) t.cells.assign(static_cast<std::size_t>(bands_ * side * side), empty_);
    const std::int64_t pw = std::min(side, below.width - parent_column * side);
    const std::int64_t ph = std::min(side, below.height - parent_row * side);
    // This tile's quarter of the overview tile.
    const std::int64_t x0 = (column % 2) * half, y0 = (row % 2) * half;
    const std::int64_t cw = static_cast<std::int64_t>(w), ch = static_cast<std::int64_t>(h);
    for (int b = 0; b < bands_; ++b) {
        const float* band = cells + static_cast<std::size_t>(b) * w * h;
        float* out = t.cells.data() + static_cast<std::size_t>(b * side * side);
        for (std::int64_t i = 0; i < half && y0 + i < ph && 2 * i < ch; ++i)
            for (std::int64_t j = 0; j < half && x0 + j < pw && 2 * j < cw; ++j) {
                double sum = 0.0;
                int n = 0;
                // At an odd edge the block is cut short: with 45 rows, i = 22 reads row 44 alone.
                for (std::int64_t r = 2 * i; r < std::min(2 * i + 2, ch); ++r)
                    for (std::int64_t c = 2 * j; c < std::min(2 * j + 2, cw); ++c) {
                        const float v = band[r * cw + c];
                        if (v == empty_) continue;
                        sum += v;
                        ++n;
                    }
                // 10, 12, 14 and an empty cell give 36 / 3 = 12; a block without values keeps the
                // empty_ the tile was filled with.
                if (n > 0) out[(y0 + i) * side + x0 + j] = static_cast<float>(sum / n);
            }
    }
}

void OverviewPyramid::complete_rows_before(std::size_t level, std::int64_t row)
{
    Level& l = levels_[level - 1];
    // Pending tiles are sorted by row first, so the first one not before `row` ends the loop.
    while (!l.pending.empty() && l.pending.begin()->first.first < row) {
        auto node = l.pending.extract(l.pending.begin());
        write(level, node.key().first, node.key().second, node.mapped());
    }
}

void OverviewPyramid::write(std::size_t level, std::int64_t row, std::int64_t column, Tile& tile)
{
    const Level& l = levels_[level - 1];
    const std::size_t pw = static_cast<std::size_t>(std::min(side, l.width - column * side));
    const std::size_t ph = static_cast<std::size_t>(std::min(side, l.height - row * side));
    // The tile's cells within the overview, band after band.
    std::vector<float> cells(static_cast<std::size_t>(bands_) * pw * ph);
    bool any = false;
    for (int b = 0; b < bands_; ++b)
        for (std::size_t r = 0; r < ph; ++r) {
            const float* from = tile.cells.data() + static_cast<std::size_t>(b * side * side) + r * side;
            float* to = cells.data() + (static_cast<std::size_t>(b) * ph + r) * pw;
            std::copy_n(from, pw, to);
            any = any || std::any_of(to, to + pw, [this](float v) { return v != empty_; });
        }
    // Skipping add_to() loses nothing: the next level's cells are empty until a value is put in.
    if (!any) return;
    // All bands of the tile at once: written band by band, GDAL would store the tile once
    // for each band, its earlier copies left behind in the file.
    GDALRasterBand* first = ds_.GetRasterBand(1)->GetOverview(static_cast<int>(level) - 1);
    GDALDataset* overview = first ? first->GetDataset() : nullptr;
    std::vector<int> band_numbers(static_cast<std::size_t>(bands_));
    for (int b = 0; b < bands_; ++b) band_numbers[static_cast<std::size_t>(b)] = b + 1;
    // The zero spacings tell GDAL that cells, rows and bands are packed, as they are here. A
    // failure is only noted, and the tile still goes on to the next level.
    if (!overview || overview->RasterIO(GF_Write, static_cast<int>(column * side), static_cast<int>(row * side),
                                        static_cast<int>(pw), static_cast<int>(ph), cells.data(), static_cast<int>(pw),
                                        static_cast<int>(ph), GDT_Float32, bands_, band_numbers.data(), 0, 0, 0,
                                        nullptr) != CE_None)
        failed_ = true;
    add_to(level, row, column, cells.data(), pw, ph);
}

bool OverviewPyramid::finish()
{
    // Levels go upwards because writing one can leave new pending tiles in the next.
    for (std::size_t level = 1; level <= levels_.size(); ++level) complete_rows_before(level, INT64_MAX);
    return !failed_;
}

}  // namespace veska::grid
