#pragma once
// Writes an elevation grid as a Cloud Optimized GeoTIFF through GDAL: one float32
// band per statistic, the CRS and the geotransform, DEFLATE compression.
#include <string>
#include <vector>

#include "cell_grid.hpp"
#include "grid_crs.hpp"
#include "zeroed_memory.hpp"

namespace veska::grid {

/// The value of a height statistic in a cell without points.
inline constexpr double no_data = -9999.0;

/// The bands of a grid ready to be written: one raster of floats per statistic,
/// rows from north to south, over the box of cells that hold points.
struct GridRasters {
    CellBox box;
    ZeroedMemory memory;
    std::vector<float*> bands;  ///< in the memory above
};

/// The rasters of the statistics asked for, in their order; empty cells hold no_data,
/// or 0 in a count band.
GridRasters grid_rasters(const CellGrid& grid, const std::vector<Statistic>& stats);

/// Writes the rasters into the file at `path` (the output's temporary file), one band
/// per statistic, cells of `cell` metres in the grid's CRS. On failure stops the run
/// with a message naming `name`, the output as the user gave it, and removes the
/// overviews GDAL computes beside `path` in a file of its own; `path` itself is left
/// to its owner.
void write_geotiff(const std::string& path, const std::string& name, GridRasters& rasters, double cell,
                   const GridCrs& crs, const std::vector<Statistic>& stats);

}  // namespace veska::grid
