// veska-traj: converts an INS trajectory (SBET records, or a text export with its
// columns named) into the trajectory text the processing reads: GPS hours of the
// flight's day, latitude, longitude, height and, with attitude, pitch, roll and heading
// in degrees.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "command_line.hpp"
#include "common/stop.hpp"
#include "conversion.hpp"
#include "gps_time.hpp"
#include "reference/trajectory.hpp"
#include "tool_output.hpp"
#include "tool_process.hpp"
#include "traj_input.hpp"
#include "traj_writer.hpp"

namespace {

using veska::traj::TimeScale;

// Begins the failure line main prints and is passed to usage_error and the option table.
constexpr const char* tool = "veska-traj";

/// An hour-long run window as the processing reads the trajectory: widened by a second
/// each side (hours).
constexpr double hour_run_window = (3600.0 + 2.0) / 3600.0;

// The *_given flags record that an option appeared at all, which its value cannot tell: --skip 0
// equals the default yet is still out of place with SBET input. The optionals do the same for the
// scale, the date and the week.
struct Options {
    bool text = false;
    veska::traj::TextLayout layout;
    bool columns_given = false, skip_given = false, delimiter_given = false, angles_given = false;
    bool radians = false;
    std::optional<TimeScale> scale;
    std::optional<std::int64_t> date, week;
    veska::traj::Selection selection;
    std::string input, output;
};

// Infinity and NaN are refused because a NaN bound compares false with any time and could not
// limit the window.
bool parse_hours(const std::string& v, double& h) { return veska::tools::parse_number(v, h) && std::isfinite(h); }

/// An option taking a time of the output in hours.
veska::tools::Option hours_option(const char* name, const char* help, std::optional<double>& hours)
{
    // The handler keeps a reference to `hours`, so the optional must outlive the table;
    // parse_options passes members of its own Options. The name is kept as a pointer, which suits
    // the string literals given.
    return {name, 0, "HOURS", help, [name, &hours](const std::string& v) {
                double h = 0;
                if (!parse_hours(v, h)) return "--" + std::string(name) + " takes hours, found '" + v + "'";
                // Assigned only after the value parsed, so a faulty option leaves the bound unset.
                hours = h;
                return std::string();
            }};
}

// An unknown name gives nothing, which the --time handler turns into its fault text.
std::optional<TimeScale> parse_scale(std::string_view v)
{
    if (v == "gps-week-seconds") return TimeScale::gps_week_seconds;
    if (v == "day-seconds") return TimeScale::day_seconds;
    if (v == "hours") return TimeScale::hours;
    if (v == "utc") return TimeScale::utc;
    return std::nullopt;
}

/// What the options given miss together; empty when they fit.
std::string combination_fault(const Options& o)
{
    // Runs once all options are read, so their order on the command line does not matter; the
    // first clash found is the one reported.
    if (!o.text) {
        if (o.columns_given || o.skip_given || o.delimiter_given || o.angles_given)
            return "--columns, --skip, --delimiter and --angles are for --format text (SBET records are laid out, "
                   "their angles in radians)";
        // An unset scale compares unequal to utc, so plain SBET input passes.
        if (o.scale == TimeScale::utc) return "--time utc needs --format text";
    } else if (!o.columns_given) {
        return "--format text needs --columns, e.g. time,lat,lon,h,roll,pitch,heading";
    }
    // Stands in the same default that main applies, so --date and --gps-week are accepted without
    // --time.
    const TimeScale scale = o.scale.value_or(TimeScale::gps_week_seconds);
    if (o.date && (scale == TimeScale::day_seconds || scale == TimeScale::hours))
        return "--date has no use with --time day-seconds or hours: those times count from the flight's midnight";
    if (o.week && scale != TimeScale::gps_week_seconds) return "--gps-week is for --time gps-week-seconds";
    // Without a date, Converter::begin takes the midnight from the first record and would never
    // look at the week.
    if (o.week && !o.date) return "--gps-week needs --date: the week ties the seconds of the week to the date's day";
    // Equal bounds are accepted and leave a window of a single instant.
    if (o.selection.from && o.selection.to && *o.selection.from > *o.selection.to)
        return "--from must not be later than --to";
    return {};
}

Options parse_options(int argc, char** argv)
{
    // The handlers below hold a reference to this object and fill it while read_command_line runs,
    // so it has to exist before the table and the table must not be used after this function
    // returns.
    Options o;
    const veska::tools::OptionTable table{
        tool,
        {
            {"format", 0, "sbet|text", "input form (default sbet): SBET records, or a text export with --columns",
             [&o](const std::string& v) {
                 // Each handler returns its fault text, or an empty string when it accepts the
                 // value.
                 if (v != "sbet" && v != "text") return "the format must be sbet or text, found '" + v + "'";
                 o.text = v == "text";
                 return std::string();
             }},
            {"columns", 0, "LIST",
             "text: the columns in order, comma-separated: time, lat, lon, h (all needed), roll, pitch, heading "
             "(all or none), wander (subtracted from the heading), - (a column passed over); columns after the "
             "last named are passed over",
             [&o](const std::string& v) {
                 // Set before the list is parsed, as the flag stands for the option's presence and
                 // not for a good value.
                 o.columns_given = true;
                 return veska::traj::parse_columns(v, o.layout.columns);
             }},
            {"skip", 0, "N", "text: header lines before the first record (default 0)",
             [&o](const std::string& v) {
                 o.skip_given = true;
                 // The count is parsed straight into the layout; a failed parse returns the fault
                 // text.
                 if (!veska::tools::parse_number(v, o.layout.skip)) return "--skip takes a count of lines, found '" + v + "'";
                 return std::string();
             }},
            {"delimiter", 0, "C",
             "text: the character between columns, e.g. ',' (blanks about a value are dropped); default: runs "
             "of blanks and tabs",
             [&o](const std::string& v) {
                 o.delimiter_given = true;
                 // A point or a sign can be part of a number and a line end closes the record, so
                 // none of them could separate columns. The size test comes first and keeps v[0]
                 // from being read on an empty value.
                 if (v.size() != 1 || v[0] == '\n' || v[0] == '.' || v[0] == '-' || v[0] == '+')
                     return "the delimiter must be one character other than a line end, '.', '-' and '+', found '" +
                            v + "'";
                 // 0 is the layout's mark for runs of blanks and tabs, so --delimiter ' ' means
                 // the same as the default and not one column per blank.
                 o.layout.delimiter = v[0] == ' ' ? 0 : v[0];
                 return std::string();
             }},
            {"angles", 0, "deg|rad", "text: unit of latitude, longitude and the attitude angles (default deg)",
             [&o](const std::string& v) {
                 o.angles_given = true;
                 if (v != "deg" && v != "rad") return "the angles must be deg or rad, found '" + v + "'";
                 // Left false, this means degrees for text input; main sets radians for SBET
                 // whatever it holds.
                 o.radians = v == "rad";
                 return std::string();
             }},
            {"time", 0, "SCALE",
             "how the input counts time (default gps-week-seconds): gps-week-seconds, day-seconds (GPS seconds of "
             "the flight's day), hours (GPS hours of the flight's day), utc (text: date-times YYYY-MM-DDTHH:MM:SS.s "
             "or with a blank for the T)",
             [&o](const std::string& v) {
                 o.scale = parse_scale(v);
                 // parse_scale's empty result is caught here, so a scale left unset after parsing
                 // means that --time was not given.
                 if (!o.scale) return "unknown time scale '" + v + "' (gps-week-seconds, day-seconds, hours, utc)";
                 return std::string();
             }},
            {"date", 0, "YYYY-MM-DD",
             "the flight's day (GPS), whose midnight the hours count from; default: the day of the first record",
             [&o](const std::string& v) {
                 // Also empty for dates that have the right form but not a place in the calendar,
                 // such as 2023-02-30.
                 o.date = veska::traj::parse_date(v);
                 if (!o.date) return "the date must be a date YYYY-MM-DD from 1980-01-06 on, found '" + v + "'";
                 return std::string();
             }},
            {"gps-week", 0, "N",
             "with --date: the GPS week the seconds of the week count in (default: the week that puts the first "
             "record within seven days from the date's midnight)",
             [&o](const std::string& v) {
                 std::int64_t w = -1;
                 // The upper bound keeps 7 * week, as Converter::begin computes it, at 700000 days
                 // or less, far from overflow.
                 if (!veska::tools::parse_number(v, w) || w < 0 || w > 100000)
                     return "the GPS week must be a week number 0..100000, found '" + v + "'";
                 o.week = w;
                 return std::string();
             }},
            hours_option("from", "leave out the records before this time of the output (hours)", o.selection.from),
            hours_option("to", "leave out the records after this time of the output (hours)", o.selection.to),
            {"every", 0, "N", "keep every N-th record of the window, the first one kept (default 1)",
             [&o](const std::string& v) {
                 // 0 is refused because no record could be every 0-th one, and warn_if_dense
                 // multiplies its advice by this value.
                 if (!veska::tools::parse_number(v, o.selection.every) || o.selection.every < 1)
                     return "--every takes a count of at least 1, found '" + v + "'";
                 return std::string();
             }},
        }};
    const std::string usage =
        "Usage: veska-traj [--format sbet|text] [options] INPUT OUTPUT\n"
        "\n"
        "Converts an INS trajectory into the trajectory text veska reads: one line per\n"
        "record, the time in GPS hours after the midnight that begins the flight's day\n"
        "(going past 24 after the next midnight), latitude and longitude in degrees, the\n"
        "height in metres and, when the input has the attitude, pitch, roll and heading\n"
        "in degrees (control line 10: lattit T). SBET records hold 17 little-endian\n"
        "doubles: GPS seconds of the week, latitude, longitude (radians), height, three\n"
        "velocities, roll, pitch, platform heading, wander angle (radians), three\n"
        "accelerations and three angular rates; the heading is the platform heading less\n"
        "the wander angle. Roll, pitch and heading are those of veska's rotation: the\n"
        "heading clockwise from north, pitch nose up, roll right wing down.\n"
        "\n" +
        veska::tools::options_help(table) +
        "\n"
        "Every record is checked: a time later than the one before (the seconds of a week\n"
        "or a day may start again past its end), finite values, a latitude within 90\n"
        "degrees, a text line with every column named; UTC is turned into GPS time with\n"
        "the leap seconds since 1980 (18 s since 2017-01-01). When more than 487999\n"
        "records written lie within an hour (the most veska stores for a run's window),\n"
        "a warning on standard error names the --every that fits.\n"
        "\n"
        "Exit status: 0 when the trajectory was written, 1 after a failure or a refused\n"
        "record (one line on standard error, nothing written), 2 on a usage error.\n";
    veska::tools::ParsedArguments p = veska::tools::read_command_line(table, argc, argv, usage);
    if (p.positional.size() > 2) veska::tools::usage_error(tool, "too many arguments");
    // Both names have to be there before positional[0] and positional[1] are read below.
    if (p.positional.size() < 2) veska::tools::usage_error(tool, "an input and an output file are needed");
    o.input = p.positional[0];
    o.output = p.positional[1];
    // The checks across options come last, when each value has already passed its own handler.
    const std::string fault = combination_fault(o);
    if (!fault.empty()) veska::tools::usage_error(tool, fault);
    return o;
}

/// The warning for a trajectory denser than the processing stores over an hour.
void warn_if_dense(const std::vector<double>& hours, std::uint64_t every)
{
    const std::uint64_t limit = static_cast<std::uint64_t>(veska::nmax);
    // Counts over the times actually written, so --from, --to and --every have already had their
    // effect.
    const std::uint64_t most = veska::traj::most_within(hours, hour_run_window, 1);
    // Reaching the limit is already too many, since fewer than nmax records can be stored: the
    // warning starts at most == limit.
    if (most < limit) return;
    // The times are already thinned by --every, so the step found here applies on top of it: with
    // --every 2 and a further step of 3, the advice is 2 * 3 = 6.
    const std::uint64_t fits = veska::traj::every_that_fits(hours, hour_run_window, limit);
    std::fprintf(stderr,
                 "veska-traj: warning: %llu records written lie within one hour; veska stores fewer than %llu for a "
                 "run's window and stops on a run of an hour: convert with --every %llu\n",
                 static_cast<unsigned long long>(most), static_cast<unsigned long long>(limit),
                 static_cast<unsigned long long>(fits * every));
}

}  // namespace

int main(int argc, char** argv)
{
    veska::tools::prepare_tool_process();
    // Outside the try because usage faults go through usage_error, apart from the run's failures,
    // which end with status 1.
    const Options o = parse_options(argc, argv);
    try {
        // Precedes open, so that an output naming the input is refused before it could be touched.
        veska::tools::check_outputs({o.input}, {o.output});
        veska::tools::ToolOutput out;
        out.open(o.output, veska::tools::Writing::sequential);

        veska::traj::ConversionSettings settings;
        settings.scale = o.scale.value_or(TimeScale::gps_week_seconds);
        // SBET angles are in radians; text angles are in degrees unless --angles rad was given.
        settings.radians = !o.text || o.radians;
        // SBET records carry the attitude; for text it depends on the columns named. The converter
        // and the writer get the same flag, so angles are written only if they were converted.
        settings.attitude = !o.text || veska::traj::has_attitude(o.layout.columns);
        settings.date = o.date;
        settings.week = o.week;
        // One converter for the whole run, as it carries the previous time and the roll-over from
        // record to record.
        veska::traj::Converter converter(settings, o.input);
        veska::traj::TrajWriter writer(out, settings.attitude, o.selection);
        // Each record passes through the converter before the writer applies the selection, so one
        // outside --from and --to is still checked and still moves the time on. The sink refers to
        // both objects and must not outlive this block.
        const veska::traj::RecordSink sink = [&](const veska::traj::InputRecord& r,
                                                 const veska::traj::RecordPlace& place) {
            writer.add(converter.convert(r, place));
        };
        // Only the text reader is told the scale, which decides how a time column is read; for
        // SBET the scale matters to the converter alone.
        if (o.text)
            veska::traj::read_text(o.input, o.layout, settings.scale, sink);
        else
            veska::traj::read_sbet(o.input, sink);
        // Comes before the hours are read and the output is committed, so that the writer is done
        // with its records first.
        writer.finish();
        const std::vector<double>& hours = writer.hours();
        // Stopping here leaves the output uncommitted, and it guarantees the first and last
        // elements that the summary reads.
        if (hours.empty()) veska::stop(o.input + ": no record lies within --from and --to");
        out.commit();

        // When the trajectory itself goes to standard output, the summary moves to standard error
        // so as not to mix with the data.
        std::fprintf(veska::tools::is_standard_output(o.output) ? stderr : stdout,
                     "%llu trajectory records%s, %.6f to %.6f h, written to %s\n",
                     static_cast<unsigned long long>(hours.size()), settings.attitude ? " with attitude" : "",
                     hours.front(), hours.back(), o.output.c_str());
        // Only a warning: the output is already committed and the exit status stays 0.
        warn_if_dense(hours, o.selection.every);
        return 0;
    } catch (const veska::RunStop& e) {
        std::string_view message = e.message();
        // Drops a leading "*** " so that the line begins with the tool's name and then the plain
        // message.
        if (message.starts_with("*** ")) message.remove_prefix(4);
        // A string_view need not end in a null character, so the length is passed along as the
        // precision.
        std::fprintf(stderr, "%s: %.*s\n", tool, static_cast<int>(message.size()), message.data());
        return 1;
    }
}
