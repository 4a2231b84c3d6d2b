#pragma once
// The simulated world: the surface below the aircraft, the geoid grid, the
// aircraft's motion, and the trajectory records that describe the motion as the
// processing will read them back.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "sim_options.hpp"

namespace veska {
class OutFile;
}

namespace veska::sim {

// The local-level approximation of the system: metres per degree of latitude, and
// of longitude times the cosine of the aircraft latitude; degrees to radians.
constexpr double metres_per_degree = 111120;
constexpr double degrees_per_metre = 8.999280057595392e-06;  // 1 / 111120
constexpr double deg_to_rad = 0.01745329252;

/// Deterministic random numbers without state: two uniform values in [0, 1) for one
/// shot that depend only on the seed and the shot's number, so that the same seed
/// gives the same flight however the work is shared out.
struct ShotDraws {
    double first, second;
};
inline ShotDraws shot_draws(std::uint64_t seed, std::uint64_t shot)
{
    std::uint64_t z = (seed + 1) * 0x9E3779B97F4A7C15ULL + shot * 0xD1B54A32D192ED03ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z = z ^ (z >> 31);
    return {static_cast<double>(z >> 32) * 0x1.0p-32, static_cast<double>(z & 0xFFFFFFFFULL) * 0x1.0p-32};
}

/// Flat local metres about the start position, for describing the surface.
struct LocalFrame {
    double lat0 = 0, lon0 = 0, coslat0 = 1;
    double north(double lat) const { return (lat - lat0) * metres_per_degree; }
    double east(double lon) const { return (lon - lon0) * metres_per_degree * coslat0; }
};

/// The surface that the beams hit, as heights above the geoid.
class Surface {
public:
    Surface(const SimOptions& opt, const LocalFrame& frame);
    /// Height above the geoid at a position, metres.
    double height(double lat, double lon) const { return kind_ == SurfaceKind::sea ? base_ : shaped(lat, lon); }
    /// True when the slope is the same everywhere.
    bool planar() const { return kind_ != SurfaceKind::hills; }
    /// Slope: metres of height per metre northward and per metre eastward.
    void gradient(double lat, double lon, double& per_north, double& per_east) const
    {
        if (kind_ == SurfaceKind::sea)
            per_north = per_east = 0;
        else
            shaped_gradient(lat, lon, per_north, per_east);
    }
    /// Height and slope together, as height() and gradient() give them.
    void shape(double lat, double lon, double& height, double& per_north, double& per_east) const;

private:
    double shaped(double lat, double lon) const;
    void shaped_gradient(double lat, double lon, double& per_north, double& per_east) const;

    SurfaceKind kind_;
    LocalFrame frame_;
    double base_, slope_n_ = 0, slope_e_ = 0;
    double amp_ = 0, k1_ = 0, k2_ = 0, k3_ = 0;
};

/// A cell of the geoid grid with its corner heights, kept by a caller that asks for
/// heights along a path: one position after the other mostly falls into the same cell.
struct GeoidCell {
    double row = std::numeric_limits<double>::quiet_NaN();  ///< first row of the cell, from 1; NaN: none yet
    double col = std::numeric_limits<double>::quiet_NaN();  ///< first column of the cell, from 1
    double g1 = 0, g2 = 0, g3 = 0, g4 = 0;  ///< at (row, col), (row + 1, col), (row, col + 1), (row + 1, col + 1)
};

/// The nodes of a geoid grid: its corners as its header gives them and its size.
struct GeoidLayout {
    double lat1 = 0, lat2 = 0, lon1 = 0, lon2 = 0;
    int nlat = 0, nlon = 0;
};

/// The grid of the given spacing that covers the box. Stops the run when it would hold
/// more heights than the processing takes, or when its header would not give its size.
GeoidLayout geoid_layout(double spacing, double lat_lo, double lat_hi, double lon_lo, double lon_hi);

/// The geoid as the grid file gives it: heights rounded to millimetres in the text,
/// held in single precision, interpolated bilinearly between the nodes.
class GeoidModel {
public:
    /// No grid: every geoid height is 0.
    GeoidModel() = default;
    /// A grid with the given spacing that covers the box, with the heights of a smooth
    /// undulation about the frame's origin. Stops the run when it would be too large.
    GeoidModel(const LocalFrame& frame, double spacing, double lat_lo, double lat_hi, double lon_lo, double lon_hi);
    /// The geoid grid file `file`, read as the processing reads it (a grid veska-geoid
    /// wrote from a real geoid model, its datum record after the six header values),
    /// cut to the nodes that cover the box, its longitudes turned by a whole turn when
    /// the box counts them the other way. Stops the run when the file cannot be read
    /// so or does not cover the box.
    GeoidModel(const std::string& file, double lat_lo, double lat_hi, double lon_lo, double lon_hi);

    bool present() const { return nlat_ > 0; }
    /// Geoid height at a position: 0 without a grid.
    double height(double lat, double lon) const;
    /// The same, with the last cell inside the grid kept in `cell`.
    double height(double lat, double lon, GeoidCell& cell) const;
    /// Writes the grid file: header (with the datum record of a grid read from a file),
    /// then the rows from north to south.
    void write(OutFile& out) const;

private:
    double node(int r, int c) const { return g_[static_cast<std::size_t>(r - 1) * nlon_ + (c - 1)]; }
    /// Height at fractions fx and fy of a cell from its first corner g1 towards g2 and g3.
    static double blend(double g1, double g2, double g3, double g4, double fx, double fy)
    {
        // At a node (within a ten-thousandth of a cell) the node's own height holds.
        const double node_tolerance = static_cast<double>(0.0001f);
        if (fx <= node_tolerance && fy <= node_tolerance) return g1;
        return g1 * (1 - fx) * (1 - fy) + g2 * fx * (1 - fy) + g3 * (1 - fx) * fy + g4 * fx * fy;
    }

    double lat1_ = 0, lat2_ = 0, lon1_ = 0, lon2_ = 0, dlat_ = 0, dlon_ = 0;
    double per_dlat_ = 0, per_dlon_ = 0;
    int nlat_ = 0, nlon_ = 0;
    std::vector<float> g_;             ///< G(r, c) at (r - 1) * nlon + (c - 1)
    std::vector<std::string> text_;    ///< the same values as written
    std::string record_;               ///< what follows the header values on the first line
};

/// The geoid of a line over the box: cut from the grid file of --geoid-model, or else
/// the made-up undulation of --geoid-spacing fixed to the ground frame.
GeoidModel line_geoid(const SimOptions& opt, const LocalFrame& ground, double lat_lo, double lat_hi, double lon_lo,
                      double lon_hi);

/// Stops the run, before anything is written, when the line's geoid over the box
/// cannot be made: a grid too large, a --geoid-model that does not cover it.
void check_line_geoid(const SimOptions& opt, double lat_lo, double lat_hi, double lon_lo, double lon_hi);

/// Greatest integer not greater than x (x well inside the int range).
inline int floor_int(double x)
{
    const int t = static_cast<int>(x);  // toward zero
    return t > x ? t - 1 : t;
}

/// Keeps cell index k of a grid of n nodes (and its fraction f) inside 1 .. n - 1:
/// before the first node the fraction is 0, at or past the last it is 1.
inline void hold_at_edge(int& k, double& f, int n)
{
    if (k < 1) {
        k = 1;
        f = 0;
    } else if (k >= n) {
        k = n - 1;
        f = 1;
    }
}

inline double GeoidModel::height(double lat, double lon) const
{
    if (!present()) return 0;
    // Fractional row and column, counted from 1 (a product with the reciprocal spacing:
    // within a rounding step of the quotient, a change of height far below a nanometre).
    const double x = (lat - lat1_) * per_dlat_ + 1;
    const double y = (lon - lon1_) * per_dlon_ + 1;
    int i = floor_int(x), j = floor_int(y);
    double fx = x - i, fy = y - j;
    // Beyond an edge the edge row or column holds.
    hold_at_edge(i, fx, nlat_);
    hold_at_edge(j, fy, nlon_);
    return blend(node(i, j), node(i + 1, j), node(i, j + 1), node(i + 1, j + 1), fx, fy);
}

inline double GeoidModel::height(double lat, double lon, GeoidCell& cell) const
{
    if (!present()) return 0;
    const double x = (lat - lat1_) * per_dlat_ + 1;
    const double y = (lon - lon1_) * per_dlon_ + 1;
    if (!(x >= cell.row && x < cell.row + 1 && y >= cell.col && y < cell.col + 1)) {
        const int i = floor_int(x), j = floor_int(y);
        if (i < 1 || i >= nlat_ || j < 1 || j >= nlon_) return height(lat, lon);  // at an edge
        cell = {static_cast<double>(i), static_cast<double>(j), node(i, j), node(i + 1, j), node(i, j + 1), node(i + 1, j + 1)};
    }
    return blend(cell.g1, cell.g2, cell.g3, cell.g4, x - cell.row, y - cell.col);
}

/// Position and attitude of the aircraft (degrees, metres).
struct Pose {
    double lat = 0, lon = 0, h = 0;
    double pitch = 0, roll = 0, heading = 0;
};

/// The aircraft's true motion: a straight line at constant height and speed, with
/// pitch, roll and heading oscillating about their means.
class Motion {
public:
    Motion(const SimOptions& opt, const LocalFrame& frame, double flight_h);
    /// True pose at tau seconds after the first scan.
    Pose at(double tau) const;

private:
    const SimOptions& opt_;
    LocalFrame frame_;
    double flight_h_;
    double cos_track_, sin_track_;
};

/// One trajectory record as written and as the processing reads it back.
struct TrajRecord {
    double t = 0;  ///< hours
    double lat = 0, lon = 0, h = 0;
    double pitch = 0, roll = 0, heading = 0;  ///< degrees; 0 in records without attitude
};

/// The trajectory records as written and read back.
struct TrajectoryTable {
    std::vector<TrajRecord> records;

    /// Writes the trajectory file, with or without the attitude values.
    void write(OutFile& out, bool attitude) const;
};

/// Poses of several shots, one array per value.
struct PoseColumns {
    double* lat;
    double* lon;
    double* h;
    double* pitch;
    double* roll;
    double* heading;

    /// The same columns from index j on.
    PoseColumns from(std::size_t j) const { return {lat + j, lon + j, h + j, pitch + j, roll + j, heading + j}; }
};

/// The aircraft pose at measurement times: linear interpolation between the two
/// records that bracket a time, found by a search that only moves forward, with the
/// misalignments added to the attitude.
class TrajectoryCursor {
public:
    /// A cursor for times from `first_thr` (hours) on, placed where a search that
    /// started at the first record would stand for that time.
    TrajectoryCursor(const TrajectoryTable& table, double first_thr);
    /// Poses at the times thr[0..n) (hours, in order, none earlier than a time asked
    /// before) into out. Returns how many it set: it stops at the first time whose
    /// bracketing interval is longer than one second or missing, a trajectory gap.
    std::size_t poses_at(const double* thr, std::size_t n, const double (&misalign)[3], const PoseColumns& out);

private:
    const std::vector<TrajRecord>& records_;
    std::size_t igps_ = 0;
    std::size_t interval_ = 0;  ///< interval whose reciprocal length is held
    double per_dt_ = 0;         ///< 1 / length of that interval, hours
};

}  // namespace veska::sim
