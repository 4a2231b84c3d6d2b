/*
 * Parses a CRS code and picks a default UTM or UPS code from a centre point. DataExtent gathers
 * that centre: its add methods grow one latitude range and two longitude ranges, one as given and
 * one counted from 0 to 360. centre_lon then works from the narrower of the two longitude ranges.
 */
#include "crs_choice.hpp"

#include <charconv>
#include <cmath>
#include <string>

namespace veska::tools {

std::optional<int> parse_epsg(std::string_view text)
{
    // The five characters of the prefix and at least one more, so digits is not empty below.
    if (text.size() < 6) return std::nullopt;
    std::string prefix(text.substr(0, 5));
    for (char& c : prefix) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (prefix != "EPSG:") return std::nullopt;
    const std::string_view digits = text.substr(5);
    int code = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
    // The whole rest must be one positive int: from_chars skips no blanks and reports overflow in
    // ec, so "EPSG:32632x" and "EPSG:-5" both give nothing.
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
    // Longitude 180 gives floor(360 / 6) + 1 = 61, brought back to 60 here; longitude 9 gives 32,
    // so 32632 for latitude 0 or above.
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

void DataExtent::add(const double* lat, const double* lon, std::size_t n)
{
    if (n == 0) return;
    // The first point seeds the ranges, whose initial zeros would otherwise count as data.
    if (points == 0) {
        add(lat[0], lon[0]);
        points = 0;  // counted with the batch below
    }
    // The batch's box in local variables, which the compiler keeps in registers.
    double la0 = lat_min, la1 = lat_max, lo0 = lon_min, lo1 = lon_max, e0 = east_min, e1 = east_max;
    for (std::size_t k = 0; k < n; ++k) {
        const double east = lon[k] < 0 ? lon[k] + 360.0 : lon[k];
        la0 = lat[k] < la0 ? lat[k] : la0, la1 = lat[k] > la1 ? lat[k] : la1;
        lo0 = lon[k] < lo0 ? lon[k] : lo0, lo1 = lon[k] > lo1 ? lon[k] : lo1;
        e0 = east < e0 ? east : e0, e1 = east > e1 ? east : e1;
    }
    lat_min = la0, lat_max = la1, lon_min = lo0, lon_max = lo1, east_min = e0, east_max = e1;
    points += n;
}

double DataExtent::centre_lon() const
{
    // Points at 178 and -176 span 354 degrees as given but only 178 to 184 eastwards: the centre
    // is 181, returned as -179.
    if (east_max - east_min >= lon_max - lon_min) return (lon_min + lon_max) / 2;
    // Across the antimeridian: the centre of the box counted eastwards, back to -180..180.
    const double lon = (east_min + east_max) / 2;
    return lon > 180.0 ? lon - 360.0 : lon;
}

}  // namespace veska::tools
