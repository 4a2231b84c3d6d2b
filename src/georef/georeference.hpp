#pragma once
// Georeferencing of one measurement: full mode (lever arm and beam turned by
// heading, pitch and roll, optionally calibrated) or simplified mode, then the
// geoid reduction.
#include <cstdint>

#include "common/measurement.hpp"
#include "common/out_file.hpp"
#include "common/riegl_calibration.hpp"
#include "common/run_control.hpp"
#include "reference/geoid_grid.hpp"
#include "reference/trajectory.hpp"

namespace veska {

struct GroundPoint {
    double alpha = 0;  ///< signed scan angle, radians
    double theta = 0;  ///< deflection angle, radians, 0 at nadir
    double lat = 0;    ///< degrees (simplified mode: the time moved along track, hours)
    double lon = 0;    ///< degrees (simplified mode: the across-track term)
    double h = 0;      ///< metres, reduced by the geoid height when a grid is present
};

/// What georeferencing needs besides the measurement: the run's switches, the
/// calibration set, the geoid grid (null when absent) and the calibration test file.
struct GeorefSetup {
    const RunControl* rc = nullptr;
    const RieglCalibration* cal = nullptr;
    const GeoidGrid* geoid = nullptr;
    OutFile* test_out = nullptr;
};

/// Ground point of measurement i (1-based) of the scan with number scan_no, handled
/// as scan iscan, with the aircraft state at its time.
GroundPoint georeference(const GeorefSetup& g, const Measurement& m, std::int32_t i, std::int32_t scan_no,
                         std::int32_t iscan, const AircraftState& ac);

}  // namespace veska
