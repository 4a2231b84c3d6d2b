#pragma once
// One simulated flight line: the scanner's clock and counters, the beams cast from
// the aircraft to the surface, and the files a processing run needs.
#include <cstdint>
#include <string>

#include "sim_options.hpp"

namespace veska::sim {

/// What a simulation wrote.
struct FlightSummary {
    std::int64_t scans = 0;
    std::int64_t shots = 0;
    std::int64_t points = 0;      ///< shots the processing turns into points (before averaging)
    std::int64_t no_return = 0;   ///< shots recorded with a range below 1.5 m
    std::int64_t in_gap = 0;      ///< shots lost to the trajectory gap
    std::int64_t traj_records = 0;
    double timer_unit = 0;        ///< seconds per timer count as written
    std::string control;          ///< name of the control input in the output folder
};

/// Number of scans of the line: --scans, or the duration times the scan rate.
std::int64_t scan_count(const SimOptions& opt);

/// Seconds from the first shot of the line to its last.
double scanning_span(const SimOptions& opt);

/// Simulates the flight and writes its files into opt.out. Stops the run (RunStop)
/// with a message on options it cannot honour.
FlightSummary simulate(const SimOptions& opt);

}  // namespace veska::sim
