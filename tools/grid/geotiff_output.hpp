#pragma once
// Writes an elevation grid as a Cloud Optimized GeoTIFF through GDAL: one float32
// band per statistic, the CRS and the geotransform, DEFLATE compression.
#include <string>
#include <vector>

#include "cell_grid.hpp"
#include "grid_crs.hpp"

namespace veska::grid {

/// The value of a height statistic in a cell without points.
inline constexpr double no_data = -9999.0;

/// Writes the cells of the grid's box, north row first, as `path`; stops the run on
/// failure and leaves no file behind. Empty cells hold no_data, or 0 in a count band.
void write_geotiff(const std::string& path, const CellGrid& grid, double cell, const GridCrs& crs,
                   const std::vector<Statistic>& bands);

}  // namespace veska::grid
