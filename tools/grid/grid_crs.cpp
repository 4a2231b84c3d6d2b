/*
 * Turns typed text or a position into an EPSG number, and an EPSG number into a projected CRS with
 * its transformation from WGS 84. The first two are plain parsing and arithmetic, so a number they
 * return may still be unknown to PROJ. open_grid_crs finds that out and stops the run rather than
 * return a CRS that is half set up.
 */
#include "grid_crs.hpp"

#include <charconv>
#include <cmath>

#include "common/stop.hpp"

namespace veska::grid {

std::optional<int> parse_epsg(std::string_view text)
{
    if (text.size() < 6) return std::nullopt;
    std::string prefix(text.substr(0, 5));
    for (char& c : prefix) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (prefix != "EPSG:") return std::nullopt;
    const std::string_view digits = text.substr(5);
    int code = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
    // The digits must fill the rest of the text: "EPSG:32632x" leaves end short of it, and a
    // number too large for an int sets ec.
    if (ec != std::errc() || end != digits.data() + digits.size() || code <= 0) return std::nullopt;
    return code;
}

int default_epsg(double lat, double lon)
{
    if (lat > 84.0) return ups_north_epsg;
    if (lat < -80.0) return ups_south_epsg;
    // Zones of 6 degrees from 180 degrees west; 180 east belongs to zone 60.
    int zone = static_cast<int>(std::floor((lon + 180.0) / 6.0)) + 1;
    // Longitude 180 gives floor(360 / 6) + 1 = 61, brought back to 60.
    if (zone < 1) zone = 1;
    if (zone > 60) zone = 60;
    // Latitude 48, longitude 11.5 gives zone floor(191.5 / 6) + 1 = 32, hence 32632.
    return (lat >= 0.0 ? 32600 : 32700) + zone;
}

GridCrs open_grid_crs(int epsg)
{
    const std::string label = "EPSG:" + std::to_string(epsg);
    GridCrs crs;
    crs.epsg = epsg;
    if (crs.srs.importFromEPSG(epsg) != OGRERR_NONE) stop("unknown CRS " + label);
    if (!crs.srs.IsProjected())
        stop(label + " (" + crs.srs.GetName() + ") is not a projected coordinate system; cells need metres");
    const char* unit = nullptr;
    if (crs.srs.GetLinearUnits(&unit) != 1.0)
        stop(label + " (" + crs.srs.GetName() + ") has its coordinates in " + (unit ? unit : "an unknown unit") +
             ", not in metres");
    crs.name = crs.srs.GetName();
    // Set before the transformation is created from this CRS, which takes its axis order from it.
    crs.srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);

    OGRSpatialReference wgs84;
    if (wgs84.importFromEPSG(wgs84_epsg) != OGRERR_NONE) stop("PROJ does not know WGS 84 (EPSG:4326): is proj-data installed?");
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    crs.from_wgs84.reset(OGRCreateCoordinateTransformation(&wgs84, &crs.srs));
    if (!crs.from_wgs84) stop("no transformation from WGS 84 into " + label + " (" + crs.name + ")");
    return crs;
}

}  // namespace veska::grid
