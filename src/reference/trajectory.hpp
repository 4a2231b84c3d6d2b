#pragma once
// The aircraft trajectory: read once inside the widened time window, ground speeds
// and statistics, and linear interpolation of position and attitude at a
// measurement time with the gap rule and the position window.
#include <cstdint>
#include <vector>

#include "common/free_reader.hpp"
#include "common/out_file.hpp"
#include "common/run_control.hpp"
#include "common/run_extremes.hpp"

namespace veska {

/// Capacity of the trajectory table, more than 13 hours of records at 10 a second;
/// storing the nmax-th point stops the run.
constexpr std::int32_t nmax = 488000;

/// Metres per degree of the ground speeds: a degree of a great circle on a sphere of
/// 6371 km radius (111194.9 m), cut to whole metres.
constexpr double sphere_metres_per_degree = 111194;

/// Starting value of the smallest record spacing (seconds) and of the smallest and,
/// negated, the largest speed (km/h) of the statistics report, in single precision
/// as the speeds are; a trajectory of fewer than two records reports them as they are.
constexpr float spacing_start = 9999.9f;

struct GpsPoint {
    double t = 0;        ///< hours
    double lat = 0;      ///< degrees
    double lon = 0;      ///< degrees
    double h = 0;        ///< metres
    double pitch = 0;    ///< degrees (0 without attitude)
    double roll = 0;
    double heading = 0;
    float speed = 0;     ///< km/h, single precision
};

/// Aircraft position and attitude at one measurement time.
struct AircraftState {
    double lat = 0, lon = 0, h = 0;
    double pitch = 0, roll = 0, heading = 0;  ///< degrees, misalignments added
    double speed = 0;                         ///< km/h; interpolated for the simplified mode only
};

/// The attitude misalignments of the scanner against the aircraft body (control line
/// 12), degrees, added to the interpolated attitude.
struct Misalignment {
    double dpitch = 0, droll = 0, dhead = 0;
};

/// The misalignments of a control block.
inline Misalignment misalignment_of(const RunControl& rc) { return {rc.dpitch, rc.droll, rc.dhead}; }

/// Outcome of a trajectory lookup.
enum class Lookup { state, gap, outside };

struct Trajectory {
    std::vector<GpsPoint> points;  ///< point k (1-based) at index k - 1
    std::int32_t ngps = 0;
    std::int32_t igps = 0;         ///< first point of the interval last used; 0 before any
    bool gap_reported = true;
    /// The interval last found usable, as the igps that selects it (-1 for none), and
    /// its end headings with the +-180 degree seam taken out.
    std::int32_t usable = -1;
    double heading_a = 0, heading_b = 0;
    /// Aircraft height extremes over the measurements that pass the position window.
    double elev_min = no_min_yet, elev_max = no_max_yet;
};

/// Reads the trajectory file, stores the points from t1 - 1 s to t2 + 1 s, derives the
/// speeds and prints the statistics report. Stops the run when the table is full.
void readgps(FreeReader& in, const RunControl& rc, Trajectory& traj, OutFile& listing);

/// Sets the flight elevation extremes to their starting values.
void reset_extremes(Trajectory& traj);

/// The listing line a trajectory gap calls for: whether it is due (only the first
/// lookup of a gap reports it), and the interval start and measurement time it names.
struct GapNote {
    bool due = false;
    double ta = 0, thr = 0;
};

/// gps_interp without the listing: the line of a gap is left in `note` for
/// report_gap, so that the caller can print it after the work that precedes it. The
/// position window and the mode come from `rc`, the misalignments from `mis`.
Lookup locate_state(Trajectory& traj, double thr, const RunControl& rc, const Misalignment& mis, AircraftState& state,
                    GapNote& note);

/// locate_state with the misalignments of the control block.
inline Lookup locate_state(Trajectory& traj, double thr, const RunControl& rc, AircraftState& state, GapNote& note)
{
    return locate_state(traj, thr, rc, misalignment_of(rc), state, note);
}

/// Prints the gap line of `note` when it is due.
void report_gap(const GapNote& note, OutFile& listing);

/// Interpolates the aircraft state at time thr (hours). Returns gap (the scan is
/// abandoned, the first time with a line in the listing), outside (the measurement is
/// dropped) or state, filling `state`.
Lookup gps_interp(Trajectory& traj, double thr, const RunControl& rc, AircraftState& state, OutFile& listing);

}  // namespace veska
