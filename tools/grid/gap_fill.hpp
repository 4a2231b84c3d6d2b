#pragma once
// Cells without points near cells with points given a height interpolated from them:
// GDAL's inverse distance interpolation (GDALFillNodata), searching at most a given
// number of cells away, without smoothing. A filled cell's value depends only on the
// cells within that distance, so a window of the grid widened by it on every side
// fills its middle exactly as the whole grid would.
#include <cstddef>

namespace veska::grid {

/// Fills the cells of `raster` (width x height, rows north first) that hold `empty`
/// and have a cell with a value within `cells` cells; the others stay empty.
void fill_gaps(float* raster, std::size_t width, std::size_t height, double cells, float empty);

}  // namespace veska::grid
