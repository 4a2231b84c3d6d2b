#pragma once
// A geoid model as GDAL reads it (GTX, GeoTIFF, ...): its nodes along latitude and
// longitude, its no-data value, the vertical datum of its heights, and its values
// read row by row. A bare model name that is not a file here is looked up on PROJ's
// search path, where Debian's proj-data puts egm96_15.gtx.
#include <gdal_priv.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veska::geoid {

/// The nodes of one axis in ascending order of their coordinate: node k (from 0) at
/// first + k * spacing degrees.
struct NodeAxis {
    double first = 0;
    double spacing = 0;  ///< degrees, positive
    long count = 0;
    /// Nodes in 360 degrees when the axis runs round the globe (any node index then
    /// stands for the node that many turns away); 0 when it does not.
    long period = 0;
    /// The raster counts its rows or columns the other way (north to south).
    bool descending = false;

    double at(long k) const { return first + static_cast<double>(k) * spacing; }
    /// The raster row or column of node k; k inside 0 .. count - 1, or any k on a
    /// periodic axis.
    long raster_index(long k) const;
};

struct GdalClose {
    void operator()(GDALDataset* d) const { GDALClose(d); }
};

struct GeoidModel {
    std::string path;   ///< the file opened
    std::string name;   ///< its base name, for the datum record
    std::unique_ptr<GDALDataset, GdalClose> data;
    NodeAxis lat, lon;
    std::optional<double> no_data;  ///< the band's no-data value, as GDAL gives it
    std::string vertical;           ///< vertical CRS of the heights: EPSG:N, or "unknown"
    std::string horizontal;         ///< the grid's CRS as GDAL names it: EPSG:N, or its name; empty without one
};

/// The file of a model named `model`: the name itself when it is a file, otherwise,
/// for a bare name, the first folder of PROJ's search path (PROJ_DATA, PROJ_LIB, the
/// user's and the system's data folders) that holds it. Stops the run when it is in
/// neither place.
std::string find_model(const std::string& model);

/// Opens the model file `path`. Stops the run with one line when GDAL cannot read it
/// as a raster, when its grid is rotated or not in latitude and longitude, or when it
/// holds fewer than two nodes along an axis.
GeoidModel open_model(const std::string& path);

/// The values of raster row `row`, columns `column` .. `column` + n - 1 counted round
/// the globe on a periodic longitude axis, into `out` as single precision. Stops the
/// run when GDAL cannot read them.
void read_row(const GeoidModel& m, long row, long column, long n, float* out);

/// Whether a model value is a hole: the model's no-data value, not a number, or a
/// value that veska's grid reader takes for its own no-data mark (9999 up to 10000).
bool is_hole(const GeoidModel& m, float v);

/// The vertical CRS of a model from what GDAL says of it (the target_crs_epsg_code
/// metadata of PROJ's GeoTIFF grids, a vertical part of its CRS) or else from the
/// names of the EGM96 and EGM2008 grids PROJ ships: EPSG:5773, EPSG:3855; "unknown"
/// when none of these tells.
std::string vertical_crs(const std::string& metadata_code, const std::string& crs_vertical, const std::string& name);

}  // namespace veska::geoid
