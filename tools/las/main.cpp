// veska-las: writes a flight line's surface points as a LAS 1.4 file (point data
// record format 6) in the UTM zone of the data or a CRS asked for, from a point file or
// straight from the line's control input; --las 1.2 writes the LAS 1.2 file of earlier
// versions (format 1, geographic WGS 84) from a point file.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.hpp"
#include "crs_choice.hpp"
#include "common/byte_stream.hpp"
#include "common/stop.hpp"
#include "line/line_report.hpp"
#include "scanner/epoch_date.hpp"
#include "scanner/scanner_header.hpp"
#include "formats/control_file.hpp"
#include "formats/point_records.hpp"
#include "line/flight_line.hpp"
#include "las_export.hpp"
#include "las_file.hpp"
#include "point_format_option.hpp"
#include "tool_output.hpp"
#include "tool_process.hpp"

namespace {

constexpr const char* tool = "veska-las";

// The command line as given, filled by the callbacks in parse_options(). An empty `control` means
// the points come from `input`; the rest of the tool chooses between the two sources by that test.
struct Options {
    veska::las::PointFormat format = veska::las::PointFormat::text;
    std::uint16_t source_id = 0;
    std::optional<std::int64_t> day_start_adjusted;  ///< from --date
    std::string scanner;                             ///< --scanner: the date from its header
    std::string control;                             ///< --control: the points straight from the line
    std::optional<int> epsg, vertical;               ///< --crs, --vertical
    bool las12 = false;                              ///< --las 1.2
    // Tells an explicit --format text from the default, which `format` alone cannot; needed to
    // refuse --format together with --control.
    bool format_given = false;
    std::string input, output;
};

/// The EPSG code of an option's value, or the usage error's text.
std::string take_epsg(const std::string& v, std::optional<int>& code)
{
    // The callbacks report by their return value: an empty string accepts the option, any other
    // text is the usage error. Callers must keep that convention.
    code = veska::tools::parse_epsg(v);
    if (!code) return "a CRS is given as EPSG:N, found '" + v + "'";
    return std::string();
}

// Reads plain decimal digits only, so a sign, a space or a hexadecimal prefix gives nothing.
// Leading zeros are accepted within the five characters: "00042" is 42.
std::optional<std::uint16_t> parse_source_id(std::string_view s)
{
    // Five digits bound the sum at 99999, so it cannot overflow; 65536 to 99999 are then refused
    // by the range check below.
    if (s.empty() || s.size() > 5) return std::nullopt;
    unsigned long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned long>(c - '0');
    }
    if (v > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(v);
}

/// The midnight of a date given as YYYY-MM-DD, as Adjusted Standard GPS time.
std::optional<std::int64_t> parse_date(std::string_view s)
{
    // The fixed length and the two dashes make the field positions below valid, so "2024-1-5" is
    // refused here.
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    int year = 0;
    unsigned month = 0, day = 0;
    // Parses exactly n characters at a fixed position. The end must be reached, since from_chars
    // would otherwise accept "1x" as 1.
    auto number = [&s](std::size_t at, std::size_t n, auto& v) {
        auto [end, ec] = std::from_chars(s.data() + at, s.data() + at + n, v);
        return ec == std::errc() && end == s.data() + at + n;
    };
    if (!number(0, 4, year) || !number(5, 2, month) || !number(8, 2, day)) return std::nullopt;
    // Calendar validity is checked there: 2023-02-30 and dates before 1980-01-06 give nothing. The
    // epoch day itself gives -1000000000, and the day after it -999913600.
    return veska::las::adjusted_gps_day_start(year, month, day);
}

/// The flight's date from the epoch text of a scanner file's header, as the midnight
/// that begins it in Adjusted Standard GPS time. Stops when the header holds none.
std::int64_t scanner_day_start(const std::string& scanner)
{
    veska::ByteReader in;
    in.open(scanner);
    veska::LineReport silent = veska::LineReport::silent();
    const veska::ScannerHeader hdr = veska::readhdr(in, silent.listing());
    bool early = false;
    const std::optional<std::int64_t> day = veska::las::epoch_day_start(hdr.epoch_text, early);
    // Both failures come back as an empty day, so the early date has to be told apart first;
    // otherwise the user would read that the text holds no date at all.
    if (early) veska::stop(scanner + ": the header's date is before the GPS time scale began (1980-01-06)");
    if (!day) {
        // Trailing blanks are cut from the quoted text: for "ABC   " the last other character is
        // at 2, so three characters are kept. A text of blanks alone finds npos and is quoted as
        // empty.
        const std::size_t end = hdr.epoch_text.find_last_not_of(' ');
        veska::stop(scanner + ": the header's epoch text '" +
                    hdr.epoch_text.substr(0, end == std::string::npos ? 0 : end + 1) +
                    "' begins with no date (YYYY/MM/DD, YYYY-MM-DD, YYYY.MM.DD or DD.MM.YYYY): give --date");
    }
    return *day;
}

// Builds the option table, reads the arguments through it and then checks the combinations. Those
// checks come after the whole command line is read, so the order in which the user gives the
// options does not matter.
Options parse_options(int argc, char** argv)
{
    // The callbacks below hold this object by reference and write into it while
    // read_command_line() runs, so it must be declared before the table and outlive the parsing.
    Options o;
    veska::tools::Option format = veska::tools::point_format_option(o.format);
    // Wraps the option's own callback to note that it was used. The init capture copies the old
    // callback before the assignment replaces it; reaching it through `format` by reference
    // instead would make the wrapper call itself.
    format.take = [&o, take = format.take](const std::string& v) {
        o.format_given = true;
        return take(v);
    };
    const veska::tools::OptionTable table{
        tool,
        {
            format,
            {"control", 0, "LINE.ctl",
             "the points straight from the line: its control input run through the flight line library with "
             "veska's output rules (selection, height correction, averaging), positions and times at full "
             "precision, the scan angle of each measurement; names in it are taken from its folder; the date from "
             "its scanner header's epoch text. No point file is then given",
             [&o](const std::string& v) {
                 o.control = v;
                 return std::string();
             }},
            {"crs", 0, "EPSG:N",
             "the CRS of X and Y, any projected or geographic CRS PROJ knows (default: the WGS 84 UTM zone of the "
             "data's centre, UPS north of 84 N or south of 80 S)",
             [&o](const std::string& v) { return take_epsg(v, o.epsg); }},
            {"vertical", 0, "EPSG:N",
             "the vertical CRS of the heights, e.g. EPSG:5773 (EGM96 height) (default: with --control, the "
             "datum veska-geoid recorded with the line's geoid grid, or ellipsoidal heights for a line without "
             "one; from a point file, ellipsoidal heights)",
             [&o](const std::string& v) { return take_epsg(v, o.vertical); }},
            {"las", 0, "1.4|1.2",
             "the LAS version: 1.4 (default) or the LAS 1.2 file of earlier versions, point data record format 1 "
             "with longitude and latitude in 1e-7 degree (a point file only)",
             [&o](const std::string& v) {
                 // The value is compared as text, so "1.40" or "1,4" is refused, and las12 changes
                 // only for an accepted value.
                 if (v != "1.4" && v != "1.2") return "the LAS version is 1.4 or 1.2, found '" + v + "'";
                 o.las12 = v == "1.2";
                 return std::string();
             }},
            {"source-id", 0, "N", "point source id of the flight line, 0..65535 (default 0)",
             [&o](const std::string& v) {
                 const auto id = parse_source_id(v);
                 if (!id) return "the source id must be an integer 0..65535, found '" + v + "'";
                 o.source_id = *id;
                 return std::string();
             }},
            {"date", 0, "YYYY-MM-DD",
             "the flight's date on the GPS time scale: GPS time is written as Adjusted Standard GPS time (global "
             "encoding bit 0) instead of seconds from the day's midnight; it counts before a date from a scanner "
             "header",
             [&o](const std::string& v) {
                 // An invalid date leaves the optional empty, which is also the state for no
                 // --date; the error text below is what tells the two apart.
                 o.day_start_adjusted = parse_date(v);
                 if (!o.day_start_adjusted) return "the date must be a date YYYY-MM-DD from 1980-01-06 on, found '" + v + "'";
                 return std::string();
             }},
            {"scanner", 0, "FILE",
             "the line's scanner file, for a point file: the date at the start of its header's epoch text "
             "(YYYY/MM/DD, YYYY-MM-DD, YYYY.MM.DD or DD.MM.YYYY) is the flight's date, as --date gives it",
             [&o](const std::string& v) {
                 o.scanner = v;
                 return std::string();
             }},
        }};
    const std::string usage =
        "Usage: veska-las [OPTION]... POINTFILE OUTPUT.las\n"
        "  or:  veska-las [OPTION]... --control LINE.ctl OUTPUT.las\n"
        "\n"
        "Writes a flight line's surface points as a LAS 1.4 file, point data record format 6.\n"
        "\n" +
        veska::tools::options_help(table) +
        "\n"
        "X and Y are in the CRS, 1 mm steps in a projected one (1e-7 degree in a geographic\n"
        "one), the offsets the whole kilometres (degrees) below the first point; Z is the\n"
        "height in millimetres. The CRS is recorded as OGC WKT, compound with the vertical\n"
        "CRS of the heights. GPS time is Adjusted Standard GPS time when the flight's date\n"
        "is known, otherwise the seconds from the flight day's midnight (GPS week time for a\n"
        "Sunday); a line that crosses midnight goes on past 86400 s. Every point is return 1\n"
        "of 1, never classified; intensity is the amplitude, user data the measurement index\n"
        "modulo 256, the point source id --source-id, scan angle the scanner's deflection\n"
        "from its nadir, positive to the right of the track (0 from a point file). Text\n"
        "records hold positions to 1e-6 degree and times to 3.6 ms, binary records to 1e-7\n"
        "degree and 0.36 ms; --control keeps the line's own precision.\n"
        "\n"
        "Exit status: 0 when the LAS file was written, 1 after a failure (one line on\n"
        "standard error), 2 on a usage error.\n";
    const veska::tools::ParsedArguments p = veska::tools::read_command_line(table, argc, argv, usage);
    // With --control the points come from the line, so the output is the only positional argument;
    // otherwise the point file precedes it.
    const std::size_t wanted = o.control.empty() ? 2 : 1;
    if (p.positional.size() > wanted) veska::tools::usage_error(tool, "too many arguments");
    // The indexing at the end of this function relies on this check: positional[0] and back() need
    // the arguments to be there.
    if (p.positional.size() < wanted)
        veska::tools::usage_error(tool, o.control.empty() ? "a point file and an output file are needed"
                                                           : "an output file is needed");
    if (!o.control.empty() && (o.format_given || !o.scanner.empty()))
        veska::tools::usage_error(tool, "--control reads the line itself: --format and --scanner go with a point file");
    // The 1.2 header has a fixed geographic WGS 84 key directory, and its writer takes records
    // from a point file, so a CRS, a vertical CRS or a line input could not be honoured.
    if (o.las12 && (!o.control.empty() || o.epsg || o.vertical))
        veska::tools::usage_error(tool, "--las 1.2 writes geographic WGS 84 from a point file: no --control, --crs or --vertical");
    o.input = o.control.empty() ? p.positional[0] : std::string();
    // The output is last in both forms: positional[1] after a point file, positional[0] with
    // --control.
    o.output = p.positional.back();
    return o;
}

/// The LAS 1.2 file of earlier versions, by the writer it has always had.
std::uint64_t write_las12(const Options& o)
{
    veska::las::SurveyPointReader points(o.input, o.format);
    veska::las::LasFileInfo info = veska::las::dated_info(o.source_id);
    // Without a date the flag stays false and LasWriter::add() writes seconds of the day. At thr =
    // 1.5 the record holds 5400, or the day's start plus 5400 when the date is known.
    if (o.day_start_adjusted) {
        info.adjusted_gps_time = true;
        info.day_start_adjusted = *o.day_start_adjusted;
    }
    // The header is written last, over a provisional one: the file is made under a
    // temporary name (or spooled, for a device or pipe) and put in place whole.
    veska::tools::ToolOutput out;
    out.open(o.output, veska::tools::Writing::seekable);
    veska::las::LasWriter las(out.fd(), o.output, info);
    veska::las::SurveyPoint p;
    while (points.next(p)) las.add(p);
    // Checked before finish() and commit(), so that an input without points stops the run instead
    // of putting a LAS file with no records in place.
    if (las.summary().points == 0) veska::stop(o.input + " holds no points");
    las.finish();
    // Must follow finish(), which still writes the buffered records and replaces the provisional
    // header through the same descriptor.
    out.commit();
    return las.summary().points;
}

/// The files a line's control input names as inputs, seen from the working folder (the
/// names taken from the control file's folder, as the line is run): with the control
/// input itself, none of them may be the LAS file, through a link either.
std::vector<std::string> line_inputs(const std::string& control)
{
    veska::RunControl rc;
    {
        veska::FreeReader in;
        in.open(control);
        rc = veska::read_control(in);
    }
    // Has to come before the file_name() calls, so that they see names taken from the control
    // file's folder. For "survey/a.ctl" that folder is "survey"; for plain "a.ctl" it is empty.
    veska::take_names_from(rc, std::filesystem::path(control).parent_path().string());
    std::vector<std::string> inputs{control, veska::file_name(rc.scanfile), veska::file_name(rc.gpsfile)};
    // The mark stands for a line without a geoid grid and is no path, so it must not enter the
    // comparison with the output.
    if (!veska::is_no_file_mark(rc.geoidfile)) inputs.push_back(veska::file_name(rc.geoidfile));
    return inputs;
}

}  // namespace

// Checks the paths, settles the flight's date, writes by one of the two writers and reports the
// count. A RunStop from any of these steps becomes one line on standard error and status 1.
int main(int argc, char** argv)
{
    veska::tools::prepare_tool_process();
    Options o = parse_options(argc, argv);
    try {
        // Reading the control input can itself stop the run, so it happens inside the try block.
        std::vector<std::string> inputs = o.control.empty() ? std::vector<std::string>{o.input} : line_inputs(o.control);
        if (!o.scanner.empty()) inputs.push_back(o.scanner);
        // Comes before the writers open the output, while an input named as the output by mistake
        // is still intact.
        veska::tools::check_outputs(inputs, {o.output});
        // --date wins: the scanner header is then not read at all, so an epoch text without a date
        // does no harm.
        if (!o.day_start_adjusted && !o.scanner.empty()) o.day_start_adjusted = scanner_day_start(o.scanner);
        std::uint64_t written = 0;
        if (o.las12) {
            written = write_las12(o);
        } else {
            // With --control and no --date, day_start_adjusted stays empty here, and the date is
            // left to export_las(), which has the line's own scanner header to take it from.
            veska::las::ExportRequest r;
            r.point_file = o.input;
            r.format = o.format;
            r.control = o.control;
            r.output = o.output;
            r.epsg = o.epsg;
            r.vertical = o.vertical;
            r.day_start_adjusted = o.day_start_adjusted;
            r.source_id = o.source_id;
            written = veska::las::export_las(r).points;
        }
        // When the LAS file itself goes to standard output, the count moves to standard error so
        // that it does not end up among the file's bytes.
        std::fprintf(veska::tools::is_standard_output(o.output) ? stderr : stdout, "%llu points written to %s\n",
                     static_cast<unsigned long long>(written), o.output.c_str());
        // Concerns text point files only, since --control does not pass through point records. It
        // goes to standard error, apart from the count.
        if (o.control.empty() && o.format == veska::las::PointFormat::text)
            std::fputs("veska-las: note: text point records hold positions to 1e-6 degree and times to 3.6 ms; "
                       "binary records keep 1e-7 degree and 0.36 ms\n",
                       stderr);
        return 0;
    } catch (const veska::RunStop& e) {
        std::fprintf(stderr, "%s: %s\n", tool, e.message().c_str());
        return 1;
    }
}
