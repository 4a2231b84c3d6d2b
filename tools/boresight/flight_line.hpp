#pragma once
// A flight line as the calibration sees it: opened and streamed through the flight-line
// library as a run does; the measurements that reach the ground; and the ground point
// of a kept measurement under trial misalignments.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "line/flight_line.hpp"

namespace veska::boresight {

/// Misalignments dpitch, droll, dhead (control line 12), degrees.
using Angles = std::array<double, 3>;

/// A measurement that reached the ground, kept so that it can be placed again with
/// other misalignments: what the georeferencing needs, the trajectory interval its
/// lookup found and its across-scan height correction.
struct Shot {
    double thr = 0;    ///< hours
    double range = 0;  ///< metres
    double angle = 0;  ///< gon
    double pcorr = 0;  ///< across-scan height correction, metres
    std::int32_t angle_key = -1;
    std::int32_t i = 0;        ///< index in its scan, from 1
    std::int32_t scan_no = 0;
    std::int32_t igps = 0;     ///< the trajectory point that closed the interval of its lookup
};

/// Where a measurement meets the ground: degrees, and metres above the geoid when the
/// line has a geoid grid.
struct Ground {
    double lat = 0, lon = 0, h = 0;
};

/// Latitude and longitude range of a line's ground points, degrees.
struct Extent {
    double lat_min = std::numeric_limits<double>::infinity(), lat_max = -std::numeric_limits<double>::infinity();
    double lon_min = std::numeric_limits<double>::infinity(), lon_max = -std::numeric_limits<double>::infinity();
    void add(double lat, double lon)
    {
        if (lat < lat_min) lat_min = lat;
        if (lat > lat_max) lat_max = lat;
        if (lon < lon_min) lon_min = lon;
        if (lon > lon_max) lon_max = lon;
    }
    bool empty() const { return !(lat_min <= lat_max); }
};

/// One flight line: the line as the library opens and streams it, and what the
/// calibration keeps of it.
struct CalibrationLine {
    std::string control;           ///< the control input's name as given
    std::unique_ptr<veska::FlightLine> run = std::make_unique<veska::FlightLine>();
    Angles given{};                ///< the misalignments of the control input
    Angles trial{};                ///< those the kept shots are placed with
    Extent extent;                 ///< of every ground point, with the given misalignments
    std::int64_t placed = 0;       ///< measurements that reached the ground
    std::int64_t records = 0;      ///< complete scan records read by the last pass over the scanner file
    std::size_t cut_record_bytes = 0;  ///< bytes of a scan record cut by the end of the file, as a run warns
    std::vector<Shot> shots;       ///< those kept for the calibration
    std::vector<Shot> spare;       ///< room for the kept shots in another order
};

/// Opens the line from its control input as a run does, with relative input names
/// taken from the control input's folder, and reads its geoid grid and trajectory.
/// Stops (RunStop) with the run's message where a run would stop, and on a line in
/// the simplified mode.
void load_line(CalibrationLine& line);

/// Goes through the scanner file as a run does, with the control input's
/// misalignments, and hands every measurement that reaches the ground to `visit`,
/// with its ground point height-corrected as a run corrects it. The records read and
/// a cut last record are noted in the line.
void scan_line(CalibrationLine& line, const std::function<void(const Shot&, const Ground&)>& visit);

/// Sets the misalignments with which the line's shots are placed.
inline void set_angles(CalibrationLine& line, const Angles& a) { line.trial = a; }

/// The ground point of a kept shot with the line's trial misalignments, as a run
/// would place it with them.
Ground place_shot(CalibrationLine& line, const Shot& s);

}  // namespace veska::boresight
