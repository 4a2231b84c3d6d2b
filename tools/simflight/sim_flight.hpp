#pragma once
// One simulated flight line: the scanner's clock and counters, the beams cast from
// the aircraft to the surface, and the files a processing run needs.
#include <cstdint>
#include <string>
#include <vector>

#include "sim_options.hpp"
#include "tool_output.hpp"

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

/// The most a line may hold: a day of scanning, a thousand million measurements (a
/// scanner file of 10 GB) and, with a truth file, a hundred million shots (some 7 GB of
/// truth lines).
constexpr double max_scanning_seconds = 86400;
constexpr std::int64_t max_measurements = 1000000000;
constexpr std::int64_t max_truth_shots = 100000000;

/// The files of one line, written under temporary names; all the lines' files are put
/// in place together once every one of them is written.
struct LineFiles {
    tools::ToolOutput scanner, truth, trajectory, sbet, geoid, control;

    /// The files in the order they are put in place, the control input last.
    std::vector<tools::ToolOutput*> outputs();
};

/// Number of scans of the line: --scans, or the duration times the scan rate.
std::int64_t scan_count(const SimOptions& opt);

/// Seconds from the first shot of the line to its last.
double scanning_span(const SimOptions& opt);

/// The files the line writes into opt.out, in the order of LineFiles.
std::vector<std::string> line_file_names(const SimOptions& opt);

/// Stops the run (RunStop) naming what does not fit when the line cannot be simulated
/// as asked: its sizes beyond the limits above or the processing's (trajectory records,
/// geoid heights), its clock beyond the scanner's counts, the line off the map. Neither
/// allocates nor writes anything, so that every line of a run can be checked first.
void check_line(const SimOptions& opt);

/// Simulates the flight and writes its files into `files` under temporary names, to be
/// committed by the caller. Stops the run (RunStop) with a message on options it cannot
/// honour and on a failed write.
FlightSummary simulate(const SimOptions& opt, LineFiles& files);

}  // namespace veska::sim
