#pragma once
// Writes a grid of any extent as a tiled GeoTIFF whose empty tiles are not stored
// (GDAL's sparse files): only the tiles of 256 x 256 cells near points are made and
// written, with the overviews that average them (overview_pyramid.hpp), so the time and
// the memory follow the area the points cover, not their box.
// When the tiles of the grid would take more memory than allowed, the grid is made
// in bands of tile rows, one pass over the point files each. Past part_file_tiles
// tiles across or down the grid goes into part files under a VRT.
#include <cstdint>
#include <string>

#include "geotiff_output.hpp"
#include "gridding.hpp"
#include "part_folder.hpp"

namespace veska::grid {

/// The side of the file's tiles, in cells.
inline constexpr std::int64_t file_tile_side = 256;
/// The most tiles one file holds across and down (262,144 cells of 256 x 256-cell
/// tiles): a larger grid is written into part files of this size beside the output,
/// named OUTPUT-parts/rROW-cCOLUMN.tif, only those with points, and the output is a
/// GDAL VRT over them.
inline constexpr std::int64_t part_file_tiles = 1024;

/// What a grid is written with besides its cells.
struct OutputSettings {
    double fill_cells = 0;        ///< fill cells without points this many cells from points; 0: none
    int vertical = 0;             ///< EPSG code of the heights' vertical CRS, 0: none
    std::uint64_t memory = 0;     ///< the most bytes the grid's tiles may take at once
};

/// Writes the grid of the request's points into the file at `path` (the output's
/// temporary file); `first` is the pass over all points already made, complete or
/// only measured. A VRT's part files go into `parts`, to be put in place with the VRT.
/// Stops the run naming `name` when it cannot be written, or naming the memory needed
/// when one row of tiles does not fit in the memory allowed.
void write_tiled_geotiff(const std::string& path, const std::string& name, const GridRequest& request,
                         GriddedPoints& first, const OutputSettings& settings, PartFolder& parts);

}  // namespace veska::grid
