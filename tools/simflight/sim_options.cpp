/*
 * Turns the command line into a SimOptions and the option set back into help text, with one table
 * serving both directions. A row of that table pairs a reader, which stores text into a field,
 * with a writer, which shows the field as text, so parsing, error messages and help draw on the
 * same entry. parse_options first splits the arguments into name and value pairs, then applies
 * presets, then the single options, so an option beats a preset wherever it stands. Some settings
 * stay unset until given, and base_height settles one of them only when it is asked for.
 */
#include "sim_options.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace veska::sim {

namespace {

// Accepts the text only if the whole of it is one finite number. A failed call may still have
// changed v: "12x" stores 12 and then returns false, so the caller must not use the value after a
// false.
bool parse_number(std::string_view s, double& v)
{
    // std::from_chars takes a leading minus but not a plus, so "+3.5" would be refused without
    // this step.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // The pointer test refuses trailing text such as "5m". The isfinite test is needed because
    // from_chars also reads "inf" and "nan" as valid doubles.
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(v);
}

// Whole decimal numbers only: "1.5" stops at the point and is refused, and a value too large for
// Int comes back as an error code instead of wrapping.
template <class Int>
bool parse_int(std::string_view s, Int& v)
{
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool parse_switch(std::string_view s, bool& v)
{
    // The comma operator assigns v first and then yields true as the return value. The words are
    // case-sensitive, and v keeps its old value when none of them matches.
    if (s == "on" || s == "yes" || s == "T") return v = true, true;
    if (s == "off" || s == "no" || s == "F") return v = false, true;
    return false;
}

/// n numbers separated by commas.
bool parse_list(std::string_view s, double* v, int n)
{
    for (int k = 0; k < n; ++k) {
        std::size_t comma = s.find(',');
        // A comma must follow each number but the last, and none may follow the last. With n = 3,
        // "1,2" fails at k = 1 for want of a comma, and "1,2,3,4" fails at k = 2 because one is
        // left over.
        if ((k < n - 1) != (comma != std::string_view::npos)) return false;
        // For the last number comma is npos, so substr takes the whole remainder. Numbers stored
        // before a failure stay in v.
        if (!parse_number(s.substr(0, comma), v[k])) return false;
        if (k < n - 1) s.remove_prefix(comma + 1);
    }
    return true;
}

// Reads straight into the field, so a bad third number leaves the first two already replaced.
bool parse_triple(std::string_view s, double (&v)[3]) { return parse_list(s, v, 3); }

/// A list of numbers for an option that is unset until given.
template <std::size_t N>
bool parse_optional(std::string_view s, std::optional<std::array<double, N>>& v)
{
    // The numbers go into a local array first, so the optional is set only from a complete list
    // and otherwise stays as it was.
    std::array<double, N> a;
    if (!parse_list(s, a.data(), static_cast<int>(N))) return false;
    v = a;
    return true;
}

std::string show(double v)
{
    // The shortest form that reads back to the same double needs far fewer than 64 characters, so
    // the result of to_chars needs no error check here. No terminating zero is written, which is
    // why the string is built from the end pointer.
    char s[64];
    auto r = std::to_chars(s, s + sizeof s, v);
    return std::string(s, r.ptr);
}

// Writes the form that parse_list reads: commas between the numbers, no spaces.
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

// The unset text stands in for a value in the help, for settings whose default depends on other
// options.
template <std::size_t N>
std::string show_optional(const std::optional<std::array<double, N>>& v, const char* unset)
{
    return v ? show_list(v->data(), N) : std::string(unset);
}

std::string show_switch(bool v) { return v ? "on" : "off"; }

/// One command-line option: its name, the form of its value, what it sets, and how
/// it reads and shows its value.
struct OptionRow {
    const char* name;
    const char* value;
    const char* help;
    // Returns false on a value it cannot read, which parse_options turns into an error message.
    // Plain function pointers suffice because the lambdas in the table capture nothing.
    bool (*set)(SimOptions&, std::string_view);
    std::string (*get)(const SimOptions&);
};

// Each of these macros expands to two initialisers, the set and get members of a row in that
// order, so a row using one ends with it. They are undefined again after the table.
#define NUMBER(field) \
    [](SimOptions& o, std::string_view s) { return parse_number(s, o.field); }, \
    [](const SimOptions& o) { return show(o.field); }
#define INTEGER(field) \
    [](SimOptions& o, std::string_view s) { return parse_int(s, o.field); }, \
    [](const SimOptions& o) { return std::to_string(o.field); }
#define SWITCH(field) \
    [](SimOptions& o, std::string_view s) { return parse_switch(s, o.field); }, \
    [](const SimOptions& o) { return show_switch(o.field); }
#define TRIPLE(field) \
    [](SimOptions& o, std::string_view s) { return parse_triple(s, o.field); }, \
    [](const SimOptions& o) { return show_triple(o.field); }

// Adding a row is enough to make an option readable and listed in the help, which follows the
// order here. Names must be unique, since the lookup would take the last match. "preset" has no
// row because parse_options handles it separately.
const OptionRow option_table[] = {
    {"out", "DIR", "folder that receives the files",
     [](SimOptions& o, std::string_view s) { return o.out = s, !s.empty(); },
     [](const SimOptions& o) { return o.out; }},
    {"name", "BASE", "base name: BASE.bin, .traj, .geoid, .ctl, .truth; outputs BASE.pts (or .bpts), .cen",
     [](SimOptions& o, std::string_view s) { return o.name = s, !s.empty(); },
     [](const SimOptions& o) { return o.name; }},
    {"truth", "on|off", "write the truth file (one line per shot)", SWITCH(truth)},
    {"seed", "N", "seed of the amplitudes and the shots without return", INTEGER(seed)},
    {"duration", "SEC", "seconds of scanning (when --scans is 0)", NUMBER(duration)},
    {"scans", "N", "number of scans; 0: duration times scan rate", INTEGER(scans)},
    {"meas", "N", "measurements per scan, 1 to 1000", INTEGER(meas)},
    {"scan-rate", "HZ", "scans per second", NUMBER(scan_rate)},
    {"fov", "DEG", "full field of view across the track", NUMBER(fov)},
    {"sweep", "FRAC", "part of the scan period in which the shots of a scan are fired", NUMBER(sweep)},
    {"height", "M", "flight height above the surface at the start", NUMBER(height)},
    {"speed", "M/S", "ground speed", NUMBER(speed)},
    {"heading", "DEG", "track and mean heading, clockwise from north", NUMBER(heading)},
    {"lat", "DEG", "start latitude", NUMBER(lat)},
    {"lon", "DEG", "start longitude", NUMBER(lon)},
    {"start", "HOURS", "time of the first scan (trajectory time scale)", NUMBER(start)},
    {"pitch", "DEG", "mean pitch", NUMBER(pitch)},
    {"roll", "DEG", "mean roll", NUMBER(roll)},
    {"pitch-amp", "DEG", "pitch oscillation amplitude", NUMBER(pitch_amp)},
    {"pitch-period", "SEC", "pitch oscillation period", NUMBER(pitch_period)},
    {"roll-amp", "DEG", "roll oscillation amplitude", NUMBER(roll_amp)},
    {"roll-period", "SEC", "roll oscillation period", NUMBER(roll_period)},
    {"heading-amp", "DEG", "heading oscillation amplitude (crab about the track)", NUMBER(heading_amp)},
    {"heading-period", "SEC", "heading oscillation period", NUMBER(heading_period)},
    {"traj-rate", "HZ", "trajectory records per second", NUMBER(traj_rate)},
    {"attitude", "on|off",
     "trajectory with pitch, roll, heading; off: 4-value records, the aircraft then flies with the "
     "misalignments as its attitude",
     SWITCH(attitude)},
    {"gap-at", "SEC", "trajectory gap starting this many seconds after the first scan; negative: none",
     NUMBER(gap_at)},
    {"gap-length", "SEC", "length of the trajectory gap", NUMBER(gap_length)},
    {"lever", "X,Y,Z", "scanner offset in the body frame (x forward, y right, z down), metres", TRIPLE(lever)},
    {"misalign", "DP,DR,DH",
     "true pitch, roll, heading misalignments: the trajectory attitude is the true attitude less them; "
     "written to the control input unless --control-misalign is given",
     TRIPLE(misalign)},
    {"control-misalign", "DP,DR,DH",
     "misalignments written to the control input instead of the true ones: the processing's guess",
     [](SimOptions& o, std::string_view s) { return parse_optional(s, o.control_misalign); },
     [](const SimOptions& o) { return show_optional(o.control_misalign, "as --misalign"); }},
    {"timing", "sync|free",
     "sync: header epoch with GPS seconds and sub-second timer; free: no header epoch, free-running "
     "24-bit timer that wraps early in the file",
     [](SimOptions& o, std::string_view s) {
         // The words accepted here, the words returned by get and the list in the value column
         // must be kept in step by hand. The same holds for the other rows that choose between
         // words.
         if (s == "sync") return o.timing = Timing::sync, true;
         if (s == "free") return o.timing = Timing::free_running, true;
         return false;
     },
     [](const SimOptions& o) { return std::string(o.timing == Timing::sync ? "sync" : "free"); }},
    {"timer-unit", "SEC", "seconds per timer count; 0: 1e-6, coarser when a free-running timer needs it",
     NUMBER(timer_unit)},
    {"range-unit", "M", "metres per range count", NUMBER(range_unit)},
    {"angle-unit", "GON", "gon per angle count", NUMBER(angle_unit)},
    {"direction", "normal|reversed", "scan angle direction; reversed is processed with iout_type 3",
     [](SimOptions& o, std::string_view s) {
         if (s == "normal") return o.reversed = false, true;
         if (s == "reversed") return o.reversed = true, true;
         return false;
     },
     [](const SimOptions& o) { return std::string(o.reversed ? "reversed" : "normal"); }},
    {"no-return", "FRAC", "share of shots without a return (range below 1.5 m)", NUMBER(no_return)},
    {"counter-start", "N", "scanner counter of the first scan; it runs to 65335, then from 0",
     INTEGER(counter_start)},
    {"dtsec", "SEC", "offset from the scanner's time to the trajectory's, written as dtsec", NUMBER(dtsec)},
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
         // Read into a local first, so the optional becomes set only by a good value. A given 0
         // then remains distinct from "not given", and get shows it as 0, because it tests
         // presence and not the number.
         double v;
         if (!parse_number(s, v)) return false;
         o.surface_height = v;
         return true;
     },
     [](const SimOptions& o) { return o.surface_height ? show(*o.surface_height) : std::string("by kind"); }},
    {"slope", "PERCENT", "ice: slope of the plane", NUMBER(slope)},
    {"slope-dir", "DEG", "ice: direction of the ascent, clockwise from north", NUMBER(slope_dir)},
    {"hill-amp", "M", "hills: amplitude", NUMBER(hill_amp)},
    {"hill-wavelength", "M", "hills: wavelength", NUMBER(hill_wavelength)},
    {"terrain-origin", "LAT,LON",
     "ground position that the surface (hills, ice slope) and the geoid undulation are fixed to, so that "
     "lines starting anywhere see the same terrain",
     [](SimOptions& o, std::string_view s) { return parse_optional(s, o.terrain_origin); },
     [](const SimOptions& o) { return show_optional(o.terrain_origin, "the start of the line"); }},
    {"geoid", "on|off", "write a geoid grid; heights are then reduced to the geoid", SWITCH(geoid)},
    {"geoid-spacing", "DEG", "spacing of the geoid grid", NUMBER(geoid_spacing)},
    {"navg", "N", "averaging block length written to the control input", INTEGER(navg)},
    {"output", "text|binary", "point file form (iout_type 1 or 2; 3 with --direction reversed)",
     [](SimOptions& o, std::string_view s) {
         if (s == "text") return o.output = PointOutput::text, true;
         if (s == "binary") return o.output = PointOutput::binary, true;
         return false;
     },
     [](const SimOptions& o) { return std::string(o.output == PointOutput::text ? "text" : "binary"); }},
    {"lrcal", "on|off", "apply the header's calibration set (the identity set)", SWITCH(lrcal)},
    {"icalib", "N", "regression order written to the control input, 0 to 5", INTEGER(icalib)},
};

#undef NUMBER
#undef INTEGER
#undef SWITCH
#undef TRIPLE

/// The bundled sample: about a minute of a sparse scan over the sea with a geoid,
/// a few thousand measurements, small enough to ship and to process in a moment.
void preset_sample(SimOptions& o)
{
    // With --scans at 0 this makes 64 x 5 = 320 scans of 12 shots, 3840 measurements. The counter
    // starts at 65200 and reaches 65335 at scan 136, so its restart from 0 falls inside the line,
    // at scan 137.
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
    o.counter_start = 65200;
    o.no_return = 0.01;
    o.lrcal = true;
    o.icalib = 1;
}

/// A one-hour line of 72 million measurements for benchmarks, without a truth file.
void preset_hour(SimOptions& o)
{
    // 3600 s x 20 scans/s x 1000 shots gives the 72 million. The truth file has one line per shot,
    // so it would grow to as many lines.
    o.name = "hour";
    o.duration = 3600;
    o.scan_rate = 20;
    o.meas = 1000;
    o.truth = false;
}

/// A calibration pattern: four short lines over hills, two pairs flown in opposite
/// directions, the pairs crossing at right angles over the centre (--lat, --lon).
void preset_pattern(SimOptions& o)
{
    // Each line covers 16 s x 50 m/s = 800 m of ground. The scan rate is not set here and keeps
    // the value it had.
    o.name = "pattern";
    o.pattern = true;
    o.duration = 16;
    o.meas = 200;
    o.speed = 50;
    o.height = 300;
    o.surface = SurfaceKind::hills;
    o.truth = false;
}

}  // namespace

// An explicit height wins, even 0; otherwise the kind of surface decides. Since this is worked out
// on call and not while parsing, the order of --surface and --surface-height does not matter:
// "--surface ice" alone gives 1500. The three defaults are repeated in the help text of
// surface-height.
double base_height(const SimOptions& opt)
{
    if (opt.surface_height) return *opt.surface_height;
    switch (opt.surface) {
    case SurfaceKind::sea: return 0.35;
    case SurfaceKind::ice: return 1500;
    case SurfaceKind::hills: return 150;
    }
    return 0;
}

// Fills opt on top of what it already holds. On an error, message is set and opt may be partly
// changed, so it should be used only after ParseResult::run. Values are checked for form, not for
// range: "--meas 5000" passes here although the help names 1 to 1000.
ParseResult parse_options(const std::vector<std::string>& args, SimOptions& opt, std::string& message)
{
    // Split "--name value" and "--name=value" into pairs; the preset applies first.
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::size_t k = 0; k < args.size(); ++k) {
        std::string_view a = args[k];
        // Answers at once, before any option is looked up, so "--bogus 1 --help" still gives the
        // help and opt stays untouched. An argument taken as the value of the option before it
        // does not get here.
        if (a == "--help" || a == "-h") return ParseResult::help;
        if (a.substr(0, 2) != "--") {
            message = "unexpected argument '" + args[k] + "'";
            return ParseResult::error;
        }
        a.remove_prefix(2);
        // Only the first equals sign splits, so "--out=a=b" gives the value "a=b". "--out=" gives
        // an empty value, which is left to the row to refuse.
        std::size_t eq = a.find('=');
        if (eq != std::string_view::npos) {
            pairs.emplace_back(std::string(a.substr(0, eq)), std::string(a.substr(eq + 1)));
        } else if (k + 1 < args.size()) {
            // The next argument is taken whatever it looks like, which lets negative numbers
            // through: "--pitch -3" works. Advancing k keeps the value from being read as an
            // option itself.
            pairs.emplace_back(std::string(a), args[++k]);
        } else {
            message = "option --" + std::string(a) + " needs a value";
            return ParseResult::error;
        }
    }
    // Presets need a pass of their own: with "--speed 80 --preset sample" a single pass would let
    // the preset put the speed back to 65. Several presets apply in the order given, each
    // replacing only the fields it sets.
    for (const auto& [key, value] : pairs) {
        if (key != "preset") continue;
        if (value == "sample")
            preset_sample(opt);
        else if (value == "hour")
            preset_hour(opt);
        else if (value == "pattern")
            preset_pattern(opt);
        else {
            message = "unknown preset '" + value + "' (sample, hour, pattern)";
            return ParseResult::error;
        }
    }
    // Pairs apply in command-line order, so the last of a repeated option wins.
    for (const auto& [key, value] : pairs) {
        if (key == "preset") continue;
        const OptionRow* row = nullptr;
        for (const OptionRow& s : option_table)
            if (key == s.name) row = &s;
        if (!row) {
            message = "unknown option --" + key + " (see --help)";
            return ParseResult::error;
        }
        if (!row->set(opt, value)) {
            message = "bad value '" + value + "' for --" + key + " (" + row->value + ")";
            return ParseResult::error;
        }
    }
    return ParseResult::run;
}

std::string help_text()
{
    // A fresh object supplies the values in square brackets, so they are the built-in defaults,
    // whatever preset or options the user gave.
    const SimOptions defaults;
    // The preset text is written by hand, not drawn from the table. The 72 million measurements
    // and the 16-second lines repeat what the preset functions set and have to be changed along
    // with them.
    std::string t =
        "veska-simflight: simulates an airborne laser scanning flight over a known surface and writes\n"
        "the scanner file, the trajectory, the geoid grid, the control input and a truth file.\n"
        "Run the processing in the output folder with: veska < BASE.ctl\n\n"
        "Usage: veska-simflight [--preset sample|hour|pattern] [--option value | --option=value]...\n\n"
        "  --preset sample|hour|pattern\n"
        "      sample: the bundled sample flight (sample.*, a few thousand measurements);\n"
        "      hour: a one-hour line of 72 million measurements without truth file (hour.*);\n"
        "      pattern: a boresight calibration pattern of four 16-second lines over hills\n"
        "      (pattern1.* to pattern4.*), flown north, south, east and west (turned by\n"
        "      --heading) through the centre --lat, --lon, one after the other, the terrain\n"
        "      fixed to the centre;\n"
        "      options given besides a preset override it\n";
    for (const OptionRow& s : option_table) {
        t += "  --";
        t += s.name;
        t += " ";
        t += s.value;
        t += "\n      ";
        t += s.help;
        t += " [";
        t += s.get(defaults);
        t += "]\n";
    }
    t += "\nThe truth file holds one line per shot in file order: scan number (from 1), measurement\n"
         "index, status (P: a point the processing outputs, N: no return, G: in a trajectory gap or\n"
         "after one in its scan), time (hours), latitude, longitude and height of the surface point\n"
         "hit (above the geoid when a grid is written; 0 0 0 without a point), amplitude.\n";
    return t;
}

}  // namespace veska::sim
