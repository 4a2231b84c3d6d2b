#pragma once
// The coordinate system of a LAS file and the transformation of the points' WGS 84
// latitudes and longitudes into it, through PROJ. The file's CRS is recorded as OGC
// WKT, compound with the vertical system of the heights.
//
// The points go through a fast path that keeps PROJ's own result to 0.05 mm: PROJ
// places the corners of small squares of latitude and longitude (1/4096 degree, about
// 27 m), each point is interpolated bilinearly in its square, and a square is used
// only when the interpolation, checked against PROJ at its centre and edge midpoints,
// is bound within that; the points of any other square are transformed by PROJ one by
// one.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veska::las {

/// The vertical system of the heights.
struct VerticalDatum {
    std::optional<int> epsg;  ///< a vertical CRS; nothing: heights above the WGS 84 ellipsoid
};

/// A CRS the points are written in: its code, name and WKT, and how the file stores it.
struct TargetCrs {
    int epsg = 0;
    std::string name;        ///< e.g. "WGS 84 / UTM zone 32N"
    bool geographic = false;  ///< X and Y in degrees (longitude, latitude), else projected
    std::string wkt;          ///< OGC WKT 1, compound with the vertical CRS
    double xy_scale = 0.001;  ///< 1 mm in a projected CRS's unit, 1e-7 degree in a geographic one
    double offset_step = 1000.0;  ///< offsets in whole kilometres (whole degrees when geographic)
};

/// Opens EPSG:`epsg` and the vertical system with PROJ; stops the run when PROJ does
/// not know either, when the CRS is neither projected nor geographic, or when the
/// vertical code is not a vertical CRS.
TargetCrs open_target_crs(int epsg, const VerticalDatum& vertical);

/// Transforms WGS 84 latitudes and longitudes into a target CRS, the fast path as
/// described above. Not copyable: it holds PROJ's context.
class PointProjector {
public:
    explicit PointProjector(const TargetCrs& crs);
    ~PointProjector();
    PointProjector(const PointProjector&) = delete;
    PointProjector& operator=(const PointProjector&) = delete;

    /// X and Y (easting and northing, or longitude and latitude) of `n` points given
    /// in degrees. Returns the index of the first point PROJ cannot transform, or n.
    std::size_t project(const double* lat, const double* lon, double* x, double* y, std::size_t n);

    /// PROJ's own result for one point, for the fast path's checks and its tests.
    bool exact(double lat, double lon, double& x, double& y);

    /// The largest interpolation error bound allowed (CRS units) and the squares made.
    double tolerance() const { return tolerance_; }
    std::size_t squares_interpolated() const { return interpolated_; }
    std::size_t squares_exact() const { return exact_squares_; }

private:
    struct Square;
    Square& square(std::int64_t i, std::int64_t j);
    void make_square(Square& s, std::int64_t i, std::int64_t j);

    struct Proj;
    std::unique_ptr<Proj> proj_;
    std::vector<Square> cache_;
    double tolerance_;
    std::size_t interpolated_ = 0, exact_squares_ = 0;
};

/// The vertical datum recorded in a geoid grid file that veska-geoid wrote: the
/// "vertical=EPSG:N" of the datum record after the six header values on its first line.
/// Nothing when the file has no such record or the datum is unknown.
std::optional<int> recorded_vertical_datum(const std::string& geoid_file);

}  // namespace veska::las
