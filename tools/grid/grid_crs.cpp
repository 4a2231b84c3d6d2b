#include "grid_crs.hpp"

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
    if (crs.srs.GetLinearUnits(&unit) != 1.0)
        stop(label + " (" + crs.srs.GetName() + ") has its coordinates in " + (unit ? unit : "an unknown unit") +
             ", not in metres");
    crs.name = crs.srs.GetName();
    crs.srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);

    OGRSpatialReference wgs84;
    if (wgs84.importFromEPSG(wgs84_epsg) != OGRERR_NONE) stop("PROJ does not know WGS 84 (EPSG:4326): is proj-data installed?");
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    crs.from_wgs84.reset(OGRCreateCoordinateTransformation(&wgs84, &crs.srs));
    if (!crs.from_wgs84) stop("no transformation from WGS 84 into " + label + " (" + crs.name + ")");
    return crs;
}

}  // namespace veska::grid
