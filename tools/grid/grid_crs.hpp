#pragma once
// The projected coordinate system a grid is laid out in, and the transformation of
// the points' WGS 84 latitudes and longitudes into it (PROJ, through GDAL/OGR).
#include <ogr_spatialref.h>

#include <memory>
#include <string>

#include "crs_choice.hpp"

namespace veska::grid {

// The default grid CRS and "EPSG:N" as the tools share them.
using tools::default_epsg;
using tools::parse_epsg;
using tools::ups_north_epsg;
using tools::ups_south_epsg;
using tools::wgs84_epsg;

/// A projected CRS with the transformation from geographic WGS 84 into it; both
/// with longitude (easting) as the first coordinate whatever the CRS's axis order.
struct GridCrs {
    int epsg = 0;
    std::string name;  ///< the CRS's name, e.g. "WGS 84 / UTM zone 32N"
    OGRSpatialReference srs;
    std::unique_ptr<OGRCoordinateTransformation> from_wgs84;
};

/// The CRS a grid is written in: the grid's own, or with `vertical` (an EPSG code,
/// 0 for none) the compound CRS of it and that vertical CRS, for the heights. Stops
/// the run when PROJ does not know the code or it is not a vertical CRS.
OGRSpatialReference output_crs(const GridCrs& crs, int vertical);

/// The vertical datum that veska-geoid recorded in the header of the geoid grid a
/// control input names (`vertical=EPSG:N` after the header's six values), as the
/// EPSG code; stops the run naming what is missing when it cannot be read.
int recorded_vertical_datum(const std::string& control);

/// Opens EPSG:`epsg`; stops the run when PROJ does not know the code, when the CRS
/// is not projected or when its coordinates are not in metres.
GridCrs open_grid_crs(int epsg);

}  // namespace veska::grid
