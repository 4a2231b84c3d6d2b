#pragma once
// The map's frame and the mosaic's relief: positions in the CRS of grid.tif when there is
// one (latitudes and longitudes transformed by PROJ through GDAL), else in local metres;
// the grid's heights coloured on the height ramp into an RGBA picture, written as a PNG.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace veska::report {

/// A colour of the height ramp at t from 0 (lowest) to 1 (highest).
struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};
Rgb ramp_colour(double t);
/// The ramp's stops, for the legend's gradient.
constexpr int ramp_stops = 5;
Rgb ramp_stop(int k);

/// Positions on the map, metres east and north in the map's CRS.
class MapFrame {
public:
    MapFrame();
    ~MapFrame();
    MapFrame(const MapFrame&) = delete;
    MapFrame& operator=(const MapFrame&) = delete;
    /// Maps through the CRS of `wkt`; false when no transformation from WGS 84 is found.
    bool use_crs(const std::string& wkt);
    /// Maps in local metres about lat0, lon0.
    void use_local(double lat0, double lon0);
    void to_map(double lat, double lon, double& x, double& y) const;
    const std::string& crs_name() const { return crs_name_; }

private:
    void* transform_ = nullptr;  ///< OGRCoordinateTransformationH
    double lat0_ = 0, lon0_ = 0, coslat0_ = 1;
    std::string crs_name_ = "local metres";
};

/// The mosaic read from grid.tif, its heights coloured.
struct Relief {
    bool present = false;
    std::string problem;  ///< why it is missing or could not be read
    std::string wkt;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  ///< west, south, east, north edges, map metres
    double cell_x = 0, cell_y = 0;          ///< a grid cell's size, map metres
    double h_lo = 0, h_hi = 0;              ///< the colour scale's range, metres
    std::uint64_t cells_with_height = 0;
    int width = 0, height = 0;        ///< the picture's pixels
    std::vector<std::uint8_t> rgba;   ///< the picture, rows from the north
};

/// Reads band 1 (the heights) of `path`, its picture at most `max_side` pixels a side.
Relief read_relief(const std::string& path, int max_side);

/// Writes the RGBA picture as a PNG to `path` (a file of the tool's output).
void write_png(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgba);

}  // namespace veska::report
