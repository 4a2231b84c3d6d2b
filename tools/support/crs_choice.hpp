#pragma once
// The coordinate system the tools put WGS 84 points into when none is given: the UTM
// zone of the data, or the polar stereographic UPS where UTM ends. veska-grid lays its
// cells out in it and veska-las writes its X and Y in it. Pure arithmetic, no PROJ.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace veska::tools {

inline constexpr int wgs84_epsg = 4326;
inline constexpr int ups_north_epsg = 5041;
inline constexpr int ups_south_epsg = 5042;

/// The code N of a CRS given as "EPSG:N" (either case); nothing when it is not so written.
std::optional<int> parse_epsg(std::string_view text);

/// The default CRS for data centred at (lat, lon): the WGS 84 UTM zone of the centre
/// (EPSG 326zz north of the equator, 327zz south of it), or UPS north of 84 degrees
/// north (EPSG 5041) or south of 80 degrees south (EPSG 5042). The longitude may be
/// counted east from -180 or from 0.
int default_epsg(double lat, double lon);

/// The latitudes and longitudes a set of points spans, for the centre the default CRS
/// is chosen by; a box across the antimeridian is taken the short way round.
struct DataExtent {
    std::uint64_t points = 0;
    double lat_min = 0, lat_max = 0;
    double lon_min = 0, lon_max = 0;    ///< as given
    double east_min = 0, east_max = 0;  ///< counted east from 0 (0..360)
    void add(double lat, double lon);
    void add(const double* lat, const double* lon, std::size_t n);
    double centre_lat() const { return (lat_min + lat_max) / 2; }
    double centre_lon() const;
};

}  // namespace veska::tools
