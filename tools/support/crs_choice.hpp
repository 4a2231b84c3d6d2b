#pragma once
// The coordinate system the tools put WGS 84 points into when none is given: the UTM
// zone of the data, or the polar stereographic UPS where UTM ends. veska-grid lays its
// cells out in it and veska-las writes its X and Y in it. Pure arithmetic, no PROJ.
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

}  // namespace veska::tools
