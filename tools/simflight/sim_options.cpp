/*
 * Turns the simulator's command line into a checked SimOptions and builds its help from the same
 * table. The central piece is option_table_rows, where a row holds an option's name and help with
 * functions that set, show and check its field. option_table wraps the rows in callbacks that only
 * record what was typed in a GivenOptions. apply_options then applies the preset, replays the
 * recorded values in order through the rows' set and check functions, and ends with the rules that
 * span several options. Errors travel back as message strings, and an empty string means there is
 * nothing to report.
 */
#include "sim_options.hpp"

#include <charconv>
#include <cmath>
#include <iterator>
#include <string_view>

#include "sim_flight.hpp"

namespace veska::sim {

namespace {

// Reads the whole of s as one finite number. Nothing may follow the digits, so "12m" fails because
// from_chars stops at the m and r.ptr falls short of the end. An empty string fails too.
bool parse_number(std::string_view s, double& v)
{
    // std::from_chars takes a leading minus but no plus, so a plus is dropped here to let "+5"
    // read as 5.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars also reads "inf" and "nan", which isfinite turns away. The error code is tested
    // first, so v is not read when nothing was stored in it, which matters to callers that pass an
    // uninitialised double.
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(v);
}

// The whole-number counterpart of parse_number: "1.5" and "1e3" fail because reading stops at the
// point or the e. A number too large for Int fails through r.ec instead of wrapping, and a minus
// sign fails for an unsigned Int such as the seed's.
template <class Int>
bool parse_int(std::string_view s, Int& v)
{
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool parse_switch(std::string_view s, bool& v)
{
    // The comma operator stores the value and then yields true as the result. The words are
    // matched exactly, case included, and v keeps its old value when none fits.
    if (s == "on" || s == "yes" || s == "T") return v = true, true;
    if (s == "off" || s == "no" || s == "F") return v = false, true;
    return false;
}

/// n numbers separated by commas.
bool parse_list(std::string_view s, double* v, int n)
{
    for (int k = 0; k < n; ++k) {
        // With n = 3, "1,2,3" passes. "1,2" fails at k = 1, where a comma is still due, and
        // "1,2,3,4" fails at k = 2, where a comma is left over.
        std::size_t comma = s.find(',');
        if ((k < n - 1) != (comma != std::string_view::npos)) return false;
        // For the last number comma is npos, and substr then takes the rest of the string. A
        // failure here leaves the numbers before it already written to v.
        if (!parse_number(s.substr(0, comma), v[k])) return false;
        if (k < n - 1) s.remove_prefix(comma + 1);
    }
    return true;
}

bool parse_triple(std::string_view s, double (&v)[3]) { return parse_list(s, v, 3); }

/// A list of numbers for an option that is unset until given.
template <std::size_t N>
bool parse_optional(std::string_view s, std::optional<std::array<double, N>>& v)
{
    // The numbers go to a local array first, so a list that fails halfway leaves the option as it
    // was, unset or with its earlier value.
    std::array<double, N> a;
    if (!parse_list(s, a.data(), static_cast<int>(N))) return false;
    v = a;
    return true;
}

// Without a precision, to_chars writes the shortest text that reads back as the same double, so
// 0.1 shows as 0.1. That form needs far fewer than 64 characters, and since to_chars adds no
// terminator the string is built from the end pointer.
std::string show(double v)
{
    char s[64];
    auto r = std::to_chars(s, s + sizeof s, v);
    return std::string(s, r.ptr);
}

// Joins the numbers with commas and no spaces, the form parse_list accepts.
std::string show_list(const double* v, std::size_t n)
{
    std::string t;
    for (std::size_t k = 0; k < n; ++k) {
        if (k) t += ',';
        t += show(v[k]);
    }
    return t;
}

std::string show_triple(const double (&v)[3]) { return show_list(v, 3); }

// The unset text is what the help shows as the default of an option that follows another one, such
// as "as --misalign".
template <std::size_t N>
std::string show_optional(const std::optional<std::array<double, N>>& v, const char* unset)
{
    return v ? show_list(v->data(), N) : std::string(unset);
}

std::string show_switch(bool v) { return v ? "on" : "off"; }

/// The values a numeric option accepts: an interval, its ends in or out, and perhaps
/// one value outside it with a meaning of its own (0 scans: from the duration).
struct Range {
    // The ranges are written as positional initialisers, so the order of these members matters: in
    // {0, day, true} the third value opens the lower end.
    double lo, hi;
    bool lo_open = false, hi_open = false;
    /// A value or kind of value besides the interval, and what it means; none when null.
    bool (*besides)(double) = nullptr;
    // Must be set whenever besides is, since range_text builds a string from it.
    const char* besides_text = nullptr;
};

bool in_range(const Range& r, double v)
{
    // The extra values come first because they lie outside the interval: a scan count of 0 passes
    // here although the interval starts at 1.
    if (r.besides && r.besides(v)) return true;
    return (r.lo_open ? v > r.lo : v >= r.lo) && (r.hi_open ? v < r.hi : v <= r.hi);
}

/// A bound as a message says it: whole numbers in full, others shortest.
std::string show_bound(double v)
{
    // The shortest form of 1e9 would be "1e+09", while going through long long gives 1000000000.
    // The limit of 1e15 keeps the cast well inside what long long holds. A bound such as 0.01 is
    // not whole and goes to show.
    if (v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
    return show(v);
}

/// The range as a message says it: "between 1 and 1000", "more than 0 and at most 86400".
std::string range_text(const Range& r)
{
    std::string t;
    if (r.besides) t = std::string(r.besides_text) + " or ";
    // Four cases cover the open and closed ends: {0, 160, true, true} gives "strictly between 0
    // and 160", and {0, 1, true} gives "more than 0 and at most 1".
    if (!r.lo_open && !r.hi_open) return t + "between " + show_bound(r.lo) + " and " + show_bound(r.hi);
    if (r.lo_open && r.hi_open) return t + "strictly between " + show_bound(r.lo) + " and " + show_bound(r.hi);
    if (r.lo_open) return t + "more than " + show_bound(r.lo) + " and at most " + show_bound(r.hi);
    return t + "at least " + show_bound(r.lo) + " and less than " + show_bound(r.hi);
}

// Plain functions, so that the constexpr ranges below can hold their addresses in besides.
bool is_zero(double v) { return v == 0; }
bool is_negative(double v) { return v < 0; }

// The ranges of the options: what the scanner's records, the processing and a survey
// flight can hold, generous beyond any flight the simulator is meant for.
constexpr double day = 86400;
constexpr Range seconds_of_scanning{0, day, true};
// Reads as "0 (from --duration) or between 1 and 1000000000" in help and messages.
constexpr Range scan_number{1, 1e9, false, false, is_zero, "0 (from --duration)"};
constexpr Range per_scan{1, 1000};
constexpr Range scans_per_second{0.01, 10000};
constexpr Range field_of_view{0, 160, true, true};
constexpr Range sweep_share{0, 1, true};
constexpr Range flight_height{2, 50000, true};
constexpr Range ground_speed{0, 1000};
constexpr Range direction{-360, 360};
constexpr Range latitude{-80, 80, true, true};
constexpr Range longitude{-180, 180};
constexpr Range hours_of_day{0, 100, false, true};
constexpr Range mean_angle{-45, 45};
constexpr Range amplitude{0, 45};
constexpr Range period_seconds{0.1, 100000};
constexpr Range records_per_second{2, 1000};
// Any negative number means no gap. This range admits starts from 0, but combination_fault later
// asks for at least 1 s, because that rule also depends on the scan and trajectory rates.
constexpr Range gap_start{0, day, false, false, is_negative, "negative (no gap)"};
constexpr Range gap_seconds{0, day};
constexpr Range lever_metres{-100, 100};
constexpr Range misalignment{-180, 180};
/// The sub-second timer counts 24 bits a second at the finest unit.
constexpr Range timer_seconds{6e-8, 0.5, false, true, is_zero, "0 (chosen by the timing)"};
/// The 24-bit range counts of the records reach 168 m at the finest unit.
constexpr Range range_metres{1e-5, 1};
/// The angle counts of a full turn must stay below 2^24.
constexpr Range angle_gon{1e-4, 1};
constexpr Range share{0, 1};
constexpr Range scanner_counter{0, 65335};
constexpr Range clock_offset{-day, day};
constexpr Range surface_metres{-1000, 10000};
constexpr Range slope_percent{-100, 100};
constexpr Range hill_metres{0, 1000};
constexpr Range wavelength_metres{10, 1e6};
constexpr Range grid_degrees{1e-4, 10};
constexpr Range block_length{1, 1000};
constexpr Range regression_order{0, 5};

/// What a message says of a value out of its range, or empty when it lies within.
std::string range_fault(const Range& r, double v)
{
    // The text is only the tail of a sentence: apply_options puts the option and its value in
    // front, as in "--meas 2000 is out of range: must be between 1 and 1000".
    return in_range(r, v) ? std::string() : "is out of range: must be " + range_text(r);
}

/// The same for each value of a list, every one with its own range.
std::string list_fault(const Range* const* r, const double* v, std::size_t n, const char* const* names)
{
    // Reports the first value that fails, by its name. The arrays r, v and names run in parallel
    // and need at least n entries each.
    for (std::size_t k = 0; k < n; ++k)
        if (!in_range(*r[k], v[k])) return "is out of range: " + std::string(names[k]) + " must be " + range_text(*r[k]);
    return {};
}

/// A list whose values share one range.
std::string list_fault(const Range& r, const double* v, std::size_t n)
{
    for (std::size_t k = 0; k < n; ++k)
        if (!in_range(r, v[k])) return "is out of range: each value must be " + range_text(r);
    return {};
}

// Latitude comes first, as in the LAT,LON value of --terrain-origin; position_names must keep the
// same order, or a message would name the wrong coordinate.
constexpr const Range* position_ranges[2] = {&latitude, &longitude};
constexpr const char* position_names[2] = {"the latitude", "the longitude"};

/// The base name stays a plain name of at most 30 characters, written into the control
/// input's file lines; a pattern's lines add their digit to it.
std::string name_fault(const SimOptions& o)
{
    // Relies on the preset being applied before the values: o.pattern is already set when --name
    // is checked, so the limit of 29 leaves room for the digit. An empty name is turned away
    // earlier, by the row's set function.
    const std::size_t longest = o.pattern ? 29 : 30;
    if (o.name.size() > longest || o.name.find_first_of("/ \t") != std::string::npos)
        return "is not a plain name of at most " + std::to_string(longest) + " characters" +
               (o.pattern ? " (a pattern adds the line's digit)" : "");
    return {};
}

/// One command-line option: its name, the form of its value, what it sets, and how
/// it reads and shows its value.
struct OptionRow {
    const char* name;
    const char* value;
    const char* help;
    // Returns false when the text does not read as a value of this kind. A number that reads but
    // lies out of range is stored and returns true, and check then reports it.
    bool (*set)(SimOptions&, std::string_view);
    // Also called on a default SimOptions for the help text, so it must cope with optional fields
    // that are unset.
    std::string (*get)(const SimOptions&);
    /// What a message says of the value set when it is not one the option takes ("is out
    /// of range: must be ..."), or empty when it is fine.
    std::string (*check)(const SimOptions&) = nullptr;
    /// The range for a message on a value that does not read as one.
    const Range* range = nullptr;
};

// These macros expand to the trailing initialisers of an OptionRow in member order: set, get,
// check and range. The lambdas capture nothing, which lets them convert to the plain function
// pointers of the row; the ranges they name are namespace constants and need no capture.
#define NUMBER(field, range) \
    [](SimOptions& o, std::string_view s) { return parse_number(s, o.field); }, \
    [](const SimOptions& o) { return show(o.field); }, \
    [](const SimOptions& o) { return range_fault(range, o.field); }, &range
// The check compares as double. Integers beyond 2^53 may round there, but they are so far outside
// the ranges used that the outcome stays the same.
#define INTEGER(field, range) \
    [](SimOptions& o, std::string_view s) { return parse_int(s, o.field); }, \
    [](const SimOptions& o) { return std::to_string(o.field); }, \
    [](const SimOptions& o) { return range_fault(range, static_cast<double>(o.field)); }, &range
// Gives no check and no range, so whatever fits the field's type is accepted.
#define INTEGER_ANY(field) \
    [](SimOptions& o, std::string_view s) { return parse_int(s, o.field); }, \
    [](const SimOptions& o) { return std::to_string(o.field); }
#define SWITCH(field) \
    [](SimOptions& o, std::string_view s) { return parse_switch(s, o.field); }, \
    [](const SimOptions& o) { return show_switch(o.field); }
// The three numbers share one range, which check applies to each of them.
#define TRIPLE(field, range) \
    [](SimOptions& o, std::string_view s) { return parse_triple(s, o.field); }, \
    [](const SimOptions& o) { return show_triple(o.field); }, \
    [](const SimOptions& o) { return list_fault(range, o.field, 3); }, &range

// A row's position is its key: option_table records it with the value and apply_options looks the
// row up by it. Help lists the options in this order. A new option needs its field in SimOptions
// and a row here, and its default then appears in the help by itself.
const OptionRow option_table_rows[] = {
    {"out", "DIR", "folder that receives the files",
     [](SimOptions& o, std::string_view s) { return o.out = s, !s.empty(); },
     [](const SimOptions& o) { return o.out; }},
    {"name", "BASE", "base name: BASE.bin, .traj, .geoid, .ctl, .truth; outputs BASE.pts (or .bpts), .cen",
     [](SimOptions& o, std::string_view s) { return o.name = s, !s.empty(); },
     [](const SimOptions& o) { return o.name; }, name_fault},
    {"truth", "on|off", "write the truth file (one line per shot)", SWITCH(truth)},
    {"seed", "N", "seed of the amplitudes and the shots without return", INTEGER_ANY(seed)},
    {"duration", "SEC", "seconds of scanning (when --scans is 0)", NUMBER(duration, seconds_of_scanning)},
    {"scans", "N", "number of scans; 0: duration times scan rate", INTEGER(scans, scan_number)},
    {"meas", "N", "measurements per scan, 1 to 1000", INTEGER(meas, per_scan)},
    {"scan-rate", "HZ", "scans per second", NUMBER(scan_rate, scans_per_second)},
    {"fov", "DEG", "full field of view across the track", NUMBER(fov, field_of_view)},
    {"sweep", "FRAC", "part of the scan period in which the shots of a scan are fired", NUMBER(sweep, sweep_share)},
    {"height", "M", "flight height above the surface at the start", NUMBER(height, flight_height)},
    {"speed", "M/S", "ground speed", NUMBER(speed, ground_speed)},
    {"heading", "DEG", "track and mean heading, clockwise from north", NUMBER(heading, direction)},
    {"lat", "DEG", "start latitude", NUMBER(lat, latitude)},
    {"lon", "DEG", "start longitude", NUMBER(lon, longitude)},
    {"start", "HOURS", "time of the first scan (trajectory time scale)", NUMBER(start, hours_of_day)},
    {"pitch", "DEG", "mean pitch", NUMBER(pitch, mean_angle)},
    {"roll", "DEG", "mean roll", NUMBER(roll, mean_angle)},
    {"pitch-amp", "DEG", "pitch oscillation amplitude", NUMBER(pitch_amp, amplitude)},
    {"pitch-period", "SEC", "pitch oscillation period", NUMBER(pitch_period, period_seconds)},
    {"roll-amp", "DEG", "roll oscillation amplitude", NUMBER(roll_amp, amplitude)},
    {"roll-period", "SEC", "roll oscillation period", NUMBER(roll_period, period_seconds)},
    {"heading-amp", "DEG", "heading oscillation amplitude (crab about the track)", NUMBER(heading_amp, amplitude)},
    {"heading-period", "SEC", "heading oscillation period", NUMBER(heading_period, period_seconds)},
    {"traj-rate", "HZ", "trajectory records per second", NUMBER(traj_rate, records_per_second)},
    {"attitude", "on|off",
     "trajectory with pitch, roll, heading; off: 4-value records, the aircraft then flies with the "
     "misalignments as its attitude",
     SWITCH(attitude)},
    {"trajectory-format", "text|sbet",
     "sbet: the trajectory also as SBET records (BASE.sbet: GPS seconds of the week of the scanner header's date, "
     "radians, a wander angle), for veska-traj; the control input names the text in either case",
     [](SimOptions& o, std::string_view s) {
         // An unknown word returns false, and apply_options then quotes the row's value text, here
         // "text|sbet", as the accepted forms. That text has to be kept in step with the words
         // tested.
         if (s == "text") return o.trajectory_format = TrajectoryFormat::text, true;
         if (s == "sbet") return o.trajectory_format = TrajectoryFormat::sbet, true;
         return false;
     },
     [](const SimOptions& o) { return std::string(o.trajectory_format == TrajectoryFormat::sbet ? "sbet" : "text"); }},
    {"gap-at", "SEC", "trajectory gap starting this many seconds after the first scan; negative: none",
     NUMBER(gap_at, gap_start)},
    {"gap-length", "SEC", "length of the trajectory gap", NUMBER(gap_length, gap_seconds)},
    {"lever", "X,Y,Z", "scanner offset in the body frame (x forward, y right, z down), metres", TRIPLE(lever, lever_metres)},
    {"misalign", "DP,DR,DH",
     "true pitch, roll, heading misalignments: the trajectory attitude is the true attitude less them; "
     "written to the control input unless --control-misalign is given",
     TRIPLE(misalign, misalignment)},
    {"control-misalign", "DP,DR,DH",
     "misalignments written to the control input instead of the true ones: the processing's guess",
     [](SimOptions& o, std::string_view s) { return parse_optional(s, o.control_misalign); },
     [](const SimOptions& o) { return show_optional(o.control_misalign, "as --misalign"); },
     [](const SimOptions& o) { return list_fault(misalignment, o.control_misalign->data(), 3); }, &misalignment},
    {"timing", "sync|free",
     "sync: header epoch with GPS seconds and sub-second timer; free: no header epoch, free-running "
     "24-bit timer that wraps early in the file",
     [](SimOptions& o, std::string_view s) {
         if (s == "sync") return o.timing = Timing::sync, true;
         if (s == "free") return o.timing = Timing::free_running, true;
         return false;
     },
     [](const SimOptions& o) { return std::string(o.timing == Timing::sync ? "sync" : "free"); }},
    {"timer-unit", "SEC", "seconds per timer count; 0: 1e-6, coarser when a free-running timer needs it",
     NUMBER(timer_unit, timer_seconds)},
    {"range-unit", "M", "metres per range count", NUMBER(range_unit, range_metres)},
    {"angle-unit", "GON", "gon per angle count", NUMBER(angle_unit, angle_gon)},
    {"direction", "normal|reversed", "scan angle direction; reversed is processed with iout_type 3",
     [](SimOptions& o, std::string_view s) {
         if (s == "normal") return o.reversed = false, true;
         if (s == "reversed") return o.reversed = true, true;
         return false;
     },
     [](const SimOptions& o) { return std::string(o.reversed ? "reversed" : "normal"); }},
    {"no-return", "FRAC", "share of shots without a return (range below 1.5 m)", NUMBER(no_return, share)},
    {"counter-start", "N", "scanner counter of the first scan; it runs to 65335, then from 0",
     INTEGER(counter_start, scanner_counter)},
    {"dtsec", "SEC", "offset from the scanner's time to the trajectory's, written as dtsec", NUMBER(dtsec, clock_offset)},
    {"surface", "sea|ice|hills",
     "sea: flat sea surface near the geoid; ice: sloping plane; hills: rolling terrain",
     [](SimOptions& o, std::string_view s) {
         if (s == "sea") return o.surface = SurfaceKind::sea, true;
         if (s == "ice") return o.surface = SurfaceKind::ice, true;
         if (s == "hills") return o.surface = SurfaceKind::hills, true;
         return false;
     },
     [](const SimOptions& o) {
         return std::string(o.surface == SurfaceKind::sea ? "sea" : o.surface == SurfaceKind::ice ? "ice" : "hills");
     }},
    {"surface-height", "M", "height above the geoid of the sea, ice or hill base (0.35, 1500, 150 by kind)",
     [](SimOptions& o, std::string_view s) {
         // Read into a local because the field is an optional: it becomes set only once a number
         // has been read, and base_height treats a set value, even 0, as the user's choice.
         double v;
         if (!parse_number(s, v)) return false;
         o.surface_height = v;
         return true;
     },
     [](const SimOptions& o) { return o.surface_height ? show(*o.surface_height) : std::string("by kind"); },
     [](const SimOptions& o) { return range_fault(surface_metres, *o.surface_height); }, &surface_metres},
    {"slope", "PERCENT", "ice: slope of the plane", NUMBER(slope, slope_percent)},
    {"slope-dir", "DEG", "ice: direction of the ascent, clockwise from north", NUMBER(slope_dir, direction)},
    {"hill-amp", "M", "hills: amplitude", NUMBER(hill_amp, hill_metres)},
    {"hill-wavelength", "M", "hills: wavelength", NUMBER(hill_wavelength, wavelength_metres)},
    {"terrain-origin", "LAT,LON",
     "ground position that the surface (hills, ice slope) and the geoid undulation are fixed to, so that "
     "lines starting anywhere see the same terrain",
     [](SimOptions& o, std::string_view s) { return parse_optional(s, o.terrain_origin); },
     [](const SimOptions& o) { return show_optional(o.terrain_origin, "the start of the line"); },
     [](const SimOptions& o) { return list_fault(position_ranges, o.terrain_origin->data(), 2, position_names); }},
    {"geoid", "on|off", "write a geoid grid; heights are then reduced to the geoid", SWITCH(geoid)},
    {"geoid-spacing", "DEG", "spacing of the geoid grid", NUMBER(geoid_spacing, grid_degrees)},
    {"geoid-model", "FILE",
     "geoid heights from a grid veska-geoid wrote from a real geoid model (bilinear between its nodes, as the "
     "processing interpolates); the line's geoid grid is cut from it and --geoid-spacing is not used",
     [](SimOptions& o, std::string_view s) { return o.geoid_model = s, !s.empty(); },
     [](const SimOptions& o) { return o.geoid_model.empty() ? std::string("a made-up undulation") : o.geoid_model; }},
    {"navg", "N", "averaging block length written to the control input", INTEGER(navg, block_length)},
    {"output", "text|binary", "point file form (iout_type 1 or 2; 3 with --direction reversed)",
     [](SimOptions& o, std::string_view s) {
         if (s == "text") return o.output = PointOutput::text, true;
         if (s == "binary") return o.output = PointOutput::binary, true;
         return false;
     },
     [](const SimOptions& o) { return std::string(o.output == PointOutput::text ? "text" : "binary"); }},
    {"lrcal", "on|off", "apply the header's calibration set (the identity set)", SWITCH(lrcal)},
    {"icalib", "N", "regression order written to the control input, 0 to 5", INTEGER(icalib, regression_order)},
};

#undef NUMBER
#undef INTEGER
#undef INTEGER_ANY
#undef SWITCH
#undef TRIPLE

/// The bundled sample: about a minute of a sparse scan over the sea with a geoid,
/// a few thousand measurements, small enough to ship and to process in a moment.
void preset_sample(SimOptions& o)
{
    // Gives 64 s x 5 scans x 12 measurements = 3840 shots, with scans left at 0 so that the
    // duration decides.
    o.name = "sample";
    o.duration = 64;
    o.scan_rate = 5;
    o.meas = 12;
    o.height = 350;
    o.speed = 65;
    o.heading = 35;
    o.lat = 62.5;
    o.lon = 7.25;
    o.start = 11.25;
    // Makes the counter wrap inside the sample: counting from 65200, the first 136 of the 320
    // scans reach 65335 and the rest go on from 0.
    o.counter_start = 65200;
    o.no_return = 0.01;
    o.lrcal = true;
    o.icalib = 1;
}

/// A one-hour line of 72 million measurements for benchmarks, without a truth file.
void preset_hour(SimOptions& o)
{
    o.name = "hour";
    // 3600 s x 20 scans x 1000 measurements make the 72 million.
    o.duration = 3600;
    o.scan_rate = 20;
    o.meas = 1000;
    o.truth = false;
}

/// A calibration pattern: four short lines over hills, two pairs flown in opposite
/// directions, the pairs crossing at right angles over the centre (--lat, --lon).
void preset_pattern(SimOptions& o)
{
    o.name = "pattern";
    // No option row sets this flag, so the preset is the only way to it from the command line. It
    // also shortens the name that name_fault accepts.
    o.pattern = true;
    // At the default 20 scans a second a line has 320 scans, or 64,000 measurements with the 200
    // set below.
    o.duration = 16;
    o.meas = 200;
    o.speed = 50;
    o.height = 300;
    o.surface = SurfaceKind::hills;
    o.truth = false;
}

/// What the options miss together, or empty when they fit one another.
std::string combination_fault(const SimOptions& o)
{
    // These tests run once every value is in place, so the order in which options were typed does
    // not matter. The first one that fails gives the message.
    if (o.reversed && o.output == PointOutput::binary)
        return "--direction reversed is processed with the text output only (iout_type 3)";
    if (!o.geoid && !o.geoid_model.empty()) return "--geoid-model needs --geoid on";
    // The first scan must lie clear of the gap: the processing takes its clock references there.
    if (o.gap_at >= 0 && !(o.gap_at >= 1 && o.gap_at > o.sweep / o.scan_rate + 1 / o.traj_rate && o.gap_length > 1.2))
        return "a trajectory gap starts at least 1 s after the first scan, after its last shot, and lasts more "
               "than 1.2 s (--gap-at " + show(o.gap_at) + ", --gap-length " + show(o.gap_length) + ")";
    // A gap that gets here started late enough. By default the last shot and one trajectory
    // interval take 0.8 / 20 + 1 / 10 = 0.14 s, so the limit of 1 s decides. With --scan-rate 0.5
    // they take 1.6 + 0.1 = 1.7 s, and --gap-at 1.5 is refused.
    return {};
}

}  // namespace

double base_height(const SimOptions& opt)
{
    // Tests whether a height was given, not its value, so --surface-height 0 is honoured.
    if (opt.surface_height) return *opt.surface_height;
    switch (opt.surface) {
    // The three defaults are repeated in the help of --surface-height and must be changed there
    // too.
    case SurfaceKind::sea: return 0.35;
    case SurfaceKind::ice: return 1500;
    case SurfaceKind::hills: return 150;
    }
    // Reached only by a value that is none of the enumerators; it gives the function a result on
    // every path.
    return 0;
}

// The callbacks keep a reference to given, which must outlive the returned table and its use. They
// judge nothing and return an empty string; apply_options does the checking.
tools::OptionTable option_table(GivenOptions& given)
{
    tools::OptionTable table{"veska-simflight", {}};
    table.options.push_back(
        {"preset", 0, "sample|hour|pattern",
         "sample: the bundled sample flight (sample.*, a few thousand measurements); hour: a one-hour line of 72 "
         "million measurements without truth file (hour.*); pattern: a boresight calibration pattern of four "
         "16-second lines over hills (pattern1.* to pattern4.*), flown north, south, east and west (turned by "
         "--heading) through the centre --lat, --lon, one after the other, the terrain fixed to the centre; "
         "options given besides a preset override it",
         [&given](const std::string& v) {
             // The preset is only noted here, which is what lets it apply first even when typed
             // last. A second --preset replaces the first.
             given.preset = v;
             return std::string();
         }});
    // The defaults in the help come from a default-constructed SimOptions through each row's get,
    // so they follow the initialisers of the struct.
    const SimOptions defaults;
    for (std::size_t k = 0; k < std::size(option_table_rows); ++k) {
        const OptionRow& row = option_table_rows[k];
        std::string help = std::string(row.help) + " [" + row.get(defaults) + "]";
        // Rows without a single range, such as --terrain-origin with one per coordinate, or the
        // word options, go without this part.
        if (row.range) help += " (" + range_text(*row.range) + ")";
        // k is captured by value because the callback runs after the loop has moved on.
        table.options.push_back({row.name, 0, row.value, help, [&given, k](const std::string& v) {
                                     // Repeated options are all kept in the order typed, so the
                                     // last one wins, but each is checked: --meas 5000 --meas 10
                                     // still fails on the 5000.
                                     given.values.emplace_back(k, v);
                                     return std::string();
                                 }});
    }
    return table;
}

// Expects opt to hold the defaults on entry, since a preset changes only some fields. When a
// message is returned, opt may be partly changed: the preset and the values before the faulty one
// have been applied.
std::string apply_options(const GivenOptions& given, SimOptions& opt)
{
    if (given.preset == "sample")
        preset_sample(opt);
    else if (given.preset == "hour")
        preset_hour(opt);
    else if (given.preset == "pattern")
        preset_pattern(opt);
    else if (!given.preset.empty())
        return "unknown preset '" + given.preset + "' (sample, hour, pattern)";
    // Values run after the preset and overwrite its fields, so --preset hour --meas 100 gives an
    // hour with 100 measurements per scan.
    for (const auto& [k, value] : given.values) {
        // k must be a row index recorded by option_table; it is used without a bounds test.
        const OptionRow* row = &option_table_rows[k];
        // Text that cannot be read as a value ends here, for example "bad value 'abc' for --meas
        // (N, between 1 and 1000)".
        if (!row->set(opt, value))
            return "bad value '" + value + "' for --" + row->name + " (" + row->value +
                   (row->range ? ", " + range_text(*row->range) : std::string()) + ")";
        // Runs only after set has succeeded, which is why the checks of optional fields can
        // dereference them without a test.
        if (row->check) {
            const std::string fault = row->check(opt);
            if (!fault.empty()) return "--" + std::string(row->name) + " " + value + " " + fault;
        }
    }
    // Comes last because it compares several fields, which may still change while values are being
    // applied.
    return combination_fault(opt);
}

// Takes the option list from option_table, the same table that reads the command line, so an added
// row appears in both.
std::string help_text()
{
    // option_table needs an object for its callbacks to refer to; formatting the help is all the
    // table is used for here, and no parsed value is taken from this object.
    GivenOptions unused;
    std::string t =
        "Usage: veska-simflight [--preset sample|hour|pattern] [--option value | --option=value]...\n\n"
        "Simulates an airborne laser scanning flight over a known surface and writes the scanner\n"
        "file, the trajectory, the geoid grid, the control input and a truth file. Run the\n"
        "processing in the output folder with: veska < BASE.ctl\n\n"
        "Options, each with its default in brackets and the values it takes:\n";
    t += tools::options_help(option_table(unused));
    // The limits are inserted from their constants, so this paragraph follows when they change.
    t += "\nThe truth file holds one line per shot in file order: scan number (from 1), measurement\n"
         "index, status (P: a point the processing outputs, N: no return, G: in a trajectory gap or\n"
         "after one in its scan), time (hours), latitude, longitude and height of the surface point\n"
         "hit (above the geoid when a grid is written; 0 0 0 without a point), amplitude.\n"
         "\nA line holds at most " + show(max_scanning_seconds) + " s of scanning and " + std::to_string(max_measurements) +
         " measurements, with a truth file\n" + std::to_string(max_truth_shots) +
         " shots. Every option and every line is checked before anything is written; the files\n"
         "go to temporary names and are put in place together once all of them are written, so\n"
         "that a run that fails leaves the earlier files as they were.\n"
         "\nExit status: 0 when the files were written, 1 after a failure (one line on standard\n"
         "error), 2 on a usage error.\n";
    return t;
}

}  // namespace veska::sim
