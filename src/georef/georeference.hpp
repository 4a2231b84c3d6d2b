#pragma once
// Georeferencing of one measurement: full mode (lever arm and beam turned by
// heading, pitch and roll, optionally calibrated) or simplified mode, then the
// geoid reduction.
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/measurement.hpp"
#include "common/out_file.hpp"
#include "common/riegl_calibration.hpp"
#include "common/run_control.hpp"
#include "georef/calibration_table.hpp"
#include "reference/geoid_grid.hpp"
#include "reference/trajectory.hpp"

namespace veska {

/// Gon to radians: pi/200 to twelve decimals as the stored double holds it,
/// 0.015707963268000003, one step above the double nearest to 0.015707963268. With it
/// a measurement at exactly 100 gon has a deflection of +2.2e-16 rad, on the left side.
constexpr double gon_to_rad = 0x1.015bf92176090p-6;

/// Metres per degree of the georeferencing: sixty nautical miles of 1852 m, one to a
/// minute of arc. Northward steps use its reciprocal as the stored double holds it.
constexpr double nautical_metres_per_degree = 111120;
constexpr double deg_per_metre = 8.999280057595392e-06;
static_assert(deg_per_metre == 1 / nautical_metres_per_degree);

struct GroundPoint {
    double alpha = 0;  ///< signed scan angle, radians
    double theta = 0;  ///< deflection angle, radians, 0 at nadir
    double lat = 0;    ///< degrees (simplified mode: the time moved along track, hours)
    double lon = 0;    ///< degrees (simplified mode: the across-track term)
    double h = 0;      ///< metres, reduced by the geoid height when a grid is present
    double glat = 0, glon = 0;  ///< where the geoid height is taken, degrees
};

/// The right angle between the scanner's zero and nadir, radians, to ten decimals.
constexpr double half_pi = 1.5707963268;

/// The signed scan angle alpha of scan angle `angle` (gon) with the run's angle sign,
/// and the deflection theta from nadir, radians.
inline void signed_angles(double angle, std::int32_t isign, double& alpha, double& theta)
{
    alpha = (angle * isign) * gon_to_rad;
    theta = alpha - half_pi;
}

/// A measurement's angles: the signed scan angle, the deflection from nadir and the
/// deflection's sine and cosine.
struct ScanAngles {
    double alpha = 0, theta = 0;  ///< radians
    double sin_theta = 0, cos_theta = 0;
};

/// The angles of every angle count of a facet. Within a run (one angle unit, one angle
/// sign) they depend on the count alone, so each count's are formed once, by the same
/// steps as for a single measurement, and the georeferencing takes them from here.
class DeflectionTable {
public:
    /// Counts from 0 to counts - 1 are tabled (none when counts is above the limit).
    explicit DeflectionTable(std::int32_t counts);
    bool holds(std::int32_t key) const { return key >= 0 && key < counts_; }
    /// The angles of count `key`, whose scan angle is `angle` gon, with angle sign isign.
    const ScanAngles& angles(std::int32_t key, double angle, std::int32_t isign)
    {
        Slot& s = slots_[static_cast<std::size_t>(key)];
        if (!s.known) {
            signed_angles(angle, isign, s.angles.alpha, s.angles.theta);
            s.angles.sin_theta = std::sin(s.angles.theta);
            s.angles.cos_theta = std::cos(s.angles.theta);
            s.known = true;
        }
        return s.angles;
    }
    static constexpr std::int32_t limit = 1 << 18;

private:
    struct Slot {
        ScanAngles angles;
        bool known = false;
    };
    std::vector<Slot> slots_;
    std::int32_t counts_ = 0;  ///< counts tabled
};

/// What georeferencing needs besides the measurement: the run's switches, the
/// calibration set, the geoid grid (null when absent) and the calibration test file.
struct GeorefSetup {
    const RunControl* rc = nullptr;
    const RieglCalibration* cal = nullptr;
    const GeoidGrid* geoid = nullptr;
    OutFile* test_out = nullptr;  ///< calibration test file; no test lines when null
    DeflectionTable* deflection = nullptr;  ///< optional; keyed by Measurement::angle_key
    CalibrationTable* calibration = nullptr;  ///< optional; keyed by Measurement::angle_key
};

/// The ground point of georeference before its geoid reduction (glat and glon say
/// where the geoid height is to be taken).
GroundPoint place_point(const GeorefSetup& g, const Measurement& m, std::int32_t i, std::int32_t scan_no,
                        std::int32_t iscan, const AircraftState& ac);

/// Height h (metres) less the geoid height of the grid at glat, glon (degrees).
double reduce_to_geoid(const GeoidGrid& grid, double glat, double glon, double h);

/// The same, the grid cell of the previous point kept in `cell`.
double reduce_to_geoid(const GeoidGrid& grid, double glat, double glon, double h, GeoidCell& cell);

/// Ground point of measurement i (1-based) of the scan with number scan_no, handled
/// as scan iscan, with the aircraft state at its time. In full mode with the
/// calibration on, measurements 1, 11, 21 ... of scans 1, 11, 21 ... write a line to
/// the calibration test file. The geoid height is subtracted when a grid is given.
GroundPoint georeference(const GeorefSetup& g, const Measurement& m, std::int32_t i, std::int32_t scan_no,
                         std::int32_t iscan, const AircraftState& ac);

}  // namespace veska
