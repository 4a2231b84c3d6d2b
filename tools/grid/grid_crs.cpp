/*
 * Builds the coordinate systems a grid needs from EPSG codes and checks each before it is used.
 * Opening a grid CRS yields its definition, its name and the transformation that places WGS 84
 * points in it; the output CRS is then derived from that result, with a vertical CRS added on
 * request. The vertical code can be read from the header of the geoid grid that a control input
 * names. Failures end the run through stop().
 */
#include "grid_crs.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/stop.hpp"

namespace veska::grid {

GridCrs open_grid_crs(int epsg)
{
    const std::string label = "EPSG:" + std::to_string(epsg);
    GridCrs crs;
    crs.epsg = epsg;
    if (crs.srs.importFromEPSG(epsg) != OGRERR_NONE) stop("unknown CRS " + label);
    if (!crs.srs.IsProjected())
        stop(label + " (" + crs.srs.GetName() + ") is not a projected coordinate system; cells need metres");
    const char* unit = nullptr;
    // GetLinearUnits returns the metres in one unit, so a CRS in international feet gives 0.3048
    // and is refused.
    if (crs.srs.GetLinearUnits(&unit) != 1.0)
        stop(label + " (" + crs.srs.GetName() + ") has its coordinates in " + (unit ? unit : "an unknown unit") +
             ", not in metres");
    crs.name = crs.srs.GetName();
    // Easting comes first even where EPSG defines northing first. Both systems need this before
    // the transformation is created, which takes the order from them.
    crs.srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);

    OGRSpatialReference wgs84;
    if (wgs84.importFromEPSG(wgs84_epsg) != OGRERR_NONE) stop("PROJ does not know WGS 84 (EPSG:4326): is proj-data installed?");
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    crs.from_wgs84.reset(OGRCreateCoordinateTransformation(&wgs84, &crs.srs));
    if (!crs.from_wgs84) stop("no transformation from WGS 84 into " + label + " (" + crs.name + ")");
    return crs;
}

OGRSpatialReference output_crs(const GridCrs& crs, int vertical)
{
    if (vertical == 0) return crs.srs;
    const std::string label = "EPSG:" + std::to_string(vertical);
    OGRSpatialReference v;
    if (v.importFromEPSG(vertical) != OGRERR_NONE) stop("unknown vertical CRS " + label);
    if (!v.IsVertical()) stop(label + " (" + v.GetName() + ") is not a vertical coordinate system");
    OGRSpatialReference compound;
    const std::string name = crs.name + " + " + v.GetName();
    if (compound.SetCompoundCS(name.c_str(), &crs.srs, &v) != OGRERR_NONE)
        stop("cannot make the compound CRS of EPSG:" + std::to_string(crs.epsg) + " and " + label);
    compound.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return compound;
}

int recorded_vertical_datum(const std::string& control)
{
    std::ifstream in(control);
    if (!in) stop("cannot open the control input " + control);
    std::string line;
    for (int k = 0; k < 3; ++k)
        if (!std::getline(in, line)) stop(control + " has no third line naming the geoid grid");
    // Trims blanks and the carriage return of a CRLF file: " a.txt\r" has first 1 and last 5,
    // which leaves the 5 characters "a.txt".
    const std::size_t first = line.find_first_not_of(" \t\r"), last = line.find_last_not_of(" \t\r");
    if (first == std::string::npos) stop(control + " names no geoid grid on its third line");
    std::filesystem::path geoid = line.substr(first, last - first + 1);
    // veska reads the names of a control input relative to the folder it runs in, the
    // control input's own for a line of a campaign.
    if (geoid.is_relative()) geoid = std::filesystem::path(control).parent_path() / geoid;
    std::ifstream g(geoid);
    std::string header;
    if (!g || !std::getline(g, header)) stop("cannot read the geoid grid " + geoid.string() + " that " + control + " names");
    std::istringstream words(header);
    for (std::string w; words >> w;)
        if (w.rfind("vertical=", 0) == 0) {
            // The prefix has 9 characters, so "vertical=EPSG:5773" passes "EPSG:5773" on. The
            // first such word decides.
            const std::optional<int> epsg = parse_epsg(w.substr(9));
            if (!epsg) stop("the geoid grid " + geoid.string() + " records the vertical datum '" + w.substr(9) + "', not EPSG:N");
            return *epsg;
        }
    stop("the geoid grid " + geoid.string() + " records no vertical datum (vertical=EPSG:N, written by veska-geoid): give --vertical");
}

}  // namespace veska::grid
