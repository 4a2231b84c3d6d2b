#pragma once
// The projected coordinate system a grid is laid out in, and the transformation of
// the points' WGS 84 latitudes and longitudes into it (PROJ, through GDAL/OGR).
#include <ogr_spatialref.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace veska::grid {

inline constexpr int wgs84_epsg = 4326;
inline constexpr int ups_north_epsg = 5041;
inline constexpr int ups_south_epsg = 5042;

/// The code N of a CRS given as "EPSG:N" (either case); nothing when it is not so written.
std::optional<int> parse_epsg(std::string_view text);

/// The default grid CRS for data centred at (lat, lon): the WGS 84 UTM zone of the
/// centre (EPSG 326zz north of the equator, 327zz south of it), or the polar
/// stereographic UPS north of 84 degrees north (EPSG 5041) or south of 80 degrees
/// south (EPSG 5042), where UTM ends.
int default_epsg(double lat, double lon);

/// A projected CRS with the transformation from geographic WGS 84 into it; both
/// with longitude (easting) as the first coordinate whatever the CRS's axis order.
struct GridCrs {
    int epsg = 0;
    std::string name;  ///< the CRS's name, e.g. "WGS 84 / UTM zone 32N"
    OGRSpatialReference srs;
    std::unique_ptr<OGRCoordinateTransformation> from_wgs84;
};

/// Opens EPSG:`epsg`; stops the run when PROJ does not know the code, when the CRS
/// is not projected or when its coordinates are not in metres.
GridCrs open_grid_crs(int epsg);

}  // namespace veska::grid
