#pragma once
// Command-line options of the flight simulator: the flight, the scanner, the
// surface below it and the files to write, with their defaults and presets.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "command_line.hpp"

namespace veska::sim {

enum class Timing { sync, free_running };
enum class SurfaceKind { sea, ice, hills };
enum class PointOutput { text, binary };
enum class TrajectoryFormat { text, sbet };

struct SimOptions {
    // Files.
    std::string out = ".";       ///< folder that receives every file
    std::string name = "flight"; ///< base name of the files
    bool truth = true;           ///< write the truth file of every shot

    // Flight.
    std::uint64_t seed = 1;
    double duration = 10;        ///< seconds of scanning (used when scans is 0)
    std::int64_t scans = 0;      ///< number of scans; 0: duration times scan rate
    int meas = 100;              ///< measurements per scan
    double scan_rate = 20;       ///< scans per second
    double fov = 60;             ///< full field of view, degrees
    double sweep = 0.8;          ///< part of a scan period in which the shots are fired
    double height = 400;         ///< flight height above the surface at the start, metres
    double speed = 70;           ///< ground speed, m/s
    double heading = 0;          ///< track and mean heading, degrees from north
    double lat = 60, lon = 10;   ///< start position, degrees
    double start = 10.5;         ///< time of the first scan, hours
    double pitch = 0, roll = 0;  ///< mean pitch and roll, degrees
    double pitch_amp = 0.5, pitch_period = 7;      ///< degrees, seconds
    double roll_amp = 1.5, roll_period = 5;
    double heading_amp = 0.5, heading_period = 13;
    double traj_rate = 10;       ///< trajectory records per second
    bool attitude = true;        ///< trajectory records carry pitch, roll and heading
    /// sbet: the trajectory also as SBET records (BASE.sbet), the control input naming the text.
    TrajectoryFormat trajectory_format = TrajectoryFormat::text;
    double gap_at = -1;          ///< trajectory gap: seconds after the first scan; negative: none
    double gap_length = 3;       ///< seconds without trajectory records

    // Installation.
    double lever[3] = {0.4, 0.1, 1.2};       ///< scanner offset, body x, y, z, metres
    double misalign[3] = {0.05, -0.1, 0.2};  ///< true dpitch, droll, dhead, degrees
    /// dpitch, droll, dhead written to the control input; the true ones when not given.
    std::optional<std::array<double, 3>> control_misalign;

    // Scanner.
    Timing timing = Timing::sync;
    double timer_unit = 0;       ///< seconds per count; 0 picks one that suits the timing
    double range_unit = 0.01;    ///< metres per count
    double angle_unit = 0.01;    ///< gon per count
    bool reversed = false;       ///< scan angles counted the other way (iout_type 3)
    double no_return = 0.002;    ///< share of shots without a return
    int counter_start = 65000;   ///< scanner counter of the first scan (0..65335)
    double dtsec = 0;            ///< seconds from the scanner's time to the trajectory's

    // Surface.
    SurfaceKind surface = SurfaceKind::sea;
    std::optional<double> surface_height;  ///< height above the geoid of the sea, the ice or the
                                           ///< hill base; by default 0.35, 1500 or 150 by kind
    double slope = 2;              ///< ice: percent
    double slope_dir = 30;         ///< ice: direction of the ascent, degrees from north
    double hill_amp = 40;          ///< hills: metres
    double hill_wavelength = 900;  ///< hills: metres
    /// Latitude and longitude that the surface's shape and the geoid are fixed to; the
    /// start of the line when not given.
    std::optional<std::array<double, 2>> terrain_origin;
    bool geoid = true;             ///< write a geoid grid; heights are then above the geoid
    double geoid_spacing = 0.02;   ///< degrees
    /// A geoid grid file (veska-geoid's) whose heights the world has, cut for the line;
    /// empty: a made-up undulation at geoid_spacing.
    std::string geoid_model;

    // Processing choices written to the control input.
    int navg = 1;
    PointOutput output = PointOutput::text;
    bool lrcal = false;
    int icalib = 1;

    /// Write the four lines of a calibration pattern centred on lat, lon instead of one line.
    bool pattern = false;
};

/// The options given on the command line, in their order, before any is applied: the
/// preset applies first, whatever its place.
struct GivenOptions {
    std::string preset;
    std::vector<std::pair<std::size_t, std::string>> values;  ///< the option's row, its value
};

/// The simulator's options for the command line; reading it fills `given`.
tools::OptionTable option_table(GivenOptions& given);

/// Sets `opt` from the defaults or the preset, then from each value given, checked
/// against its option's range, and the options against one another. Returns what was
/// wrong (the option, the value and the range), or an empty string.
std::string apply_options(const GivenOptions& given, SimOptions& opt);

/// Height of the surface above the geoid: the given one or the kind's default.
double base_height(const SimOptions& opt);

/// The --help text, with every option and its default.
std::string help_text();

}  // namespace veska::sim
