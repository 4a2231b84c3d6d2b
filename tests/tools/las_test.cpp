// veska-las --las 1.2: the LAS 1.2 file of earlier versions, read back byte by byte here
// and, for the sample flight, by an independent reader (@loaders.gl/las under Node.js).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/byte_stream.hpp"
#include "las_shell.hpp"
#include "point_files.hpp"
#include "support/run_veska.hpp"
#include "support/test_files.hpp"
#include "testkit/fixture_flight.hpp"

namespace veska::test {
namespace {

// VESKA_TOOLS_DIR must expand to a string literal, since the path is joined by placing two
// literals side by side.
const std::string las_tool = VESKA_TOOLS_DIR "/las/veska-las";
const std::string simflight_tool = VESKA_TOOLS_DIR "/simflight/veska-simflight";

// ---- A LAS 1.2 format 1 file as stored ---------------------------------------------

struct LasPoint {
    // Whole units, not degrees or metres: a reader gets the coordinate as integer * scale +
    // offset. The member order matters, because parse_las fills the struct by position.
    std::int32_t x, y, z;
    std::uint16_t intensity;
    // The low three bits of returns hold the return number and the next three the number of
    // returns, so return 1 of 1 is stored as 9.
    std::uint8_t returns, classification;
    std::int8_t scan_angle;
    std::uint8_t user_data;
    std::uint16_t source_id;
    double gps_time;
};

// Header, projection record and points as they stand in the file, with nothing scaled. parse_las
// fills it and expect_las_matches compares it with the source points.
struct LasFile {
    std::string signature;
    std::uint16_t file_source_id, global_encoding;
    int version_major, version_minor;
    std::uint16_t header_size;
    std::uint32_t point_offset, vlr_count;
    int point_format;
    std::uint16_t record_length;
    std::uint32_t point_count, by_return[5];
    // Doubles in the file. The bounds are real coordinates, unlike the integers in the points.
    double scale[3], offset[3], max[3], min[3];  // x, y, z
    std::string vlr_user;
    std::uint16_t vlr_record_id, vlr_length;
    std::vector<std::uint16_t> geokeys;
    std::vector<LasPoint> points;
    // Bytes left after the last whole 28-byte record, 0 when the file ends on a record boundary.
    std::size_t trailing_bytes;
};

// Builds the double from two little-endian 32-bit halves, so p needs no alignment. The upper half
// is widened to 64 bits before the shift, because shifting a 32-bit value by 32 is undefined.
// memcpy then carries over the bits without breaking the aliasing rules.
double f64_at(const std::uint8_t* p)
{
    std::uint64_t u = le_u32(p) | (std::uint64_t{le_u32(p + 4)} << 32);
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

LasFile parse_las(const std::string& bytes)
{
    // Value initialization zeroes the numbers, so the early return below hands back a file with an
    // empty signature and no points.
    LasFile f{};
    const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
    // 227 bytes is the LAS 1.2 header. The last field read from it is the smallest z, at 187 + 16
    // * 2 = 219 and 8 bytes long, which ends exactly there.
    if (bytes.size() < 227) {
        ADD_FAILURE() << "LAS file of " << bytes.size() << " bytes";
        return f;
    }
    f.signature = bytes.substr(0, 4);
    f.file_source_id = le_u16(b + 4);
    f.global_encoding = le_u16(b + 6);
    f.version_major = b[24];
    f.version_minor = b[25];
    f.header_size = le_u16(b + 94);
    f.point_offset = le_u32(b + 96);
    f.vlr_count = le_u32(b + 100);
    f.point_format = b[104];
    f.record_length = le_u16(b + 105);
    f.point_count = le_u32(b + 107);
    // Five counts at 111, 115, 119, 123 and 127; they end at 131, where the scales begin.
    for (int r = 0; r < 5; ++r) f.by_return[r] = le_u32(b + 111 + 4 * r);
    for (int k = 0; k < 3; ++k) {
        f.scale[k] = f64_at(b + 131 + 8 * k);
        f.offset[k] = f64_at(b + 155 + 8 * k);
        // Scales and offsets lie three in a row, but the bounds alternate by axis: max x at 179,
        // min x at 187, max y at 195. Hence the step of 16 here against 8 above.
        f.max[k] = f64_at(b + 179 + 16 * k);
        f.min[k] = f64_at(b + 187 + 16 * k);
    }
    const std::uint8_t* v = b + f.header_size;
    // The user name is a 16-byte field padded with zero bytes. Going through c_str() ends the
    // string at the first of them, so that it compares equal to a plain literal.
    f.vlr_user = std::string(reinterpret_cast<const char*>(v + 2), 16).c_str();
    f.vlr_record_id = le_u16(v + 18);
    f.vlr_length = le_u16(v + 20);
    // The keys follow the record's own 54-byte header. The length counts bytes and a key value
    // takes two, so 32 bytes give 16 values.
    for (int k = 0; k < f.vlr_length / 2; ++k) f.geokeys.push_back(le_u16(v + 54 + 2 * k));
    std::size_t pos = f.point_offset;
    // Runs to the end of the data rather than to the header's point count, so a wrong count shows
    // up as a mismatch in expect_las_matches. The step is the fixed 28 bytes of format 1, and the
    // stored record length is checked separately.
    while (pos + 28 <= bytes.size()) {
        const std::uint8_t* p = b + pos;
        f.points.push_back({le_i32(p), le_i32(p + 4), le_i32(p + 8), le_u16(p + 12), p[14], p[15],
                            static_cast<std::int8_t>(p[16]), p[17], le_u16(p + 18), f64_at(p + 20)});
        pos += 28;
    }
    // If the point offset lies beyond the end, the unsigned subtraction wraps to a huge number,
    // and the check for 0 fails as it should.
    f.trailing_bytes = bytes.size() - pos;
    return f;
}

// ---- The source points --------------------------------------------------------------

std::int64_t e7(double degrees) { return std::llround(degrees * 1e7); }

/// Everything the header and the records must say about the source points.
void expect_las_matches(const LasFile& f, const std::vector<SourcePoint>& src, std::uint16_t source_id)
{
    EXPECT_EQ(f.signature, "LASF");
    EXPECT_EQ(f.version_major, 1);
    EXPECT_EQ(f.version_minor, 2);
    EXPECT_EQ(f.header_size, 227);
    EXPECT_EQ(f.global_encoding, 0);
    EXPECT_EQ(f.file_source_id, source_id);
    EXPECT_EQ(f.point_format, 1);
    EXPECT_EQ(f.record_length, 28);
    EXPECT_EQ(f.vlr_count, 1u);
    // Points start right after the header and the one projection record: with 32 bytes of keys,
    // 227 + 54 + 32 = 313.
    EXPECT_EQ(f.point_offset, 227u + 54u + f.vlr_length);
    EXPECT_EQ(f.vlr_user, "LASF_Projection");
    EXPECT_EQ(f.vlr_record_id, 34735);
    // Key directory 1.1.0 with three keys: geographic model, pixel is area, WGS 84.
    const std::vector<std::uint16_t> keys = {1, 1, 0, 3, 1024, 0, 1, 2, 1025, 0, 1, 1, 2048, 0, 1, 4326};
    // After the four directory values a key takes four: its id, 0 for a value held in place, the
    // count 1, and the value. Three keys make 4 + 3 * 4 = 16 values.
    EXPECT_EQ(f.geokeys, keys);
    EXPECT_EQ(f.scale[0], 1e-7);
    EXPECT_EQ(f.scale[1], 1e-7);
    EXPECT_EQ(f.scale[2], 0.001);
    EXPECT_EQ(f.point_count, src.size());
    // Points are written as single returns, so the first return count equals the total and the
    // other four stay 0.
    EXPECT_EQ(f.by_return[0], src.size());
    for (int r = 1; r < 5; ++r) EXPECT_EQ(f.by_return[r], 0u);
    // Fatal, because the loop below indexes f.points by the position in src.
    ASSERT_EQ(f.points.size(), src.size());
    EXPECT_EQ(f.trailing_bytes, 0u);
    // Without a first point there is nothing to derive offsets from, and src[0] below would not
    // exist.
    if (src.empty()) return;

    // Offsets are whole degrees, and every stored coordinate is exact in its units.
    // Offsets: the whole degrees at or below the first point.
    EXPECT_EQ(f.offset[0], std::floor(src[0].lon_e7 / 1e7));
    EXPECT_EQ(f.offset[1], std::floor(src[0].lat_e7 / 1e7));
    EXPECT_EQ(f.offset[2], 0.0);
    // Back to units of 1e-7 degree, so the points are compared as 64-bit integers without
    // rounding. A first longitude of -13.250001 gives the offset -14 and xoff -140000000; the
    // stored x is then -132500010 + 140000000 = 7499990.
    const std::int64_t xoff = e7(f.offset[0]), yoff = e7(f.offset[1]);
    std::int64_t lat_lo = src[0].lat_e7, lat_hi = lat_lo, lon_lo = src[0].lon_e7, lon_hi = lon_lo;
    std::int64_t h_lo = src[0].h_mm, h_hi = h_lo;
    for (std::size_t k = 0; k < src.size(); ++k) {
        const SourcePoint& s = src[k];
        const LasPoint& p = f.points[k];
        SCOPED_TRACE("point " + std::to_string(k));
        EXPECT_EQ(p.x + xoff, s.lon_e7);
        EXPECT_EQ(p.y + yoff, s.lat_e7);
        EXPECT_EQ(p.z, s.h_mm);
        EXPECT_EQ(p.intensity, s.ampl);
        EXPECT_EQ(p.returns, 1 | (1 << 3));  // return 1 of 1
        EXPECT_EQ(p.classification, 0);
        // The field is one byte, so an index keeps its low eight bits: 300 is stored as 44, 999 as
        // 231.
        EXPECT_EQ(p.user_data, s.index % 256);
        EXPECT_EQ(p.source_id, source_id);
        // Seconds of the day: 12.5 hours become 45000. This holds for files converted without a
        // flight date, which is also why the global encoding must be 0 above.
        EXPECT_EQ(p.gps_time, s.thr * 3600.0);
        lat_lo = std::min(lat_lo, s.lat_e7), lat_hi = std::max(lat_hi, s.lat_e7);
        lon_lo = std::min(lon_lo, s.lon_e7), lon_hi = std::max(lon_hi, s.lon_e7);
        h_lo = std::min(h_lo, s.h_mm), h_hi = std::max(h_hi, s.h_mm);
    }
    // Bounds as readers derive coordinates: stored integer * scale + offset.
    EXPECT_EQ(f.min[0], static_cast<double>(lon_lo - xoff) * 1e-7 + f.offset[0]);
    // The expected bound repeats a reader's arithmetic step by step. Dividing lon_hi by 1e7
    // instead could differ in the last bit and fail the exact comparison.
    EXPECT_EQ(f.max[0], static_cast<double>(lon_hi - xoff) * 1e-7 + f.offset[0]);
    EXPECT_EQ(f.min[1], static_cast<double>(lat_lo - yoff) * 1e-7 + f.offset[1]);
    EXPECT_EQ(f.max[1], static_cast<double>(lat_hi - yoff) * 1e-7 + f.offset[1]);
    // Heights are divided by 1000 here rather than multiplied by the scale, so a tolerance far
    // below a millimetre absorbs the rounding.
    EXPECT_NEAR(f.min[2], h_lo / 1000.0, 1e-9);
    EXPECT_NEAR(f.max[2], h_hi / 1000.0, 1e-9);
}

ShellResult convert(const std::string& options, const std::string& in, const std::string& out)
{
    return run_shell(quoted(las_tool) + " --las 1.2 " + options + " " + quoted(in) + " " + quoted(out));
}

// ---- Small point files --------------------------------------------------------------

// Lines of the text form: the first point fixes the offsets, later ones lie on both
// sides of it (negative latitude and longitude; with block counts the first point is
// negative, so the offsets are the next whole degrees below), amplitude 255, an index
// beyond 255 and negative heights.
const std::string text_points =
    "12.500000 52.500000  13.250000   40.13  37   5\n"
    "12.500278 52.499999  13.249999  -12.34 255 300\n"
    "12.500556 -0.500000 -13.250001    0.00   0   1\n"
    "23.999999 89.999999-179.999999-9999.99 128 999\n";
// The block count adds three columns, making 49 characters a line instead of 46. The first point
// puts the offsets at -1 degree latitude and -14 degrees longitude.
const std::string text_points_with_count =
    "12.500000 -0.500000 -13.250001   40.13  37   5  4\n"
    "12.500278 52.499999  13.249999  -12.34 255 300 10\n";

TEST(LasExport, WritesHeaderBoundsAndEveryPointExactly)
{
    const std::vector<SourcePoint> binary_src = {
        {125000000 / 1e7, 525000000, 132500000, 63, 200, 44},
        {125000001 / 1e7, -525000000, -1325000000, -63, 0, 255},
        {239999999 / 1e7, 899999999, 1799999999, 2000000, 1, 0},
    };
    std::string binary_points;
    for (const SourcePoint& s : binary_src)
        binary_points += binary_record(static_cast<std::int32_t>(std::llround(s.thr * 1e7)),
                                       static_cast<std::int32_t>(s.lat_e7), static_cast<std::int32_t>(s.lon_e7),
                                       static_cast<std::int32_t>(s.h_mm), static_cast<std::uint8_t>(s.ampl),
                                       static_cast<std::uint8_t>(s.index));
    struct Case {
        const char* name;
        std::string options, content;
        std::vector<SourcePoint> expected;
        std::uint16_t source_id;
    };
    const Case cases[] = {
        {"text", "", text_points, read_text_points(text_points), 0},
        {"text with block counts", "--format text --source-id 65535", text_points_with_count,
         read_text_points(text_points_with_count), 65535},
        {"binary", "--format binary --source-id 17", binary_points, binary_src, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string in = dir.file("line.pts"), out = dir.file("line.las");
        write_file(in, c.content);
        ShellResult r = convert(c.options, in, out);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(std::to_string(c.expected.size()) + " points written"), std::string::npos) << r.out;
        // Converting text records says once what they lose against binary ones.
        const bool text = c.options.find("binary") == std::string::npos;
        EXPECT_EQ(r.err, text ? "veska-las: note: text point records hold positions to 1e-6 degree and times to "
                                "3.6 ms; binary records keep 1e-7 degree and 0.36 ms\n"
                              : "");
        expect_las_matches(parse_las(read_file(out)), c.expected, c.source_id);
    }
}

/// Seconds from the GPS epoch (1980-01-06 00:00) to midnight of `date`, by the system's `date`.
std::int64_t gps_seconds_at(const std::string& date)
{
    // -u makes the midnight UTC; without it the result would shift with the machine's time zone.
    ShellResult r = run_shell("date -u -d " + quoted(date) + " +%s");
    EXPECT_EQ(r.status, 0) << r.err;
    // 1980-01-06 is 3657 days after 1970-01-01, and 3657 * 86400 = 315964800. stoll stops at the
    // newline that date prints.
    return std::stoll(r.out) - 315964800;  // 1980-01-06 in Unix time
}

TEST(LasExport, FlightDateGivesAdjustedStandardGpsTime)
{
    // Times from 0 to just under 24 hours, so that both ends of the flight day are covered.
    const std::vector<SourcePoint> src = {
        {0 / 1e7, 525000000, 132500000, 63, 200, 44},
        {125000001 / 1e7, 525000100, 132500100, 64, 0, 255},
        {239999999 / 1e7, 525000200, 132500200, 65, 1, 0},
    };
    std::string points;
    for (const SourcePoint& s : src)
        points += binary_record(static_cast<std::int32_t>(std::llround(s.thr * 1e7)), static_cast<std::int32_t>(s.lat_e7),
                                static_cast<std::int32_t>(s.lon_e7), static_cast<std::int32_t>(s.h_mm),
                                static_cast<std::uint8_t>(s.ampl), static_cast<std::uint8_t>(s.index));
    // The GPS epoch itself is the earliest date accepted; the others are a leap day in a century
    // year and an ordinary day.
    for (const std::string date : {"1980-01-06", "2000-02-29", "2024-03-15"}) {
        SCOPED_TRACE(date);
        TempDir dir;
        write_file(dir.file("line.bpts"), points);
        ShellResult r = convert("--format binary --date " + date, dir.file("line.bpts"), dir.file("line.las"));
        ASSERT_EQ(r.status, 0) << r.err;
        const LasFile f = parse_las(read_file(dir.file("line.las")));
        EXPECT_EQ(f.global_encoding, 1);  // Adjusted Standard GPS time
        ASSERT_EQ(f.points.size(), src.size());
        // Adjusted Standard GPS time is GPS seconds less 1e9, so early dates are negative:
        // 1980-01-06 gives -1000000000, while 2024-03-15 gives 1394496000 - 1000000000 =
        // 394496000.
        const double midnight = static_cast<double>(gps_seconds_at(date)) - 1e9;
        // Binary records carry the time to 1e-7 hour (0.36 ms).
        for (std::size_t k = 0; k < src.size(); ++k) EXPECT_NEAR(f.points[k].gps_time, midnight + src[k].thr * 3600, 1e-6);
    }
    // The day before the epoch, a 29 February in a common year, a month of one digit, and another
    // order of the parts.
    const struct {
        const char* date;
    } refused[] = {{"1980-01-05"}, {"2023-02-29"}, {"2024-3-15"}, {"15.03.2024"}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.date);
        TempDir dir;
        write_file(dir.file("line.bpts"), points);
        ShellResult r = convert("--format binary --date " + std::string(c.date), dir.file("line.bpts"), dir.file("line.las"));
        // A bad option value exits with 2; input that cannot be converted exits with 1, as the
        // next test shows.
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("the date must be a date YYYY-MM-DD from 1980-01-06 on, found '" + std::string(c.date) + "'"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("line.las")));
    }
}

// The flight's date from the epoch text of the line's scanner file, in each form a
// header may carry it: the same file as with --date. Without a date in the header
// the conversion stops; --date, given as well, counts.
TEST(LasExport, FlightDateFromTheScannerHeader)
{
    TempDir dir;
    write_file(dir.file("line.bpts"), binary_record(125000001, 525000100, 132500100, 64, 0, 255));
    ASSERT_EQ(convert("--format binary --date 2024-03-15", dir.file("line.bpts"), dir.file("dated.las")).status, 0);
    const std::string dated = read_file(dir.file("dated.las"));
    const auto scanner_with = [&](const std::string& date) {
        Q120Header h = fixture_header();
        h.time_epoch_text = epoch_text(10, 0, 0, date);
        write_file(dir.file("line.bin"), fixture_scanner(h, {}));
        return dir.file("line.bin");
    };
    for (const char* form : {"2024/03/15", "2024-03-15", "2024.03.15", "15.03.2024"}) {
        SCOPED_TRACE(form);
        const ShellResult r =
            convert("--format binary --scanner " + quoted(scanner_with(form)), dir.file("line.bpts"), dir.file("line.las"));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(dir.file("line.las")), dated);
    }
    const ShellResult both = convert("--format binary --date 2024-03-15 --scanner " + quoted(scanner_with("2003/06/12")),
                                     dir.file("line.bpts"), dir.file("both.las"));
    ASSERT_EQ(both.status, 0) << both.err;
    EXPECT_EQ(read_file(dir.file("both.las")), dated);

    const ShellResult none =
        convert("--format binary --scanner " + quoted(scanner_with("03/15/2024")), dir.file("line.bpts"), dir.file("none.las"));
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "veska-las: " + dir.file("line.bin") +
                            ": the header's epoch text '03/15/2024 10:00:00' begins with no date (YYYY/MM/DD, "
                            "YYYY-MM-DD, YYYY.MM.DD or DD.MM.YYYY): give --date\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("none.las")));
}

TEST(LasExport, RefusesWhatItCannotConvertAndLeavesNoFile)
{
    struct Case {
        const char* name;
        std::string options, content;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"short text line", "", text_points + "12.5 52.5 13.25 40.13 37 5\n", 1,
         "line 5: a point record has 46 or 49 characters, found 26"},
        {"field of asterisks", "", "12.500000 52.500000  13.250000********  37   5\n", 1,
         "line 1: expected a number for h in columns 31-38, found '********'"},
        {"amplitude beyond a byte", "", "12.500000 52.500000  13.250000   40.13 256   5\n", 1,
         "line 1: expected a number for ampl in columns 40-42"},
        {"height finer than a millimetre", "", "12.500000 52.500000  13.25000040.12345  37   5\n", 1,
         "line 1: expected a number for h"},
        {"binary file cut inside a record", "--format binary", binary_record(1, 2, 3, 4, 5, 6) + "abc", 1,
         "the file ends inside a point record (3 of 18 bytes after record 1)"},
        {"longitude beyond 32 bits from the first point", "--format binary",
         binary_record(1, 0, -1795000000, 0, 0, 0) + binary_record(1, 0, 1795000000, 0, 0, 0), 1,
         "point 2: the longitude does not fit a 32-bit LAS coordinate"},
        {"empty text file", "", "", 1, "line.pts holds no points"},
        {"unknown format", "--format csv", text_points, 2, "unknown format 'csv'"},
        {"source id beyond 16 bits", "--source-id 65536", text_points, 2, "the source id must be an integer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string in = dir.file("line.pts"), out = dir.file("line.las");
        write_file(in, c.content);
        ShellResult r = convert(c.options, in, out);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    TempDir dir;
    ShellResult missing = convert("", dir.file("none.pts"), dir.file("none.las"));
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot open"), std::string::npos) << missing.err;
}

// ---- No data lost, no hang ------------------------------------------------------------

TEST(LasExport, NeverLosesDataNeverHangsAndRefusesImpossiblePoints)
{
    // 3000 text records of a patch at 60 N 10 E: a LAS file of 84 kB.
    std::string points, binary;
    for (int n = 0; n < 3000; ++n) {
        const std::int32_t lat_e6 = 60000000 + n / 50 * 45, lon_e6 = 10000000 + n % 50 * 90, h_cm = 25000 + n * 7 % 2000;
        points += text_record(10.0 + n * 1e-6, lat_e6 / 1e6, lon_e6 / 1e6, h_cm / 100.0, n % 256, n % 50);
        binary += binary_record(100000000 + 10 * n, lat_e6 * 10, lon_e6 * 10, h_cm * 10, 1, 2);
    }
    const std::string las = quoted(las_tool) + " --las 1.2 ";
    const auto piped = [](const std::string& command) { return "bash -o pipefail -c " + quoted(command); };
    // The header's creation date fixed, for the files to be compared byte for byte.
    ::setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
    TempDir ref_dir;
    write_file(ref_dir.file("in.pts"), points);
    ASSERT_EQ(run_shell(las + "in.pts ref.las", ref_dir.path().string()).status, 0);
    const std::string reference = read_file(ref_dir.file("ref.las"));
    ASSERT_EQ(reference.size(), 313u + 3000u * 28u);

    const DataCase cases[] = {
        // Outputs that are not regular files: written, never removed.
        {"device node", "mknod null c 1 3", las + "in.pts null", 0, "", ""},
        {"device node, failed run", "mknod null c 1 3", las + "bad.pts null", 1,
         "veska-las: bad.pts line 3001: latitude 999.999999 is beyond 90 degrees north or south", ""},
        {"link to standard output, into a pipe", "ln -s /proc/self/fd/1 link.las",
         piped("timeout 60 " + las + "in.pts link.las | cat > got.las"), 0, "3000 points written to link.las\n", "got.las"},
        {"link to standard output, failed run", "ln -s /proc/self/fd/1 link.las", piped("timeout 60 " + las + "bad.pts link.las | cat"),
         1, "veska-las: bad.pts line 3001", ""},
        {"FIFO with a reader", "mkfifo pipe", "timeout 60 cat pipe > got.las & timeout 60 " + las + "in.pts pipe; s=$?; wait; exit $s",
         0, "", "got.las"},
        {"FIFO, failed run", "mkfifo pipe", "timeout 60 " + las + "bad.pts pipe", 1, "veska-las: bad.pts line 3001", ""},
        // Standard output by the name /dev/stdout leads to, which no run can remove: a tool
        // that removed a failed output would otherwise take the machine's /dev/stdout.
        {"/proc/self/fd/1 into a pipe", "", piped("timeout 60 " + las + "in.pts /proc/self/fd/1 | cat > got.las"), 0,
         "3000 points written to /proc/self/fd/1\n", "got.las"},
        {"text points from a pipe", "", "cat in.pts | " + las + "/dev/stdin out.las", 0, "", "out.las"},
        // Nothing to convert, or impossible points: refused by their record.
        {"empty point file", ": > empty.pts", las + "empty.pts out.las", 1, "veska-las: empty.pts holds no points", ""},
        {"latitude beyond 90 degrees", "", las + "bad.pts out.las", 1,
         "veska-las: bad.pts line 3001: latitude 999.999999 is beyond 90 degrees north or south", ""},
        {"longitude beyond 360 degrees", "printf '12.500000 60.000000-400.000000   40.13  37   5\\n' >> in.pts",
         las + "in.pts out.las", 1, "veska-las: in.pts line 3001: longitude -400.000000 is outside -360..360 degrees",
         ""},
        {"negative time", "printf -- '-0.000001 60.000000  10.000000   40.13  37   5\\n' >> in.pts",
         las + "in.pts out.las", 1, "veska-las: in.pts line 3001: time -0.000001 h is negative", ""},
        {"binary record of a negative time",
         "printf '\\377\\377\\377\\377\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000'"
         " >> in.bpts",
         las + "--format binary in.bpts out.las", 1, "veska-las: in.bpts record 3001: time -0.0000001 h is negative", ""},
        {"text points given as binary", "", las + "--format binary in.pts out.las", 1,
         "veska-las: in.pts holds text point lines (digits, blanks and line ends), not binary point records: read it "
         "with --format text",
         ""},
        {"text points given as binary, only 18 bytes of them", "head -c 18 in.pts > short.pts",
         las + "--format binary short.pts out.las", 1, "veska-las: short.pts holds text point lines", ""},
        {"binary points given as text", "", las + "in.bpts out.las", 1,
         "(the file looks like binary point records: read it with --format binary)", ""},
        // Write failures: one line, the earlier file kept.
        {"file size limit", "", "ulimit -f 8; exec " + las + "in.pts out.las", 1,
         "veska-las: cannot write out.las: File too large", ""},
        {"full disk", "mkdir small && mount -t tmpfs -o size=12k tmpfs small && printf 'an earlier file\\n' > small/out.las",
         las + "in.pts small/out.las", 1, "veska-las: cannot write small/out.las: No space left on device", "",
         "umount small"},
        // Outputs that are inputs.
        {"output the point file", "", las + "in.pts in.pts", 1,
         "veska-las: the output in.pts would overwrite the input file in.pts", ""},
        {"output a link to the point file", "ln -s in.pts link.las", las + "in.pts link.las", 1,
         "veska-las: the output link.las would overwrite the input file in.pts", ""},
        {"output a hard link to the point file", "ln in.pts hard.las", las + "in.pts hard.las", 1,
         "veska-las: the output hard.las would overwrite the input file in.pts", ""},
        {"standard output appended to the point file", "", las + "in.pts out.las >> in.pts", 1,
         "veska-las: standard output would overwrite the input file in.pts", ""},
        {"standard output into the output", "", las + "in.pts out.las >> out.las", 1,
         "veska-las: the output out.las is the file standard output goes to", ""},
    };
    for (const DataCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("in.pts"), points);
        write_file(dir.file("in.bpts"), binary);
        write_file(dir.file("bad.pts"), points + "12.500000999.999999  13.250000   40.13  37   5\n");
        write_file(dir.file("out.las"), "an earlier file\n");
        if (!run_data_case(c, dir.path().string(), reference))
            std::printf("[ SKIPPED  ] %s: its setup needs root (%s)\n", c.name, c.setup.c_str());
    }
    ::unsetenv("SOURCE_DATE_EPOCH");
}

// ---- The sample flight ----------------------------------------------------------------

/// The sample flight processed by veska and converted once for the tests below.
class LasSampleFlight : public ::testing::Test {
protected:
    // GoogleTest calls this once before the first test of the suite. It creates a new fixture
    // object for each test, so the shared results have to be static.
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        ShellResult sim = run_shell(quoted(simflight_tool) + " --out . --preset sample", dir_->path().string());
        ASSERT_EQ(sim.status, 0) << sim.err;
        // The simulator has left sample.ctl in the folder; veska takes its text as input and
        // writes sample.pts there.
        RunResult run = run_veska(dir_->path().string(), read_file(dir_->file("sample.ctl")));
        ASSERT_EQ(run.status, 0) << run.errors;
        points_ = new std::vector<SourcePoint>(read_text_points(read_file(dir_->file("sample.pts"))));
        ShellResult las = convert("--source-id 7", dir_->file("sample.pts"), dir_->file("sample.las"));
        ASSERT_EQ(las.status, 0) << las.err;
    }
    static void TearDownTestSuite()
    {
        // Deleting a null pointer does nothing, so this also works when the preparation stopped
        // early.
        delete points_;
        delete dir_;
        points_ = nullptr;
        dir_ = nullptr;
    }
    void SetUp() override
    {
        // points_ stays null when the simulator or veska failed. A fatal failure in SetUp keeps
        // the test body from running, so the bodies can dereference points_.
        if (!points_) GTEST_FAIL() << "the sample flight could not be prepared";
    }
    static TempDir* dir_;
    static std::vector<SourcePoint>* points_;
};
TempDir* LasSampleFlight::dir_ = nullptr;
std::vector<SourcePoint>* LasSampleFlight::points_ = nullptr;

TEST_F(LasSampleFlight, EveryPointOfTheLineArrives)
{
    // Keeps the comparison from passing on a nearly empty line.
    ASSERT_GT(points_->size(), 1000u);
    // 7 is the source id given to the conversion in SetUpTestSuite.
    expect_las_matches(parse_las(read_file(dir_->file("sample.las"))), *points_, 7);
}

TEST_F(LasSampleFlight, IndependentReaderSeesTheSamePoints)
{
    // Found through the source path recorded at compile time, so the source tree must still be
    // there when the test runs.
    const std::filesystem::path node_dir = std::filesystem::path(__FILE__).parent_path() / "las_node";
    if (!have_program("node")) GTEST_SKIP() << "node is not installed: the independent LAS reader cannot run";
    if (!std::filesystem::exists(node_dir / "node_modules" / "@loaders.gl" / "las"))
        GTEST_SKIP() << "@loaders.gl/las is not installed: run 'npm ci' in " << node_dir.string();

    const std::vector<SourcePoint>& src = *points_;
    // Both ends and two inner points, then every 397th from 97 on. With 3802 points that adds 10
    // to these 6, making 16.
    std::vector<std::size_t> sample = {0, 1, src.size() / 3, src.size() / 2, src.size() - 2, src.size() - 1};
    for (std::size_t k = 97; k < src.size(); k += 397) sample.push_back(k);
    std::string indices;
    for (std::size_t k : sample) indices += " " + std::to_string(k);
    // Runs in the reader's own folder, where Node finds both the script and the installed package.
    ShellResult r = run_shell("node read_las.mjs " + quoted(dir_->file("sample.las")) + indices, node_dir.string());
    ASSERT_EQ(r.status, 0) << r.err;

    std::int64_t lat_lo = src[0].lat_e7, lat_hi = lat_lo, lon_lo = src[0].lon_e7, lon_hi = lon_lo, h_lo = src[0].h_mm,
                 h_hi = h_lo;
    for (const SourcePoint& s : src) {
        lat_lo = std::min(lat_lo, s.lat_e7), lat_hi = std::max(lat_hi, s.lat_e7);
        lon_lo = std::min(lon_lo, s.lon_e7), lon_hi = std::max(lon_hi, s.lon_e7);
        h_lo = std::min(h_lo, s.h_mm), h_hi = std::max(h_hi, s.h_mm);
    }
    // The reader's view, line by line: "key values..." and "point index x y z intensity class".
    std::istringstream lines(r.out);
    // Counted so that a reader that prints no points cannot pass.
    std::size_t points_seen = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::string key;
        in >> key;
        SCOPED_TRACE(line);
        // Takes the next three numbers of the current line. A missing one sets the stream's fail
        // state, which is checked once at the end of the loop.
        auto three = [&in] {
            std::vector<double> v(3);
            in >> v[0] >> v[1] >> v[2];
            return v;
        };
        if (key == "pointsFormatId") {
            int v;
            in >> v;
            EXPECT_EQ(v, 1);
        } else if (key == "pointsStructSize") {
            int v;
            in >> v;
            EXPECT_EQ(v, 28);
        } else if (key == "pointsCount" || key == "decoded") {
            std::size_t v;
            in >> v;
            EXPECT_EQ(v, src.size());
        } else if (key == "scale") {
            EXPECT_EQ(three(), (std::vector<double>{1e-7, 1e-7, 0.001}));
        } else if (key == "offset") {
            std::vector<double> o = three();
            // The whole degrees at or below the first point.
            EXPECT_EQ(o[0], std::floor(src[0].lon_e7 / 1e7));
            EXPECT_EQ(o[1], std::floor(src[0].lat_e7 / 1e7));
            EXPECT_EQ(o[2], 0.0);
        } else if (key == "mins") {
            std::vector<double> v = three();
            // The reader's arithmetic may round differently, hence a tolerance. At 1e-9 it is a
            // hundredth of the stored unit of 1e-7 degree, so a coordinate off by one unit still
            // fails.
            EXPECT_NEAR(v[0], lon_lo / 1e7, 1e-9);
            EXPECT_NEAR(v[1], lat_lo / 1e7, 1e-9);
            EXPECT_NEAR(v[2], h_lo / 1e3, 1e-9);
        } else if (key == "maxs") {
            std::vector<double> v = three();
            EXPECT_NEAR(v[0], lon_hi / 1e7, 1e-9);
            EXPECT_NEAR(v[1], lat_hi / 1e7, 1e-9);
            EXPECT_NEAR(v[2], h_hi / 1e3, 1e-9);
        } else if (key == "point") {
            std::size_t k;
            double x, y, z;
            int intensity, cls;
            in >> k >> x >> y >> z >> intensity >> cls;
            // Fatal, since k comes from the reader's output and indexes src below.
            ASSERT_LT(k, src.size());
            EXPECT_NEAR(x, src[k].lon_e7 / 1e7, 1e-9);
            EXPECT_NEAR(y, src[k].lat_e7 / 1e7, 1e-9);
            EXPECT_NEAR(z, src[k].h_mm / 1e3, 1e-9);
            EXPECT_EQ(intensity, src[k].ampl);
            EXPECT_EQ(cls, 0);
            ++points_seen;
        }
        // Reaching the end of the line after the last number sets eof but not fail, so a complete
        // line passes. Lines with other keys pass unread.
        EXPECT_FALSE(in.fail()) << "unreadable line from the reader";
    }
    EXPECT_EQ(points_seen, sample.size());
}

}  // namespace
}  // namespace veska::test
