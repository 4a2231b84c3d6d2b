// veska-traj: INS trajectories converted into the processing's trajectory text. A
// simulated flight with large attitude angles, across midnight and the heading's +-180
// degree seam, is processed once with the simulator's own text trajectory and once with
// its SBET records (and text exports made here from them) converted; the points must
// agree. Then the time scales, the angle mapping of single records, the refusals and the
// warning on a trajectory denser than the processing stores over an hour.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "common/byte_stream.hpp"
#include "point_files.hpp"
#include "support/run_veska.hpp"
#include "support/test_files.hpp"

namespace veska::test {
namespace {

namespace fs = std::filesystem;

// Drives the converter and the simulator as separate programs and judges them by exit status,
// error text and the files they leave. SBET input is built or read as arrays of 17 doubles, which
// sbet_bytes packs into file bytes and read_sbet unpacks. The round-trip fixture simulates one
// flight for its whole suite and keeps the reference points in static members; its tests swap in a
// converted trajectory and compare the points that result. The remaining tests are tables of
// cases, each giving options and the numbers or message expected, mostly run in a fresh temporary
// folder.
const std::string traj_tool = VESKA_TOOLS_DIR "/traj/veska-traj";
const std::string simflight_tool = VESKA_TOOLS_DIR "/simflight/veska-simflight";

// Radians in one degree: multiply by it to get radians for an SBET record, divide by it to get
// degrees for a text export.
constexpr double deg = std::numbers::pi / 180;
/// The simulator's flight day: the scanner header's date, a Thursday.
constexpr double thursday = 4 * 86400.0;

// Plain names in args, such as "in" and "out", are looked up in `dir`; points_with passes an empty
// `dir` and gives whole paths instead.
RunResult run_traj(const std::string& dir, const std::vector<std::string>& args)
{
    RunSetup setup;
    setup.args = args;
    // The limit also has to cover the dense trajectories below, of up to 500000 records each.
    setup.timeout_seconds = 120;
    return run_program(traj_tool, dir, setup);
}

// ---- SBET records ------------------------------------------------------------------

using SbetRecord = std::array<double, 17>;

/// A record with time, latitude, longitude (radians), height, roll, pitch, platform
/// heading and wander angle (radians); velocities, accelerations and rates zero.
SbetRecord sbet(double t, double lat, double lon, double h, double roll, double pitch, double platform,
                double wander)
{
    // The braces set all 17 values to zero, so the fields not assigned below (4 to 6 and 11 to 16)
    // go into the file as zeros rather than leftover memory.
    SbetRecord r{};
    r[0] = t;
    r[1] = lat;
    r[2] = lon;
    r[3] = h;
    r[7] = roll;
    r[8] = pitch;
    r[9] = platform;
    r[10] = wander;
    return r;
}

// Packs the records without header or gaps: 17 doubles of 8 bytes make 136 bytes a record. No
// records give an empty string, and a test can append stray bytes to the result to make a broken
// file.
std::string sbet_bytes(const std::vector<SbetRecord>& records)
{
    // The string gets its full size first because the loop writes through a raw pointer, which
    // put_le_u32 returns moved on by four bytes.
    std::string bytes(records.size() * 136, '\0');
    auto* p = reinterpret_cast<std::uint8_t*>(bytes.data());
    for (const SbetRecord& r : records)
        for (double v : r) {
            // The bit pattern is copied, not converted, so a NaN latitude reaches the file as a
            // NaN.
            std::uint64_t u;
            std::memcpy(&u, &v, 8);
            // Low half first, then the high half: together they give the eight bytes of a
            // little-endian double whatever the byte order of the machine.
            p = put_le_u32(p, static_cast<std::uint32_t>(u));
            p = put_le_u32(p, static_cast<std::uint32_t>(u >> 32));
        }
    return bytes;
}

// The inverse of sbet_bytes, used to derive the text exports from the simulator's own records.
std::vector<SbetRecord> read_sbet(const std::string& path)
{
    const std::string bytes = read_file(path);
    // An EXPECT, since gtest's ASSERT macros need a function that returns void. Bytes beyond the
    // last whole record fail here; the division below would drop them silently.
    EXPECT_EQ(bytes.size() % 136, 0u);
    std::vector<SbetRecord> records(bytes.size() / 136);
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    for (SbetRecord& r : records)
        for (double& v : r) {
            // The high word is widened to 64 bits before the shift, because shifting a 32-bit
            // value by 32 is undefined.
            const std::uint64_t u = le_u32(p) | (std::uint64_t{le_u32(p + 4)} << 32);
            std::memcpy(&v, &u, 8);
            p += 8;
        }
    return records;
}

// ---- Text --------------------------------------------------------------------------

std::string shortest(double v)
{
    // std::to_chars without a precision writes the fewest digits that read back as the same
    // double, so the text itself loses nothing. It adds no terminating zero, hence the string is
    // built from the start and end pointers. The longest double takes 24 characters.
    char s[32];
    return std::string(s, std::to_chars(s, s + sizeof s, v).ptr);
}

// One row for each line, an empty one for a blank line. A row ends at the first field that does
// not read as a number, so rows may differ in length and callers check the size or use at().
std::vector<std::vector<double>> numbers_of(const std::string& text)
{
    std::vector<std::vector<double>> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<double> row;
        std::istringstream fields(line);
        for (double v; fields >> v;) row.push_back(v);
        rows.push_back(row);
    }
    return rows;
}

/// A GPS time as UTC text, YYYY-MM-DD, `separator`, HH:MM:SS.fff: seconds after the
/// simulator's flight day (2003-06-12) began on the GPS scale, when GPS ran 13 s ahead.
std::string utc_text(double gps_seconds_of_day, char separator)
{
    using namespace std::chrono;
    // Midnight on the GPS scale, 86400 s, becomes 86387 s, that is 23:59:47 UTC on the flight day.
    // The two midnights therefore fall at different records.
    const double utc = gps_seconds_of_day - 13;
    // Rounding down also handles times before UTC midnight of the flight day: 5 s GPS gives -8 s,
    // day -1 and second 86392 of that day, 23:59:52. A cast to int would give day 0 and a negative
    // time.
    const double day = std::floor(utc / 86400);
    const double sod = utc - day * 86400;
    const year_month_day date{sys_days(2003y / June / 12) + days(static_cast<int>(day))};
    const int hh = static_cast<int>(sod / 3600), mm = static_cast<int>((sod - hh * 3600) / 60);
    // Only the seconds keep a fraction; hours and minutes were cut to whole numbers above.
    const double ss = sod - hh * 3600 - mm * 60;
    char s[32];
    // The fixed format keeps very small seconds from being written with an exponent, which would
    // not be a time of day.
    std::string sec(s, std::to_chars(s, s + sizeof s, ss, std::chars_format::fixed).ptr);
    // Restores the leading zero that to_chars leaves out, so 5.2 becomes "05.2".
    if (ss < 10) sec = "0" + sec;
    // The buffer can be used again here because `sec` already holds its own copy of the seconds.
    std::snprintf(s, sizeof s, "%04d-%02u-%02u%c%02d:%02d:", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), separator, hh, mm);
    return s + sec;
}

// ---- The simulated flight ----------------------------------------------------------

/// veska run in `dir` on the control input the simulator wrote there.
RunResult run_flight(const std::string& dir)
{
    RunSetup setup;
    setup.input_path = "flight.ctl";
    return run_veska(dir, setup);
}

/// A flight across GPS and UTC midnight (23:59:56 GPS to 00:00:18), banked 25 degrees,
/// nose 15 degrees down, its heading swaying 5 degrees about 178: its text trajectory and
/// SBET, and veska's points from the text, in `dir`/truth.
class SbetRoundTrip : public ::testing::Test {
protected:
    // Runs once before the suite's tests, so that the simulation and the reference run are not
    // repeated for each of them. The tests only read dir_/truth and work on copies of it.
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        const std::string truth = dir_->file("truth");
        RunSetup setup;
        // The start of 23.9995 h is 86398.2 s, so 20 s of flight pass midnight. A heading of 178
        // swaying by 5 reaches 183, which is written as -177, so the seam is crossed as well.
        setup.args = {"--out",        truth, "--trajectory-format", "sbet", "--duration", "20", "--meas", "40",
                      "--start",      "23.9995", "--roll", "25", "--roll-amp", "10", "--pitch", "-15",
                      "--pitch-amp",  "5", "--heading", "178", "--heading-amp", "5", "--heading-period", "6",
                      "--truth",      "off"};
        setup.timeout_seconds = 120;
        const RunResult sim = run_program(simflight_tool, "", setup);
        ASSERT_EQ(sim.status, 0) << sim.errors;
        const RunResult run = run_flight(truth);
        ASSERT_EQ(run.status, 0) << run.errors;
        points_ = read_file(dir_->file("truth/flight.pts"));
    }
    static void TearDownTestSuite() { delete dir_; }

    /// veska's points with the trajectory text that veska-traj makes of `input` (a file
    /// under the folder) with `options`.
    static std::string points_with(const std::string& input, std::vector<std::string> options)
    {
        // Both the copy and its output are replaced at each call, so the points are returned as
        // text and not as a path.
        const std::string run = dir_->file("run");
        // The folder of the call before must go first: fs::copy without options fails on files
        // that already exist.
        fs::remove_all(run);
        fs::copy(dir_->file("truth"), run);
        // Takes the simulator's own trajectory out of the copy. Otherwise a converter that wrote
        // nothing would leave it in place and the points would agree without any conversion.
        fs::remove(run + "/flight.traj");
        // The input and then the output follow the options on the command line.
        options.push_back(input);
        options.push_back(run + "/flight.traj");
        const RunResult conv = run_traj("", options);
        EXPECT_EQ(conv.status, 0) << conv.errors;
        // Error output must be empty too, so a warning fails the test even when the status is 0.
        EXPECT_EQ(conv.errors, "");
        const RunResult veska = run_flight(run);
        EXPECT_EQ(veska.status, 0) << veska.errors;
        return read_file(run + "/flight.pts");
    }

    // A pointer, so that the folder is made in SetUpTestSuite and deleted in TearDownTestSuite
    // rather than at program start and exit.
    static inline TempDir* dir_ = nullptr;
    static inline std::string points_;
};

TEST_F(SbetRoundTrip, TheSimulatorsSbetGivesTheSamePointsAsItsTextTrajectory)
{
    // Guards the comparison at the end: two empty or nearly empty point files would be equal as
    // well.
    ASSERT_GT(points_.size(), 100000u);
    // The flight crosses the seam and midnight, where a wrong heading or day would show.
    const auto records = numbers_of(read_file(dir_->file("truth/flight.traj")));
    // Headings above 179 and below -179 must both occur, which shows that the records lie on both
    // sides of the seam.
    bool east = false, west = false;
    for (const auto& r : records) {
        east = east || r[6] > 179;
        west = west || r[6] < -179;
    }
    EXPECT_TRUE(east && west);
    // The first field is in hours and runs on past 24 after midnight instead of starting again at
    // 0.
    EXPECT_LT(records.front()[0], 24);
    EXPECT_GT(records.back()[0], 24);
    // Compared byte for byte, without tolerance.
    EXPECT_EQ(points_with(dir_->file("truth/flight.sbet"), {}), points_);
}

// Each export is written from the same SBET records, so a difference in the points comes from the
// text layout or its reading. The layouts vary column order, angle unit, time scale, separators,
// line ends and how the heading is given.
TEST_F(SbetRoundTrip, TextExportsInOtherLayoutsGiveTheSamePoints)
{
    const std::vector<SbetRecord> records = read_sbet(dir_->file("truth/flight.sbet"));
    ASSERT_GT(records.size(), 200u);
    struct Export {
        const char* name;
        std::vector<std::string> options;
        // A plain function pointer is enough because the lambdas below capture nothing.
        std::string (*line)(const SbetRecord&);
    };
    // The first layout writes platform heading and wander as two columns and leaves the
    // subtraction to the converter; its constant 7 fills the column named "-". The other two
    // subtract the wander themselves. The last also takes off a whole turn, so a heading of 178 is
    // written as -182 and must be brought back into range. The UTC layouts subtract `thursday` to
    // turn seconds of the week into seconds of the flight day.
    const Export exports[] = {
        // Radians in another order, with a column passed over and the wander angle.
        {"radians, reordered, week seconds",
         {"--format", "text", "--angles", "rad", "--columns", "heading,wander,-,lon,lat,time,h,pitch,roll"},
         [](const SbetRecord& r) {
             return shortest(r[9]) + " " + shortest(r[10]) + " 7 " + shortest(r[2]) + " " + shortest(r[1]) + " " +
                    shortest(r[0]) + " " + shortest(r[3]) + " " + shortest(r[8]) + " " + shortest(r[7]) + "\n";
         }},
        // Comma-separated degrees with UTC date-times (a blank before the time) across midnight.
        {"UTC with commas and a header",
         {"--format", "text", "--time", "utc", "--skip", "2", "--delimiter", ",", "--columns",
          "time,lat,lon,h,roll,pitch,heading"},
         [](const SbetRecord& r) {
             return utc_text(r[0] - thursday, ' ') + " , " + shortest(r[1] / deg) + "," + shortest(r[2] / deg) + "," +
                    shortest(r[3]) + "," + shortest(r[7] / deg) + "," + shortest(r[8] / deg) + "," +
                    shortest((r[9] - r[10]) / deg) + "\r\n";
         }},
        // Blank-separated: the date and the time of day are two fields that make one column.
        {"UTC between blanks",
         {"--format", "text", "--time", "utc", "--columns", "lat,lon,time,h,roll,pitch,heading"},
         [](const SbetRecord& r) {
             return shortest(r[1] / deg) + "\t" + shortest(r[2] / deg) + " " + utc_text(r[0] - thursday, ' ') + " " +
                    shortest(r[3]) + " " + shortest(r[7] / deg) + " " + shortest(r[8] / deg) + " " +
                    shortest((r[9] - r[10]) / deg - 360) + "\n";
         }},
    };
    const std::vector<SourcePoint> expected = read_text_points(points_);
    for (const Export& e : exports) {
        SCOPED_TRACE(e.name);
        std::string text = "# exported trajectory\ntime,lat,lon,h,roll,pitch,heading\n";
        // Only the layout with --skip 2 keeps the two lines at the top; for the others the text
        // starts at the first record.
        if (std::find(e.options.begin(), e.options.end(), "--skip") == e.options.end()) text.clear();
        for (const SbetRecord& r : records) text += e.line(r);
        write_file(dir_->file("export.txt"), text);
        const std::string pts = points_with(dir_->file("export.txt"), e.options);
        // The same points to the last digit printed: the exports' decimal angles and
        // times are not the simulator's doubles.
        const std::vector<SourcePoint> got = read_text_points(pts);
        // Fatal, because the loop below indexes both lists by the same k.
        ASSERT_EQ(got.size(), expected.size());
        std::size_t same_lines = 0;
        for (std::size_t k = 0; k < got.size(); ++k) {
            const SourcePoint &a = got[k], &b = expected[k];
            ASSERT_NEAR(a.thr, b.thr, 1.5e-6) << k;
            ASSERT_LE(std::llabs(a.lat_e7 - b.lat_e7), 10) << k;
            ASSERT_LE(std::llabs(a.lon_e7 - b.lon_e7), 10) << k;
            ASSERT_LE(std::llabs(a.h_mm - b.h_mm), 10) << k;
            ASSERT_EQ(a.ampl, b.ampl);
            ASSERT_EQ(a.index, b.index);
            // Adds 1 when time and position are all identical, since a bool counts as 0 or 1.
            same_lines += a.thr == b.thr && a.lat_e7 == b.lat_e7 && a.lon_e7 == b.lon_e7 && a.h_mm == b.h_mm;
        }
        // The tolerances above would let a small constant shift of all points pass. Requiring more
        // than 99 in 100 to be identical rules that out.
        EXPECT_GT(same_lines, got.size() * 99 / 100);
    }
}

// ---- Times and angles of single records ----------------------------------------------

/// Runs veska-traj in `dir` with the options, from the file "in" to "out".
RunResult run_in_out(const TempDir& dir, std::vector<std::string> options)
{
    // "in" and "out" are relative to the folder, and error messages quote them that way, which
    // lets the refusal tests compare whole messages.
    options.push_back("in");
    options.push_back("out");
    return run_traj(dir.path().string(), options);
}

/// Runs veska-traj on `input` in a fresh folder; the numbers of its output lines.
std::vector<std::vector<double>> converted(const std::string& input, const std::vector<std::string>& options)
{
    // The folder lasts until the function returns, after the output has been read into numbers.
    TempDir dir;
    write_file(dir.file("in"), input);
    const RunResult r = run_in_out(dir, options);
    EXPECT_EQ(r.status, 0) << r.errors;
    return numbers_of(read_file(dir.file("out")));
}

// at() throws on an empty row, so a blank output line fails the test instead of reading outside
// the row.
std::vector<double> hours_of(const std::vector<std::vector<double>>& rows)
{
    std::vector<double> h;
    for (const auto& r : rows) h.push_back(r.at(0));
    return h;
}

// Without --date, hour 0 is the GPS midnight before the first record. UTC is moved to the GPS
// scale first: at the end of 2016 GPS led by 17 s, then by 18 s. So 23:59:59 becomes 16 s past the
// next midnight, 23:59:60.5 becomes 17.5 s and 00:00:00 becomes 18 s, and the leap second leaves
// no gap or repeat.
TEST(TrajTimes, EveryScaleCountsHoursFromTheFlightsGpsMidnight)
{
    const std::vector<std::string> text = {"--format", "text", "--columns", "time,lat,lon,h"};
    struct Case {
        const char* name;
        std::string lines;
        std::vector<std::string> options;
        std::vector<double> hours;
    };
    // Works on a copy, so `text` stays the same for the other cases.
    const auto with = [&text](std::vector<std::string> more) {
        std::vector<std::string> o = text;
        o.insert(o.end(), more.begin(), more.end());
        return o;
    };
    // Weeks start on Sunday, so 381600 s less four days (345600 s) is 36000 s, 10 h on Thursday. A
    // date one day earlier adds 24 h, giving 34. 2003-06-12 lies in GPS week 1222, so naming 1223
    // adds 168 h, giving 178. A time that falls from 604799 to 0.5 is taken as the next week,
    // 604800.5 s, and with Saturday as the date 0.5 s is read as the Sunday after it.
    const Case cases[] = {
        {"week seconds: Thursday 10 h", "381600 60 10 400\n381601.5 60 10 400\n", text, {10, 10 + 1.5 / 3600}},
        {"week seconds past the end of the week",
         "604799 60 10 400\n0.5 60 10 400\n",
         text,
         {(604799 - 6 * 86400) / 3600.0, (604800.5 - 6 * 86400) / 3600.0}},
        {"--date the day before", "381600 60 10 400\n", with({"--date", "2003-06-11"}), {34}},
        {"--date and --gps-week", "381600 60 10 400\n", with({"--date", "2003-06-12", "--gps-week", "1223"}), {178}},
        {"--date a week day after the records'", "0.5 60 10 400\n", with({"--date", "2003-06-14"}),
         {24 + 0.5 / 3600}},
        {"day seconds past midnight", "86399.5 60 10 400\n0.5 60 10 400\n", with({"--time", "day-seconds"}),
         {86399.5 / 3600, 24 + 0.5 / 3600}},
        {"hours past midnight", "23.9 60 10 400\n0.1 60 10 400\n", with({"--time", "hours"}), {23.9, 24.1}},
        {"UTC over the leap second of 2016",
         "2016-12-31T23:59:59 60 10 400\n2016-12-31T23:59:60.5 60 10 400\n2017-01-01T00:00:00Z 60 10 400\n",
         with({"--time", "utc"}),
         {16 / 3600.0, 17.5 / 3600.0, 18 / 3600.0}},
        {"UTC over the first leap second, 1981",
         "1981-06-30T23:59:59 60 10 400\n1981-07-01T00:00:00 60 10 400\n", with({"--time", "utc"}),
         {23 + 3599 / 3600.0, 24 + 1 / 3600.0}},
        {"UTC with --date the day before", "2026-06-01T23:59:59.5 60 10 400\n",
         with({"--time", "utc", "--date", "2026-05-31"}), {48 + 17.5 / 3600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> hours = hours_of(converted(c.lines, c.options));
        ASSERT_EQ(hours.size(), c.hours.size());
        // 1e-12 h is 3.6 nanoseconds, so a single leap second or a rounded time would show.
        for (std::size_t k = 0; k < hours.size(); ++k) EXPECT_NEAR(hours[k], c.hours[k], 1e-12) << k;
    }
}

TEST(TrajTimes, FromToAndEveryChooseTheRecordsWritten)
{
    std::string lines;
    // Ten records one second apart, starting at 10 h.
    for (int k = 0; k < 10; ++k) lines += std::to_string(381600 + k) + " 60 10 400\n";
    const std::vector<std::string> text = {"--format", "text", "--columns", "time,lat,lon,h"};
    struct Case {
        std::vector<std::string> options;
        std::vector<int> seconds;  // after 10 h
    };
    // Both limits are inclusive: records 2 and 7 are written. The count of --every starts at the
    // first record inside the window, not at the start of the file: 10.0005 h is 1.8 s after 10 h,
    // so the first record is 2 and the next 6, where a count from the file's start would give 4
    // and 8.
    const Case cases[] = {
        {{"--every", "3"}, {0, 3, 6, 9}},
        {{"--from", shortest(10 + 2 / 3600.0), "--to", shortest(10 + 7 / 3600.0)}, {2, 3, 4, 5, 6, 7}},
        {{"--from", "10.0005", "--every", "4"}, {2, 6}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> o = text;
        o.insert(o.end(), c.options.begin(), c.options.end());
        const std::vector<double> hours = hours_of(converted(lines, o));
        ASSERT_EQ(hours.size(), c.seconds.size());
        for (std::size_t k = 0; k < hours.size(); ++k) EXPECT_NEAR(hours[k], 10 + c.seconds[k] / 3600.0, 1e-12);
    }
}

TEST(TrajAngles, SbetAnglesBecomeVeskasPitchRollAndTrueHeading)
{
    // Roll, pitch, platform heading, wander (degrees) -> pitch, roll, heading written.
    struct Case {
        double roll, pitch, platform, wander;
        double want_pitch, want_roll, want_heading;
    };
    // The heading written is platform less wander, brought into the range above -180 up to 180:
    // 200 - 15 = 185 becomes -175, 350 + 20 = 370 becomes 10, and 90 - 270 = -180 becomes 180.
    // Pitch and roll change places between the record and the output.
    const Case cases[] = {
        {10, 5, 200, 15, 5, 10, -175},     // past 180: counted the other way round
        {-30, -20, 350, -20, -20, -30, 10},  // a negative wander past a whole turn
        {0, 0, 180, 0, 0, 0, 180},         // 180 itself stays
        {0, 0, 90, 270, 0, 0, 180},        // -180 is written as 180
        {45, 80, 0, 30, 80, 45, -30},
    };
    std::vector<SbetRecord> records;
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        // Each record is one second later than the one before, since a repeated time is refused.
        records.push_back(sbet(thursday + 36000 + static_cast<double>(k), 60.5 * deg, -150.25 * deg, 1234.5,
                               c.roll * deg, c.pitch * deg, c.platform * deg, c.wander * deg));
    }
    const auto rows = converted(sbet_bytes(records), {});
    ASSERT_EQ(rows.size(), std::size(cases));
    for (std::size_t k = 0; k < rows.size(); ++k) {
        SCOPED_TRACE(k);
        const Case& c = cases[k];
        ASSERT_EQ(rows[k].size(), 7u);
        EXPECT_NEAR(rows[k][1], 60.5, 1e-12);
        EXPECT_NEAR(rows[k][2], -150.25, 1e-12);
        // The height needs no change of unit, so it must come back exactly; latitude and longitude
        // pass through radians and get a tolerance.
        EXPECT_EQ(rows[k][3], 1234.5);
        EXPECT_NEAR(rows[k][4], c.want_pitch, 1e-12);
        EXPECT_NEAR(rows[k][5], c.want_roll, 1e-12);
        EXPECT_NEAR(rows[k][6], c.want_heading, 1e-12);
        // A heading that rounding carries just past 180 would satisfy the nearness check above but
        // not this range.
        EXPECT_GT(rows[k][6], -180);
        EXPECT_LE(rows[k][6], 180);
    }
    // Without attitude columns a text export gives four values a line.
    const auto plain = converted("381600 60 10 400\n", {"--format", "text", "--columns", "time,lat,lon,h"});
    ASSERT_EQ(plain.size(), 1u);
    // Compares the whole row, so a fifth value would fail as well.
    EXPECT_EQ(plain[0], (std::vector<double>{10, 60, 10, 400}));
}

// ---- Refusals -----------------------------------------------------------------------

TEST(TrajRefusals, ABadRecordIsNamedAndNothingIsLeftBehind)
{
    // Only time and latitude vary; the other fields are valid constants, so each SBET case has a
    // single fault to report.
    const auto rec = [](double t, double lat) { return sbet(t, lat * deg, 0.2, 100, 0, 0, 0, 0); };
    const std::vector<std::string> text = {"--format", "text", "--columns", "time,lat,lon,h,roll,pitch,heading"};
    const std::vector<std::string> utc = {"--format", "text", "--time", "utc", "--columns", "time,lat,lon,h"};
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> options;
        std::string message;  ///< after "veska-traj: in: "
    };
    const Case cases[] = {
        {"time going back", sbet_bytes({rec(100, 60), rec(101, 60), rec(100.5, 60)}), {},
         "record 3: the time goes back 0.5 s from the record before"},
        {"time repeated", sbet_bytes({rec(100, 60), rec(100, 60)}), {},
         "record 2: the time repeats the one of the record before"},
        {"NaN", sbet_bytes({rec(100, 60), rec(101, NAN)}), {}, "record 2: the latitude is NaN"},
        {"latitude beyond 90", sbet_bytes({rec(100, 90.5)}), {}, "record 1: the latitude 90.5 degrees lies beyond 90"},
        {"part of a record", sbet_bytes({rec(100, 60), rec(101, 60)}) + "12345", {},
         "277 bytes are not a whole number of 136-byte SBET records (2 records and 5 bytes)"},
        {"no record", "", {}, "holds no SBET record"},
        {"too few columns", "1 60 10 400 0 0 0\n\n2 60 10 400 0 0\n", text,
         "record 2 (line 3): 6 columns, fewer than the 7 named"},
        {"not a number", "1 60 10 400 0 0 0\n2 60 1o 400 0 0 0\n", text,
         "record 2 (line 2): the lon column holds '1o', not a number"},
        {"text time going back", "2 60 10 400 0 0 0\n1 60 10 400 0 0 0\n", text,
         "record 2 (line 2): the time goes back 1 s from the record before"},
        {"not a date-time", "2026-06-01T23:59 60 10 400\n", utc,
         "record 1 (line 1): the time '2026-06-01T23:59' is not a UTC date-time YYYY-MM-DDTHH:MM:SS[.s] from "
         "1980-01-06 on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("in"), c.input);
        // An output from an earlier run is already there; a refused conversion must leave its
        // content as it was.
        write_file(dir.file("out"), "earlier\n");
        const RunResult r = run_in_out(dir, c.options);
        // Status 1 stands for input that cannot be converted, while wrong options end with status
        // 2.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.errors, "veska-traj: in: " + c.message + "\n");
        EXPECT_EQ(r.listing, "");
        EXPECT_EQ(read_file(dir.file("out")), "earlier\n");
        // Just "in" and "out" may be in the folder: a temporary file left by the converter would
        // make three entries.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
    }
}

TEST(TrajRefusals, OptionsThatDoNotFitAreUsageErrors)
{
    struct Case {
        std::vector<std::string> options;
        std::string message;
    };
    // The dates are also checked against the calendar: 2026-02-30 has the right form but is
    // refused.
    const Case cases[] = {
        {{"--format", "text"}, "--format text needs --columns, e.g. time,lat,lon,h,roll,pitch,heading"},
        {{"--columns", "time,lat,lon,h"},
         "--columns, --skip, --delimiter and --angles are for --format text (SBET records are laid out, their "
         "angles in radians)"},
        {{"--format", "text", "--columns", "time,lat,h"}, "the columns need lon (time, lat, lon and h)"},
        {{"--format", "text", "--columns", "time,lat,lon,h,roll,heading"},
         "the columns need roll, pitch and heading together, or none of them"},
        {{"--format", "text", "--columns", "time,lat,lon,h,speed"},
         "unknown column 'speed' (time, lat, lon, h, roll, pitch, heading, wander, -)"},
        {{"--time", "hours", "--date", "2026-06-01"},
         "--date has no use with --time day-seconds or hours: those times count from the flight's midnight"},
        {{"--gps-week", "2400"}, "--gps-week needs --date: the week ties the seconds of the week to the date's day"},
        {{"--date", "2026-02-30"}, "the date must be a date YYYY-MM-DD from 1980-01-06 on, found '2026-02-30'"},
        {{"--from", "11", "--to", "10"}, "--from must not be later than --to"},
        {{"--every", "0"}, "--every takes a count of at least 1, found '0'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // No "in" is written here, so the message expected can only appear if the options are
        // checked before the input is missed.
        TempDir dir;
        const RunResult r = run_in_out(dir, c.options);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.errors, "veska-traj: " + c.message + " (try 'veska-traj --help')\n");
        EXPECT_FALSE(fs::exists(dir.file("out")));
    }
}

// ---- Dense trajectories -------------------------------------------------------------

/// Lines of a file.
std::size_t line_count(const std::string& path)
{
    // Counts line ends, so a last line without one is not counted.
    const std::string text = read_file(path);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(TrajDense, MoreRecordsWithinAnHourThanVeskaStoresAreToldWithTheEveryThatFits)
{
    // 488000 records at 200 Hz; then 500000 at 100 Hz, spread over more than an hour.
    TempDir dir;
    std::vector<SbetRecord> records;
    // 488000 records at 200 a second span 2440 s, well inside an hour. Dividing by 200.0 keeps the
    // fractions; a whole-number division would repeat times.
    for (int k = 0; k < 488000; ++k) records.push_back(sbet(thursday + 36000 + k / 200.0, 1, 0.2, 100, 0, 0, 0, 0));
    write_file(dir.file("dense.sbet"), sbet_bytes(records));
    records.clear();
    // 5000 s at 100 a second: more records than in the first file, but only about 360000 of them
    // within an hour.
    for (int k = 0; k < 500000; ++k) records.push_back(sbet(thursday + 36000 + k / 100.0, 1, 0.2, 100, 0, 0, 0, 0));
    write_file(dir.file("long.sbet"), sbet_bytes(records));

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::size_t lines;
        std::string warning;
    };
    // The limit is tested from both sides. The last dense record lies at 487999 / 200 = 2439.995
    // s, just after the --to of 2439.99 s, so 487999 records are written and no warning comes;
    // with 488000 it does. The --every 2 that the warning proposes is then run and leaves 244000
    // without a warning.
    const Case cases[] = {
        {"all of it",
         {"dense.sbet", "out"},
         488000,
         "veska-traj: warning: 488000 records written lie within one hour; veska stores fewer than 488000 for a "
         "run's window and stops on a run of an hour: convert with --every 2\n"},
        {"thinned", {"--every", "2", "dense.sbet", "out"}, 244000, ""},
        {"one record less", {"--to", shortest(10 + 2439.99 / 3600), "dense.sbet", "out"}, 487999, ""},
        {"longer than an hour", {"long.sbet", "out"}, 500000, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = run_traj(dir.path().string(), c.args);
        // The warning does not make the run fail: the status stays 0 and the records are written
        // in full, as the line count below confirms.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.errors, c.warning);
        EXPECT_EQ(line_count(dir.file("out")), c.lines);
    }
}

}  // namespace
}  // namespace veska::test
