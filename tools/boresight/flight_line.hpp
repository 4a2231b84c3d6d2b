#pragma once
// A flight line as the processing sees it: its control input, trajectory, geoid grid
// and scanner file, read through the library; the measurements that reach the ground;
// and the ground point of a kept measurement under trial misalignments.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/out_file.hpp"
#include "common/run_control.hpp"
#include "georef/georeference.hpp"
#include "reference/geoid_grid.hpp"
#include "reference/trajectory.hpp"
#include "scanner/scanner_header.hpp"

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

/// One flight line. Its georeferencing set-up points into the line itself: a line is
/// never moved once loaded.
struct FlightLine {
    std::string control;           ///< the control input's name as given
    RunControl rc;                 ///< as read; its misalignments are the trial ones while shots are placed
    Angles given{};                ///< the misalignments of the control input
    GeoidGrid geoid;
    bool has_geoid = false;
    Trajectory traj;
    ScannerHeader hdr;
    std::unique_ptr<DeflectionTable> deflection;
    GeorefSetup setup;
    Extent extent;                 ///< of every ground point, with the given misalignments
    std::int64_t placed = 0;       ///< measurements that reached the ground
    std::int64_t records = 0;      ///< complete scan records read by the last pass over the scanner file
    std::size_t cut_record_bytes = 0;  ///< bytes of a scan record cut by the end of the file, as a run warns
    std::vector<Shot> shots;       ///< those kept for the calibration
    std::vector<Shot> spare;       ///< room for the kept shots in another order
};

/// Reads the control input, the geoid grid and the trajectory as a run does, with
/// relative file names taken from the control input's folder. Stops (RunStop) with
/// the run's message where a run would stop, and on a line in the simplified mode.
void load_line(FlightLine& line, OutFile& quiet);

/// Goes through the scanner file as a run does, with the control input's
/// misalignments, and hands every measurement that reaches the ground to `visit`.
/// Library messages go to `quiet`; the records read and a cut last record are noted
/// in the line.
void scan_line(FlightLine& line, OutFile& quiet, const std::function<void(const Shot&, const Ground&)>& visit);

/// Sets the misalignments with which the line's shots are placed.
inline void set_angles(FlightLine& line, const Angles& a)
{
    line.rc.dpitch = a[0];
    line.rc.droll = a[1];
    line.rc.dhead = a[2];
}

/// The ground point of a kept shot with the line's current misalignments: the
/// trajectory lookup in the interval found when it was kept, the georeferencing, the
/// geoid reduction and the height correction of a run.
Ground place_shot(FlightLine& line, const Shot& s);

}  // namespace veska::boresight
