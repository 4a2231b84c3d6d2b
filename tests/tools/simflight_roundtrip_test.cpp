// Round trips through the whole chain: veska-simflight writes a flight over a known
// surface, veska processes it, and every output point must land on the surface point
// that the simulated beam hit.
//
// Tolerance. The simulator casts each beam exactly and only the range is rounded to
// its count, which moves the processed point along the beam by at most half a range
// unit (5 mm at 0.01 m); each of its north, east and up components moves by no more.
// The output rounding adds half of its last digit: text 0.5e-6 degree (5.6 cm north),
// 0.005 m in height and 0.5e-6 hour in time; binary 0.5e-7 degree (5.6 mm north),
// 0.0005 m and 0.5e-7 hour. An averaged point is the mean of its block's points, so its
// distance from the mean of the block's truths obeys the same bound.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/byte_stream.hpp"
#include "support/run_veska.hpp"
#include "support/test_files.hpp"

namespace veska::test {
namespace {

const std::string simflight = VESKA_TOOLS_DIR "/simflight/veska-simflight";
constexpr double range_unit = 0.01;  // the simulator's default range unit, metres
constexpr double metres_per_degree = 111120;

/// Runs the simulator with the arguments, its outputs captured; with a file size
/// limit (bytes) when one is given, past which its writes fail.
RunResult run_simflight(const std::vector<std::string>& args, rlim_t file_limit = RLIM_INFINITY)
{
    RunSetup setup;
    setup.args = args;
    setup.file_size_limit = file_limit;
    setup.timeout_seconds = 600;
    return run_program(simflight, "", setup);
}

/// One line of the truth file.
struct Shot {
    long scan = 0;
    int i = 0;
    char status = '?';
    double thr = 0, lat = 0, lon = 0, h = 0;
    int ampl = 0;
};

/// A surface point: expected from the truth, or read from the point file.
struct Point {
    double thr = 0, lat = 0, lon = 0, h = 0;
    int ampl = 0, i = 0, count = 1;
};

double number(std::string_view s)
{
    double v = NAN;
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() ? v : NAN;
}

std::vector<std::string_view> words(std::string_view line)
{
    std::vector<std::string_view> w;
    while (!line.empty()) {
        std::size_t b = line.find_first_not_of(' ');
        if (b == std::string_view::npos) break;
        line.remove_prefix(b);
        std::size_t e = line.find(' ');
        w.push_back(line.substr(0, e));
        line.remove_prefix(e == std::string_view::npos ? line.size() : e);
    }
    return w;
}

std::vector<std::string_view> lines(std::string_view text)
{
    std::vector<std::string_view> l;
    while (!text.empty()) {
        std::size_t e = text.find('\n');
        l.push_back(text.substr(0, e));
        text.remove_prefix(e == std::string_view::npos ? text.size() : e + 1);
    }
    return l;
}

std::vector<Shot> read_truth(const std::string& path)
{
    const std::string text = read_file(path);
    std::vector<Shot> shots;
    for (std::string_view line : lines(text)) {
        auto w = words(line);
        if (w.size() != 8) {
            ADD_FAILURE() << "truth line: " << line;
            continue;
        }
        Shot s;
        s.scan = static_cast<long>(number(w[0]));
        s.i = static_cast<int>(number(w[1]));
        s.status = w[2].front();
        s.thr = number(w[3]);
        s.lat = number(w[4]);
        s.lon = number(w[5]);
        s.h = number(w[6]);
        s.ampl = static_cast<int>(number(w[7]));
        shots.push_back(s);
    }
    return shots;
}

/// The points the processing must output, from the truth: every shot with a return in
/// file order; with averaging, per scan, the mean of the shots that joined a block
/// before the shot with an index divisible by navg that closes it.
std::vector<Point> expected_points(const std::vector<Shot>& shots, int navg)
{
    std::vector<Point> out;
    std::vector<const Shot*> block;
    long scan = -1;
    for (const Shot& s : shots) {
        if (s.scan != scan) {
            block.clear();
            scan = s.scan;
        }
        if (s.status != 'P') continue;
        if (navg <= 1) {
            out.push_back({s.thr, s.lat, s.lon, s.h, s.ampl, s.i, 1});
            continue;
        }
        if (s.i % navg != 0) {
            block.push_back(&s);
            continue;
        }
        if (!block.empty()) {
            Point p;
            double ampl = 0;
            for (const Shot* b : block) {
                p.thr += b->thr;
                p.lat += b->lat;
                p.lon += b->lon;
                p.h += b->h;
                ampl += b->ampl;
            }
            const double c = static_cast<double>(block.size());
            p.thr /= c;
            p.lat /= c;
            p.lon /= c;
            p.h /= c;
            p.ampl = static_cast<int>(ampl / c + 0.5);
            p.i = s.i;
            p.count = static_cast<int>(block.size());
            out.push_back(p);
        }
        block.assign(1, &s);
    }
    return out;
}

std::vector<Point> read_text_points(const std::string& path, bool with_count)
{
    const std::string text = read_file(path);
    std::vector<Point> pts;
    for (std::string_view l : lines(text)) {
        Point p;
        p.thr = number(l.substr(0, 9));
        p.lat = number(l.substr(9, 10));
        p.lon = number(l.substr(19, 11));
        p.h = number(l.substr(30, 8));
        p.ampl = static_cast<int>(number(l.substr(39, 3)));
        p.i = static_cast<int>(number(l.substr(42, 4)));
        if (with_count) p.count = static_cast<int>(number(l.substr(46, 3)));
        pts.push_back(p);
    }
    return pts;
}

std::vector<Point> read_binary_points(const std::string& path)
{
    const std::string bytes = read_file(path);
    EXPECT_EQ(bytes.size() % 18, 0u);
    std::vector<Point> pts;
    for (std::size_t o = 0; o + 18 <= bytes.size(); o += 18) {
        const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data() + o);
        Point p;
        p.thr = le_i32(b) * 1e-7;
        p.lat = le_i32(b + 4) * 1e-7;
        p.lon = le_i32(b + 8) * 1e-7;
        p.h = le_i32(b + 12) * 1e-3;
        p.ampl = b[16];
        p.i = b[17];
        pts.push_back(p);
    }
    return pts;
}

/// Output resolution of a point file: the last digit of time, degrees and height.
struct Resolution {
    double hours, degrees, metres;
};
constexpr Resolution text_resolution{1e-6, 1e-6, 0.01};
constexpr Resolution binary_resolution{1e-7, 1e-7, 0.001};

/// Compares every output point with its truth within the bound of the file's header.
void expect_points_match(const std::vector<Point>& want, const std::vector<Point>& got, Resolution res, bool binary)
{
    ASSERT_EQ(got.size(), want.size());
    ASSERT_FALSE(want.empty());
    const double slack = 1e-5;  // metres: the comparison converts longitude with the ground latitude
    const double along = range_unit / 2;
    int reported = 0;
    for (std::size_t k = 0; k < want.size() && reported < 5; ++k) {
        const Point& w = want[k];
        const Point& g = got[k];
        const double coslat = std::cos(w.lat * 0.017453292519943295);
        const double north = (g.lat - w.lat) * metres_per_degree;
        const double east = (g.lon - w.lon) * metres_per_degree * coslat;
        const bool ok = std::fabs(g.thr - w.thr) <= res.hours / 2 + 1e-12 &&
                        std::fabs(north) <= along + res.degrees / 2 * metres_per_degree + slack &&
                        std::fabs(east) <= along + res.degrees / 2 * metres_per_degree * coslat + slack &&
                        std::fabs(g.h - w.h) <= along + res.metres / 2 + slack && g.ampl == w.ampl &&
                        g.i == (binary ? w.i % 256 : w.i) && g.count == w.count;
        if (!ok) {
            ++reported;
            ADD_FAILURE() << "point " << k << " (shot " << w.i << "): thr " << g.thr << " vs " << w.thr << ", north "
                          << north << " m, east " << east << " m, up " << g.h - w.h << " m, ampl " << g.ampl << " vs "
                          << w.ampl << ", i " << g.i << " vs " << w.i << ", count " << g.count << " vs " << w.count;
        }
    }
}

/// A scan record trailer of the scanner file.
struct Trailer {
    std::uint32_t gps_seconds, scan_timer;
};

std::vector<Trailer> read_trailers(const std::string& path, int meas)
{
    const std::string bytes = read_file(path);
    const std::size_t record = 10 * static_cast<std::size_t>(meas) + 11;
    std::vector<Trailer> t;
    for (std::size_t o = 210; o + record <= bytes.size(); o += record) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data() + o + 2 + 10 * meas);
        t.push_back({le_u24(p + 3), le_u24(p + 6)});
    }
    return t;
}

/// What a flight must show besides its points.
enum class Feature { none, timer_wrap, early_gps_second, trajectory_gap, geoid_regression };

struct FlightCase {
    const char* name;
    std::vector<std::string> args;
    Feature feature = Feature::none;
};

void PrintTo(const FlightCase& c, std::ostream* os) { *os << c.name; }

/// Small flights (a few thousand shots) unless the case says otherwise.
std::vector<std::string> with_defaults(std::vector<std::string> args)
{
    std::vector<std::string> all{"--scans", "40", "--meas", "60"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

const FlightCase flight_cases[] = {
    {"LevelFlightOverFlatSurface",
     {"--pitch-amp", "0", "--roll-amp", "0", "--heading-amp", "0", "--lever", "0,0,0", "--misalign", "0,0,0",
      "--geoid", "off", "--surface-height", "12.5", "--output", "binary"}},
    {"LevelFlightInManyBlocks",
     {"--scans", "250", "--meas", "1000", "--pitch-amp", "0", "--roll-amp", "0", "--heading-amp", "0", "--geoid", "off"}},
    {"PitchedAndRolledOverHills",
     {"--pitch", "4", "--roll", "-6", "--pitch-amp", "2", "--roll-amp", "5", "--roll-period", "2", "--surface",
      "hills", "--output", "binary"}},
    {"HeadingsAcrossPlus180",
     {"--heading", "179.5", "--heading-amp", "2", "--heading-period", "1.5", "--surface", "ice", "--output", "binary"}},
    {"HeadingsAcrossMinus180",
     {"--heading", "-179.8", "--heading-amp", "1", "--heading-period", "1", "--misalign", "0.3,-0.4,0.7",
      "--output", "binary"}},
    {"LeverArmAndMisalignments",
     {"--lever", "1.5,-0.8,2.5", "--misalign", "0.6,-0.7,1.2", "--heading", "63", "--surface", "ice", "--output",
      "binary"}},
    {"TrajectoryWithoutAttitude",
     {"--attitude", "off", "--heading", "60", "--misalign", "1.5,-2,57", "--lever", "0.8,0.5,1.5", "--output",
      "binary"}},
    {"ReversedScanDirection", {"--direction", "reversed", "--roll", "3", "--surface", "hills"}},
    {"GeoidReduction", {"--geoid", "on", "--surface", "sea", "--output", "binary"}, Feature::geoid_regression},
    {"AveragingWithDroppedShots", {"--navg", "5", "--no-return", "0.15", "--meas", "62", "--surface", "hills"}},
    {"AveragingBinary", {"--navg", "4", "--no-return", "0.05", "--surface", "ice", "--output", "binary"}},
    {"IdentityCalibrationWithLrcal",
     {"--lrcal", "on", "--lever", "0.7,-0.3,1.8", "--roll", "2", "--surface", "hills", "--output", "binary"}},
    {"FreeRunningTimerWraps",
     {"--timing", "free", "--dtsec", "1.5", "--scans", "200", "--meas", "20", "--output", "binary"},
     Feature::timer_wrap},
    {"GpsSecondLatchedEarly",
     {"--start", "10.500277638888889", "--scans", "200", "--meas", "20", "--output", "binary"},
     Feature::early_gps_second},
    {"TrajectoryGap", {"--gap-at", "3", "--gap-length", "2", "--scans", "200", "--meas", "20"}, Feature::trajectory_gap},
};

class RoundTrip : public ::testing::TestWithParam<FlightCase> {};

TEST_P(RoundTrip, EveryPointLandsOnTheSurface)
{
    const FlightCase& fc = GetParam();
    TempDir dir;
    std::vector<std::string> args = with_defaults(fc.args);
    args.insert(args.end(), {"--out", dir.path().string(), "--name", "f"});
    const RunResult sim = run_simflight(args);
    ASSERT_EQ(sim.status, 0) << sim.errors;

    const std::string control = read_file(dir.file("f.ctl"));
    const RunResult run = run_veska(dir.path().string(), control);
    ASSERT_EQ(run.status, 0) << run.errors;

    const std::vector<Shot> shots = read_truth(dir.file("f.truth"));
    const auto options = words(lines(control)[9]);  // navg nthin iout_type ...
    const int navg = static_cast<int>(number(options[0]));
    const bool binary = options[2] == "2";
    std::vector<Point> want = expected_points(shots, navg);
    const std::vector<Point> got =
        binary ? read_binary_points(dir.file("f.bpts")) : read_text_points(dir.file("f.pts"), navg > 1);
    if (binary)  // the binary record has no count
        for (Point& w : want) w.count = 1;
    expect_points_match(want, got, binary ? binary_resolution : text_resolution, binary);

    auto count = [&](char status) {
        long n = 0;
        for (const Shot& s : shots) n += s.status == status;
        return n;
    };
    switch (fc.feature) {
    case Feature::none: break;
    case Feature::timer_wrap: {
        // The first scan's timer sits just below 2^24 and the second has wrapped.
        const auto t = read_trailers(dir.file("f.bin"), 20);
        ASSERT_GE(t.size(), 2u);
        EXPECT_GE(t[0].scan_timer, 16700000u);
        EXPECT_LT(t[1].scan_timer, 77215u);
        EXPECT_NE(run.listing.find("- Riegl header record: no gps sync found"), std::string::npos);
        break;
    }
    case Feature::early_gps_second: {
        // Some scan counts the next second already while its timer still shows more than 0.999 s.
        const auto t = read_trailers(dir.file("f.bin"), 20);
        int latched = 0;
        for (std::size_t k = 1; k + 1 < t.size(); ++k)
            latched += t[k].scan_timer > 999000 && t[k].gps_seconds == t[k + 1].gps_seconds &&
                       t[k].gps_seconds == t[k - 1].gps_seconds + 1;
        EXPECT_GT(latched, 0);
        break;
    }
    case Feature::trajectory_gap:
        EXPECT_GT(count('G'), 0);
        EXPECT_NE(run.listing.find(" *** gps time gap > 1.00 sec, scans skipped at time: "), std::string::npos);
        break;
    case Feature::geoid_regression:
        // Sea level 0.35 m above the geoid, level across the scan.
        EXPECT_NE(run.listing.find(" bias:   0.35 m, slope (roll0):"), std::string::npos) << run.listing;
        break;
    }
    if (navg > 1) {
        EXPECT_GT(count('N'), 0);  // dropped shots that make blocks grow
    }
}

INSTANTIATE_TEST_SUITE_P(Flights, RoundTrip, ::testing::ValuesIn(flight_cases),
                         [](const ::testing::TestParamInfo<FlightCase>& info) { return info.param.name; });

TEST(SimFlight, SameSeedSameFilesOtherSeedOtherShots)
{
    TempDir dir;
    const std::vector<std::string> flight{"--scans", "300", "--meas", "700", "--no-return", "0.01"};
    auto write = [&](const char* name, const char* seed) {
        std::vector<std::string> args = flight;
        args.insert(args.end(), {"--out", dir.path().string(), "--name", name, "--seed", seed});
        ASSERT_EQ(run_simflight(args).status, 0);
    };
    write("a", "7");
    write("b", "7");
    write("c", "8");
    for (const char* ext : {".bin", ".traj", ".geoid", ".truth"})
        EXPECT_EQ(read_file(dir.file(std::string("a") + ext)), read_file(dir.file(std::string("b") + ext))) << ext;
    EXPECT_NE(read_file(dir.file("a.bin")), read_file(dir.file("c.bin")));
    EXPECT_EQ(read_file(dir.file("a.traj")), read_file(dir.file("c.traj")));
}

TEST(SimFlight, SampleFlightIsSmallAndProcessesWithReport)
{
    TempDir dir;
    const RunResult sim = run_simflight({"--out", dir.path().string(), "--preset", "sample"});
    ASSERT_EQ(sim.status, 0) << sim.errors;
    std::uintmax_t total = 0;
    for (const char* name : {"sample.bin", "sample.traj", "sample.geoid", "sample.ctl", "sample.truth"}) {
        ASSERT_TRUE(std::filesystem::exists(dir.file(name))) << name;
        total += std::filesystem::file_size(dir.file(name));
    }
    EXPECT_LT(total, 1u << 20);

    const std::string control = read_file(dir.file("sample.ctl"));
    const auto names = lines(control);
    EXPECT_EQ(names[3], "sample.pts");
    EXPECT_EQ(names[4], "sample.cen");
    const RunResult run = run_veska(dir.path().string(), control);
    ASSERT_EQ(run.status, 0) << run.errors;
    for (const char* part : {"Centre of scan data every 30 sec:", "Total number of points output:",
                             "Regression of surface relative to geoid:", " bias:   0.35 m"})
        EXPECT_NE(run.listing.find(part), std::string::npos) << part;

    const std::vector<Shot> shots = read_truth(dir.file("sample.truth"));
    EXPECT_GT(shots.size(), 2000u);
    expect_points_match(expected_points(shots, 1), read_text_points(dir.file("sample.pts"), false), text_resolution,
                        false);
}

TEST(SimFlight, RefusesWhatItCannotWrite)
{
    struct Bad {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    // Options out of their range or at odds with one another are usage errors (2); a
    // line the scanner's counts cannot hold fails (1).
    const Bad cases[] = {
        {{"--meas", "1001"}, 2, "--meas 1001 is out of range: must be between 1 and 1000"},
        {{"--direction", "reversed", "--output", "binary"}, 2, "text output only"},
        {{"--timing", "free", "--timer-unit", "1e-6", "--duration", "60"}, 1, "too long for a free-running"},
        {{"--traj-rate", "0.5"}, 2, "--traj-rate"},
        {{"--gap-at", "3", "--gap-length", "0.5"}, 2, "trajectory gap"},
        {{"--speed", "fast"}, 2, "bad value 'fast' for --speed"},
        {{"--wings", "2"}, 2, "unknown option '--wings'"},
        {{"--preset", "tiny"}, 2, "unknown preset"},
        // The GPS seconds found out of range at the first scan before anything is written;
        // the range counts only from the fourth block of beams, as the ranges grow over a
        // falling slope, while the line is being written.
        {{"--dtsec", "50000", "--scans", "50"}, 1, "GPS seconds out of the 24-bit range"},
        {{"--range-unit", "0.0000266", "--fov", "2", "--surface", "ice", "--slope", "4", "--slope-dir", "180",
          "--scans", "600", "--meas", "1000", "--truth", "off"},
         1,
         "range counts exceed 24 bits"},
    };
    for (const Bad& b : cases) {
        TempDir dir;
        std::vector<std::string> args = b.args;
        args.insert(args.end(), {"--out", dir.path().string()});
        const RunResult r = run_simflight(args);
        EXPECT_EQ(r.status, b.status) << b.message;
        EXPECT_NE(r.errors.find(b.message), std::string::npos) << r.errors;
        // One line; a usage error's with the hint at its end, a failure's without.
        EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << r.errors;
        EXPECT_EQ(r.errors.ends_with(" (try 'veska-simflight --help')\n"), b.status == 2) << r.errors;
        // Nothing left behind, not even a part of a file.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << b.message;
    }
}

TEST(SimFlight, StopsWhenTheScannerFileCannotGrow)
{
    // The file stops growing while later blocks of beams are still being worked out on
    // other threads: the run ends with the write error rather than hanging or aborting.
    TempDir dir;
    const RunResult r = run_simflight(
        {"--scans", "2000", "--meas", "1000", "--truth", "off", "--out", dir.path().string(), "--name", "f"}, 4u << 20);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.errors.find("cannot write"), std::string::npos) << r.errors;
    EXPECT_NE(r.errors.find("f.bin"), std::string::npos) << r.errors;
}

TEST(SimFlight, ControlMisalignmentsAndTerrainOriginChangeOnlyWhatTheySay)
{
    // Against the same line without the option: which files differ, and how line 12 reads.
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        std::vector<const char*> differing;
        const char* line12;
    };
    const std::vector<std::string> line{"--scans", "60", "--meas", "50", "--surface", "hills", "--lat", "60.2",
                                        "--lon", "10.3", "--misalign", "0.3,-0.2,0.4"};
    const Case cases[] = {
        {"guess apart from the truth", {"--control-misalign", "0,0.01,-1"}, {".ctl"}, " 0 0.01 -1"},
        {"terrain fixed at the start", {"--terrain-origin", "60.2,10.3"}, {}, " 0.3 -0.2 0.4"},
        // Other hills below the start: the aircraft flies at another height too.
        {"terrain fixed elsewhere", {"--terrain-origin", "60.1,10.2"}, {".bin", ".traj", ".geoid", ".truth"},
         " 0.3 -0.2 0.4"},
    };
    TempDir dir;
    std::vector<std::string> plain = line;
    plain.insert(plain.end(), {"--out", dir.path().string(), "--name", "plain"});
    ASSERT_EQ(run_simflight(plain).status, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = line;
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.insert(args.end(), {"--name", "plain", "--out", dir.path().string() + "/x"});
        const RunResult r = run_simflight(args);
        ASSERT_EQ(r.status, 0) << r.errors;
        for (const char* ext : {".bin", ".traj", ".geoid", ".truth", ".ctl"}) {
            const bool differs = std::find_if(c.differing.begin(), c.differing.end(), [&](const char* e) {
                                     return std::string(e) == ext;
                                 }) != c.differing.end();
            EXPECT_EQ(read_file(dir.file(std::string("plain") + ext)) != read_file(dir.file(std::string("x/plain") + ext)),
                      differs)
                << ext;
        }
        const std::string control = read_file(dir.file("x/plain.ctl"));
        EXPECT_EQ(lines(control)[11], c.line12);
    }
}

TEST(SimFlight, PatternPresetFliesFourLinesAcrossTheCentre)
{
    TempDir dir;
    const RunResult sim = run_simflight({"--out", dir.path().string(), "--preset", "pattern", "--lat", "61.5",
                                       "--lon", "8.25", "--duration", "8"});
    ASSERT_EQ(sim.status, 0) << sim.errors;
    EXPECT_NE(sim.listing.find("veska-boresight pattern1.ctl pattern2.ctl pattern3.ctl pattern4.ctl"), std::string::npos);
    // North, south, east, west: the direction of travel in degrees of latitude and longitude.
    const double ways[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    double last_end = 0;
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k + 1);
        const std::string name = dir.file("pattern" + std::to_string(k + 1));
        for (const char* ext : {".bin", ".ctl", ".geoid"}) EXPECT_TRUE(std::filesystem::exists(name + ext)) << ext;
        EXPECT_FALSE(std::filesystem::exists(name + ".truth"));
        const std::string traj = read_file(name + ".traj");
        const auto records = lines(traj);
        ASSERT_GT(records.size(), 2u);
        auto value = [&](std::size_t r, int field) { return number(words(records[r])[static_cast<std::size_t>(field)]); };
        const std::size_t n = records.size() - 1;
        const double dlat = value(n, 1) - value(0, 1), dlon = value(n, 2) - value(0, 2);
        EXPECT_EQ(dlat > 1e-4, ways[k][0] > 0);
        EXPECT_EQ(dlat < -1e-4, ways[k][0] < 0);
        EXPECT_EQ(dlon > 1e-4, ways[k][1] > 0);
        EXPECT_EQ(dlon < -1e-4, ways[k][1] < 0);
        // The line passes over the centre: a record within half a record's spacing (2.5 m).
        double nearest = 1e9;
        for (std::size_t r = 0; r <= n; ++r) {
            const double north = (value(r, 1) - 61.5) * metres_per_degree;
            const double east = (value(r, 2) - 8.25) * metres_per_degree * std::cos(61.5 * 0.017453292519943295);
            nearest = std::min(nearest, std::hypot(north, east));
        }
        EXPECT_LT(nearest, 2.6);
        // One after the other.
        EXPECT_GT(value(0, 0), last_end);
        last_end = value(n, 0);
    }
}

TEST(SimFlight, HelpListsEveryOptionWithItsDefault)
{
    const RunResult r = run_simflight({"--help"});
    ASSERT_EQ(r.status, 0);
    for (const char* line : {"--seed N", "--scan-rate HZ", "--meas N", "--fov DEG", "--timing sync|free",
                             "--surface sea|ice|hills", "--gap-at SEC", "--lever X,Y,Z", "[0.4,0.1,1.2]",
                             "--misalign DP,DR,DH", "--control-misalign DP,DR,DH", "[as --misalign]",
                             "--terrain-origin LAT,LON", "--navg N", "--output text|binary",
                             "--preset sample|hour|pattern"})
        EXPECT_NE(r.listing.find(line), std::string::npos) << line;
}

}  // namespace
}  // namespace veska::test
