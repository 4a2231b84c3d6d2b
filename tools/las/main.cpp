// veska-las: converts a VESKA point file into a LAS 1.2 file (point data record
// format 1, geographic WGS 84 coordinates) for lidar viewers and processing tools.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "command_line.hpp"
#include "common/byte_stream.hpp"
#include "common/stop.hpp"
#include "line/line_report.hpp"
#include "scanner/epoch_date.hpp"
#include "scanner/scanner_header.hpp"
#include "formats/point_records.hpp"
#include "las_file.hpp"
#include "point_format_option.hpp"
#include "tool_output.hpp"
#include "tool_process.hpp"

namespace {

constexpr const char* tool = "veska-las";

struct Options {
    veska::las::PointFormat format = veska::las::PointFormat::text;
    std::uint16_t source_id = 0;
    std::optional<std::int64_t> day_start_adjusted;  ///< from --date
    std::string scanner;                             ///< --scanner: the date from its header
    std::string input, output;
};

std::optional<std::uint16_t> parse_source_id(std::string_view s)
{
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
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    int year = 0;
    unsigned month = 0, day = 0;
    auto number = [&s](std::size_t at, std::size_t n, auto& v) {
        auto [end, ec] = std::from_chars(s.data() + at, s.data() + at + n, v);
        return ec == std::errc() && end == s.data() + at + n;
    };
    if (!number(0, 4, year) || !number(5, 2, month) || !number(8, 2, day)) return std::nullopt;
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
    const std::optional<veska::CalendarDate> date = veska::epoch_date(hdr.epoch_text);
    if (!date) {
        const std::size_t end = hdr.epoch_text.find_last_not_of(' ');
        veska::stop(scanner + ": the header's epoch text '" +
                    hdr.epoch_text.substr(0, end == std::string::npos ? 0 : end + 1) +
                    "' begins with no date (YYYY/MM/DD, YYYY-MM-DD, YYYY.MM.DD or DD.MM.YYYY): give --date");
    }
    const std::optional<std::int64_t> day = veska::las::adjusted_gps_day_start(
        date->year, static_cast<unsigned>(date->month), static_cast<unsigned>(date->day));
    if (!day) veska::stop(scanner + ": the header's date is before the GPS time scale began (1980-01-06)");
    return *day;
}

Options parse_options(int argc, char** argv)
{
    Options o;
    const veska::tools::OptionTable table{
        tool,
        {
            veska::tools::point_format_option(o.format),
            {"source-id", 0, "N", "point source id of the flight line, 0..65535 (default 0)",
             [&o](const std::string& v) {
                 const auto id = parse_source_id(v);
                 if (!id) return "the source id must be an integer 0..65535, found '" + v + "'";
                 o.source_id = *id;
                 return std::string();
             }},
            {"date", 0, "YYYY-MM-DD",
             "the flight's date on the GPS time scale: GPS time is written as Adjusted Standard GPS time (global "
             "encoding 1) instead of seconds of the day (GPS week time, global encoding 0)",
             [&o](const std::string& v) {
                 o.day_start_adjusted = parse_date(v);
                 if (!o.day_start_adjusted) return "the date must be a date YYYY-MM-DD from 1980-01-06 on, found '" + v + "'";
                 return std::string();
             }},
            {"scanner", 0, "FILE",
             "the line's scanner file: the date at the start of its header's epoch text (YYYY/MM/DD, YYYY-MM-DD, "
             "YYYY.MM.DD or DD.MM.YYYY) is the flight's date, as --date gives it; --date, when given too, counts",
             [&o](const std::string& v) {
                 o.scanner = v;
                 return std::string();
             }},
        }};
    const std::string usage =
        "Usage: veska-las [--format text|binary] [--source-id N] [--date YYYY-MM-DD | --scanner FILE] POINTFILE\n"
        "       OUTPUT.las\n"
        "\n"
        "Converts a VESKA point file into LAS 1.2, point data record format 1.\n"
        "\n" +
        veska::tools::options_help(table) +
        "\n"
        "X is the longitude and Y the latitude in units of 1e-7 degree, Z the height in\n"
        "millimetres; GPS time is the point time in seconds of the day, intensity the\n"
        "amplitude, user data the measurement index modulo 256. The coordinate system is\n"
        "recorded as geographic WGS 84 (EPSG 4326). Text records hold positions to 1e-6\n"
        "degree and times to 3.6 ms, binary records to 1e-7 degree and 0.36 ms.\n"
        "\n"
        "Exit status: 0 when the LAS file was written, 1 after a failure (one line on\n"
        "standard error), 2 on a usage error.\n";
    const veska::tools::ParsedArguments p = veska::tools::read_command_line(table, argc, argv, usage);
    if (p.positional.size() > 2) veska::tools::usage_error(tool, "too many arguments");
    if (p.positional.size() < 2) veska::tools::usage_error(tool, "a point file and an output file are needed");
    o.input = p.positional[0];
    o.output = p.positional[1];
    return o;
}

}  // namespace

int main(int argc, char** argv)
{
    veska::tools::prepare_tool_process();
    Options o = parse_options(argc, argv);
    try {
        veska::tools::check_outputs(o.scanner.empty() ? std::vector<std::string>{o.input}
                                                      : std::vector<std::string>{o.input, o.scanner},
                                    {o.output});
        if (!o.day_start_adjusted && !o.scanner.empty()) o.day_start_adjusted = scanner_day_start(o.scanner);
        veska::las::SurveyPointReader points(o.input, o.format);
        veska::las::LasFileInfo info = veska::las::dated_info(o.source_id);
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
        if (las.summary().points == 0) veska::stop(o.input + " holds no points");
        las.finish();
        out.commit();
        std::fprintf(veska::tools::is_standard_output(o.output) ? stderr : stdout, "%llu points written to %s\n",
                     static_cast<unsigned long long>(las.summary().points), o.output.c_str());
        if (o.format == veska::las::PointFormat::text)
            std::fputs("veska-las: note: text point records hold positions to 1e-6 degree and times to 3.6 ms; "
                       "binary records keep 1e-7 degree and 0.36 ms\n",
                       stderr);
        return 0;
    } catch (const veska::RunStop& e) {
        std::fprintf(stderr, "%s: %s\n", tool, e.message().c_str());
        return 1;
    }
}
