// Centre lines written by the centre file writer and read back by its reader, and
// the reader's refusals.
#include "formats/centre_records.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/out_file.hpp"
#include "common/stop.hpp"
#include "formats/record_values.hpp"
#include "support/test_files.hpp"

namespace veska::formats {
namespace {

using round_trip::shown;
using round_trip::Written;

/// A centre's values in the order of its line's fields.
Written centre(double thr, double lat, double lon, double h, std::int32_t ampl, double airh, double range)
{
    // The two zeros fill `i` and `count`, which a centre line has no columns for. Written is an
    // aggregate, so the values must stand in the order of its members.
    return {thr, lat, lon, h, ampl, 0, 0, airh, range};
}

std::string write_centres(const test::TempDir& dir, const std::vector<Written>& centres)
{
    const std::string path = dir.file("line.cen");
    OutFile out;
    out.create(path);
    for (const Written& c : centres) write_centre_record(out, c.point());
    // Closed before the path goes back, so the caller reads a finished file.
    out.close();
    return path;
}

/// Reads every centre of the file into `read`; the reader's stop message, or an
/// empty string when it read to the end.
std::string read_centres(const std::string& path, std::vector<CentrePoint>& read)
{
    // The constructor stands inside the try too, so a file that cannot be opened gives its message
    // the same way as a bad line. Centres read before the stop stay in `read`.
    try {
        CentreRecordReader reader(path);
        CentrePoint p;
        while (reader.next(p)) read.push_back(p);
        // Holds only when `read` came in empty, since the reader counts its own centres; a stop
        // skips this check.
        EXPECT_EQ(reader.count(), read.size());
    } catch (const RunStop& e) {
        return e.message();
    }
    return {};
}

TEST(CentreRecords, LinesReadBackAsTheWriterRoundedThem)
{
    const std::vector<Written> centres = {
        centre(12.3456789, 52.5, 13.25, 40.126, 37, 812.5, 815.004),
        // A southern centre whose latitude and longitude fill their columns.
        centre(12.3456789, -75.000012, -179.999999, -999.99, 255, 100.0, 1234.567),
        centre(0.0, 0.0, 0.0, 0.125, 0, 0.0, 0.0),
        centre(23.9999999, 90.0, 360.0, -0.125, 999, 99999.99, 99999.99),
        centre(1.00000005, -90.0, 359.9999996, 0.005, 12, 0.015, 0.025),
        centre(5.5, -0.0000001, -360.0, -0.0000001, -99, -0.004, 3.333),
    };
    test::TempDir dir;
    const std::string path = write_centres(dir, centres);
    const std::string text = test::read_file(path);
    // 61 characters and the newline make 62 bytes, so the six centres take 372.
    const std::size_t line = centre_record::size + 1;
    ASSERT_EQ(text.size(), centres.size() * line);
    // The second line: latitude and longitude fill their columns with no blank between them, so
    // the reader has to split by column.
    EXPECT_EQ(text.substr(line, line), "  12.3456789-75.000012-179.999999 -999.99 255  100.00 1234.57\n");

    std::vector<CentrePoint> read;
    ASSERT_EQ(read_centres(path, read), "");
    ASSERT_EQ(read.size(), centres.size());
    for (std::size_t k = 0; k < centres.size(); ++k) {
        const Written& c = centres[k];
        const CentrePoint& p = read[k];
        SCOPED_TRACE("centre " + std::to_string(k));
        // The expected values start from the rounded text, not from the value written. 12.3456789
        // h shows as 123456789 units of 1e-7 h, and dividing by 1e7 must give the very double the
        // reader returns.
        EXPECT_EQ(p.thr, static_cast<double>(shown(c.thr, 7)) / 1e7);
        // The text has six decimals and the point counts 1e-7 degrees, hence the factor 10:
        // -75.000012 shows as -75000012 and is read as -750000120.
        EXPECT_EQ(p.lat_e7, shown(c.lat, 6) * 10);
        EXPECT_EQ(p.lon_e7, shown(c.lon, 6) * 10);
        // Two decimals, read as millimetres: 40.126 m shows as 4013 hundredths and comes back as
        // 40130 mm.
        EXPECT_EQ(p.h_mm, shown(c.h, 2) * 10);
        EXPECT_EQ(p.ampl, c.ampl);
        EXPECT_EQ(p.airh_mm, shown(c.airh, 2) * 10);
        EXPECT_EQ(p.range_mm, shown(c.range, 2) * 10);
    }
    EXPECT_EQ(read[1].lat_e7, -750000120);
    EXPECT_EQ(read[1].lon_e7, -1799999990);
    EXPECT_EQ(read[2].h_mm, 120);  // a binary tie, to the even hundredth
    // Beyond 2147483647, so a longitude does not fit a signed 32-bit integer.
    EXPECT_EQ(read[3].lon_e7, 3600000000);
    EXPECT_EQ(read[4].lon_e7, 3600000000);  // rounds up to 360 degrees, still possible
    // -0.0000001 is too small for six decimals; the text -0.000000 must read as plain zero.
    EXPECT_EQ(read[5].lat_e7, 0);
}

// A value too wide for its field is written as asterisks, the rest of the line in
// its columns; the reader refuses that line by the field's columns. A value the line
// can hold but no surface point has is refused as impossible.
TEST(CentreRecords, OverflowAndImpossibleValuesAreRefusedOnTheirLine)
{
    // Written before and after the line under test: the first must still be delivered, the second
    // must not be reached.
    const Written good = centre(1.5, 52.5, 13.25, 40.0, 37, 800.0, 801.0);
    // The first seven cases are one character too wide: 1000.0000000 takes 12 characters where thr
    // has 11, and an amplitude of 1000 takes 4 where there are 3. The last three fit their columns
    // and fail on the value itself, the angles by a single unit of the last decimal.
    struct Case {
        Written written;
        const char* field;    // the field's text in the written line
        const char* refusal;  // the reader's stop message after the path
    } cases[] = {
        {centre(1000.0, 52.5, 13.25, 40.0, 37, 800.0, 801.0), "***********",
         " line 2: expected a number for thr in columns 2-12, found '***********'"},
        {centre(1.5, -100.0, 13.25, 40.0, 37, 800.0, 801.0), "**********",
         " line 2: expected a number for lat in columns 13-22, found '**********'"},
        {centre(1.5, 52.5, -1000.0, 40.0, 37, 800.0, 801.0), "***********",
         " line 2: expected a number for lon in columns 23-33, found '***********'"},
        {centre(1.5, 52.5, 13.25, 123456.78, 37, 800.0, 801.0), "********",
         " line 2: expected a number for h in columns 34-41, found '********'"},
        {centre(1.5, 52.5, 13.25, 40.0, 1000, 800.0, 801.0), "***",
         " line 2: expected a number for ampl in columns 43-45, found '***'"},
        {centre(1.5, 52.5, 13.25, 40.0, 37, 100000.0, 801.0), "********",
         " line 2: expected a number for airh in columns 46-53, found '********'"},
        {centre(1.5, 52.5, 13.25, 40.0, 37, 800.0, -10000.0), "********",
         " line 2: expected a number for range in columns 54-61, found '********'"},
        {centre(1.5, 90.000001, 13.25, 40.0, 37, 800.0, 801.0), " 90.000001",
         " line 2: latitude 90.000001 is beyond 90 degrees north or south"},
        {centre(1.5, 52.5, -360.000001, 40.0, 37, 800.0, 801.0), "-360.000001",
         " line 2: longitude -360.000001 is outside -360..360 degrees"},
        {centre(-0.5, 52.5, 13.25, 40.0, 37, 800.0, 801.0), " -0.5000000", " line 2: time -0.5000000 h is negative"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal);
        test::TempDir dir;
        const std::string path = write_centres(dir, {good, c.written, good});
        const std::string text = test::read_file(path);
        ASSERT_EQ(text.size(), 3 * (centre_record::size + 1));  // the line keeps its columns
        EXPECT_NE(text.find(c.field, centre_record::size + 1), std::string::npos);
        std::vector<CentrePoint> read;
        EXPECT_EQ(read_centres(path, read), path + c.refusal);
        EXPECT_EQ(read.size(), 1u);
    }
}

TEST(CentreRecords, ReaderRefusesLinesThatAreNoCentreRecords)
{
    const std::string good = "   1.5000000 52.500000  13.250000   40.00  37  800.00  801.00";
    // The cases below replace text at fixed positions, so a miscounted line here would shift every
    // field they aim at.
    ASSERT_EQ(good.size(), centre_record::size);
    // Overwrites as many characters as `s` has, starting at zero-based `at`, so the line keeps its
    // 61 characters and passes the length check. Position 5 is column 6: "x" there turns thr into
    // '  1.x000000'.
    auto with = [&](std::size_t at, const std::string& s) { return std::string(good).replace(at, s.size(), s); };
    // The first three cases fail on length, and an empty line counts as a record of 0 characters
    // instead of being skipped. The others keep the length and break one column or field. '
    // 40.0001' is a number, yet it is refused because h has two decimals.
    struct Case {
        std::string line;
        const char* refusal;
    } cases[] = {
        {good.substr(1), "a centre record has 61 characters, found 60"},
        {good + "  3", "a centre record has 61 characters, found 64"},
        {"", "a centre record has 61 characters, found 0"},
        {with(0, "1"), "expected a blank in column 1, found '1'"},
        {with(41, "1"), "expected a blank in column 42, found '1'"},
        {with(5, "x"), "expected a number for thr in columns 2-12, found '  1.x000000'"},
        {with(12, "   52 5000"), "expected a number for lat in columns 13-22, found '   52 5000'"},
        {with(22, "           "), "expected a number for lon in columns 23-33, found '           '"},
        {with(33, " 40.0001"), "expected a number for h in columns 34-41, found ' 40.0001'"},
        {with(42, "3.7"), "expected a number for ampl in columns 43-45, found '3.7'"},
        {with(45, std::string("  8\x01\x02.00", 8)), "expected a number for airh in columns 46-53"},
        {with(53, "  801-00"), "expected a number for range in columns 54-61, found '  801-00'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal);
        test::TempDir dir;
        const std::string path = dir.file("hand.cen");
        test::write_file(path, good + "\n" + c.line + "\n");
        std::vector<CentrePoint> read;
        const std::string message = read_centres(path, read);
        // Only the start is compared, because the airh case holds control characters and its entry
        // leaves out how the message shows them.
        EXPECT_EQ(message.rfind(path + " line 2: " + c.refusal, 0), 0u) << message;
        // The message must stay on one line, whatever bytes the field held.
        EXPECT_EQ(message.find('\n'), std::string::npos);
        EXPECT_EQ(read.size(), 1u);
    }
}

TEST(CentreRecords, EmptyFileHoldsNoCentresAndAMissingOneStops)
{
    test::TempDir dir;
    const std::string empty = dir.file("empty.cen");
    test::write_file(empty, "");
    std::vector<CentrePoint> read;
    // No bytes at all is a valid file: the reader ends at once without a stop, unlike the blank
    // line refused above.
    EXPECT_EQ(read_centres(empty, read), "");
    EXPECT_TRUE(read.empty());

    const std::string message = read_centres(dir.file("missing.cen"), read);
    // Only the file's name is required; the rest of the wording is left open.
    EXPECT_NE(message.find("missing.cen"), std::string::npos) << message;
}

}  // namespace
}  // namespace veska::formats
