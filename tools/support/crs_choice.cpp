#include "crs_choice.hpp"

#include <charconv>
#include <cmath>
#include <string>

namespace veska::tools {

std::optional<int> parse_epsg(std::string_view text)
{
    if (text.size() < 6) return std::nullopt;
    std::string prefix(text.substr(0, 5));
    for (char& c : prefix) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (prefix != "EPSG:") return std::nullopt;
    const std::string_view digits = text.substr(5);
    int code = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
    if (ec != std::errc() || end != digits.data() + digits.size() || code <= 0) return std::nullopt;
    return code;
}

int default_epsg(double lat, double lon)
{
    if (lat > 84.0) return ups_north_epsg;
    if (lat < -80.0) return ups_south_epsg;
    // Longitudes counted east from 0 beyond 180 are the western ones of -180..0.
    const double east = lon > 180.0 ? lon - 360.0 : lon;
    // Zones of 6 degrees from 180 degrees west; 180 east belongs to zone 60.
    int zone = static_cast<int>(std::floor((east + 180.0) / 6.0)) + 1;
    if (zone < 1) zone = 1;
    if (zone > 60) zone = 60;
    return (lat >= 0.0 ? 32600 : 32700) + zone;
}

void DataExtent::add(double lat, double lon)
{
    const double east = lon < 0 ? lon + 360.0 : lon;
    if (points == 0) {
        lat_min = lat_max = lat;
        lon_min = lon_max = lon;
        east_min = east_max = east;
    } else {
        lat_min = lat < lat_min ? lat : lat_min, lat_max = lat > lat_max ? lat : lat_max;
        lon_min = lon < lon_min ? lon : lon_min, lon_max = lon > lon_max ? lon : lon_max;
        east_min = east < east_min ? east : east_min, east_max = east > east_max ? east : east_max;
    }
    ++points;
}

double DataExtent::centre_lon() const
{
    if (east_max - east_min >= lon_max - lon_min) return (lon_min + lon_max) / 2;
    // Across the antimeridian: the centre of the box counted eastwards, back to -180..180.
    const double lon = (east_min + east_max) / 2;
    return lon > 180.0 ? lon - 360.0 : lon;
}

}  // namespace veska::tools
