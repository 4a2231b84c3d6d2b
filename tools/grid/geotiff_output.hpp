#pragma once
// Writes an elevation grid as a Cloud Optimized GeoTIFF through GDAL: one float32
// band per statistic, the CRS and the geotransform, DEFLATE compression.
#include <string>
#include <vector>

class GDALDataset;
class GDALDriver;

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
    ZeroedMemory memory{ZeroedMemory::Pages::huge};
    std::vector<float*> bands;  ///< in the memory above
};

/// The bands of a grid: one per statistic, in their order, and with `filled` a last
/// band "filled" that tells the cells given an interpolated height (1) from those
/// that hold points (0); no data in the others.
struct GridBands {
    std::vector<Statistic> stats;
    bool filled = false;
    std::size_t size() const { return stats.size() + (filled ? 1 : 0); }
};

/// The value of a band's cell without points and without a filled height: 0 in a
/// count or density band, no_data in the others.
inline float empty_value(Statistic s) { return static_cast<float>(counts_points(s) ? 0.0 : no_data); }

/// Whether a statistic's band takes interpolated heights where cells are filled.
inline bool fills(Statistic s) { return s == Statistic::mean || s == Statistic::min || s == Statistic::max; }

/// Fills the bands of a window of cells (rows north first) that `fill` allows: the
/// height bands in `rasters` (one per statistic of `bands`, then the filled band, of
/// width x height) interpolated where cells have no points, `count` being a raster
/// of the window where 0 tells those cells; marks the filled band.
void fill_window(const GridBands& bands, float* const* rasters, const float* count, std::size_t width,
                 std::size_t height, double fill_cells);

/// The rasters of the statistics asked for, in their order, and the filled band;
/// empty cells hold empty_value(); with fill_cells, cells near points filled.
GridRasters grid_rasters(const CellGrid& grid, const GridBands& bands, double fill_cells);

/// GDAL's driver of that name (MEM, GTiff or COG).
GDALDriver& gdal_driver(const char* name);
/// GDAL's last error message, or `fallback` when it left none.
std::string gdal_message(const char* fallback);
/// GDAL's message as one line about the output the user named: the temporary file's
/// name replaced by it, line ends by blanks.
std::string write_failure(const std::string& path, const std::string& name);
/// Names the bands of a dataset, their no-data value and unit.
void describe_bands(GDALDataset& ds, const GridBands& bands);

/// Writes the rasters into the file at `path` (the output's temporary file), one band
/// each, cells of `cell` metres in the CRS `srs`. On failure stops the run
/// with a message naming `name`, the output as the user gave it, and removes the
/// overviews GDAL computes beside `path` in a file of its own; `path` itself is left
/// to its owner.
void write_geotiff(const std::string& path, const std::string& name, GridRasters& rasters, double cell,
                   const OGRSpatialReference& srs, const GridBands& bands);

}  // namespace veska::grid
