// Point records written by the point file writers and read back by the point file
// reader: each value read is the writer's rounding of the value written.
#include "formats/point_records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "common/out_file.hpp"
#include "formats/point_records_writer.hpp"
#include "formats/record_values.hpp"
#include "support/test_files.hpp"

namespace veska::formats {
namespace {

using round_trip::shown;
using round_trip::Written;

// Edge values: a southern point whose latitude fills its ten columns and whose
// longitude fills its eleven, the longitudes 0 and 360, the poles, a height that is
// an exact binary tie at the text's two decimals, negative zeros, repeated times and
// latitudes (the writer's field memo), the widest index and count.
const Written edges[] = {
    {12.5, 52.5, 13.25, 40.126, 37, 5, 3},
    {0.25, -75.000012, -179.999999, -999.99, 255, 9999, 999},
    {0.25, -75.000012, 0.0, 0.125, 0, 0, 1},
    {0.25, -75.000012, 360.0, -0.125, 1, 256, 2},
    {99.999999, 90.0, 359.9999996, 9999.994, 128, 511, 10},
    {3.0000004, -90.0, -360.0, -0.004, 200, 1000, 7},
    {3.0000004, -0.0000001, -0.0000004, -0.0000001, 9, 17, 9},
    {7.1234565, 45.1234565, 8.7654325, 123.455, 77, 4095, 100},
    // Time and latitude alike: fields of other widths, each with its own memo.
    {52.5, 52.5, 52.5, 52.5, 52, 52, 52},
};

std::vector<SurveyPoint> read_all(const std::string& path, PointFormat format)
{
    SurveyPointReader reader(path, format);
    std::vector<SurveyPoint> points;
    SurveyPoint p;
    while (reader.next(p)) points.push_back(p);
    EXPECT_EQ(reader.count(), points.size());
    return points;
}

std::vector<Written> swept_points()
{
    std::vector<Written> points(std::begin(edges), std::end(edges));
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> hours(0.0, 99.9), lat(-89.9, 89.9), lon(-359.9, 359.9), h(-999.0, 9999.0);
    std::uniform_int_distribution<std::int32_t> ampl(0, 255), index(0, 9999), count(1, 999);
    for (int k = 0; k < 3000; ++k) {
        // Runs of equal times and latitudes, as neighbouring points of a line have.
        const bool repeat = k % 4 != 0;
        const Written& last = points.back();
        points.push_back(Written{repeat ? last.thr : hours(rng), repeat ? last.lat : lat(rng), lon(rng), h(rng),
                                 ampl(rng), index(rng), count(rng)});
    }
    return points;
}

TEST(PointRecords, TextLinesReadBackAsTheWriterRoundedThem)
{
    const std::vector<Written> points = swept_points();
    for (const bool with_count : {false, true}) {
        test::TempDir dir;
        const std::string path = dir.file("line.pts");
        OutFile out;
        out.create(path);
        FieldMemo memo[2];
        for (const Written& w : points) write_text_point(out, w.point(), with_count, memo);
        out.close();

        const std::string text = test::read_file(path);
        const std::size_t line = (with_count ? text_point::long_size : text_point::short_size) + 1;
        ASSERT_EQ(text.size(), points.size() * line);
        // The southern point's latitude and longitude touch the fields before them.
        EXPECT_EQ(text.substr(line, line), with_count ? " 0.250000-75.000012-179.999999 -999.99 2559999999\n"
                                                      : " 0.250000-75.000012-179.999999 -999.99 2559999\n");

        const std::vector<SurveyPoint> read = read_all(path, PointFormat::text);
        ASSERT_EQ(read.size(), points.size());
        for (std::size_t k = 0; k < points.size(); ++k) {
            const Written& w = points[k];
            const SurveyPoint& p = read[k];
            SCOPED_TRACE("point " + std::to_string(k) + " lat " + std::to_string(w.lat));
            EXPECT_EQ(p.thr, static_cast<double>(shown(w.thr, 6)) / 1e6);
            EXPECT_EQ(p.lat_e7, shown(w.lat, 6) * 10);
            EXPECT_EQ(p.lon_e7, shown(w.lon, 6) * 10);
            EXPECT_EQ(p.h_mm, shown(w.h, 2) * 10);
            EXPECT_EQ(p.ampl, w.ampl);
            EXPECT_EQ(p.index, w.i);
            EXPECT_EQ(p.count, with_count ? w.count : 0);
        }
        EXPECT_EQ(read[1].lat_e7, -750000120);
        EXPECT_EQ(read[2].h_mm, 120);   // 0.125 m, a tie, to the even hundredth
        EXPECT_EQ(read[4].lon_e7, 3600000000);
    }
}

TEST(PointRecords, BinaryRecordsReadBackAsTheWriterRoundedThem)
{
    const std::vector<Written> points = swept_points();
    test::TempDir dir;
    const std::string path = dir.file("line.bpts");
    OutFile out;
    out.create(path);
    for (const Written& w : points) write_binary_point(out, w.point());
    out.close();
    ASSERT_EQ(test::read_file(path).size(), points.size() * binary_point::size);

    const std::vector<SurveyPoint> read = read_all(path, PointFormat::binary);
    ASSERT_EQ(read.size(), points.size());
    // Scaled to the words' units and rounded half away from zero; beyond the word's
    // range (longitudes past 214.7 degrees) the nearest limit.
    auto word = [](double v, double units) {
        const double r = std::round(v * units);
        return static_cast<std::int64_t>(std::fmin(std::fmax(r, -2147483648.0), 2147483647.0));
    };
    for (std::size_t k = 0; k < points.size(); ++k) {
        const Written& w = points[k];
        const SurveyPoint& p = read[k];
        SCOPED_TRACE("point " + std::to_string(k) + " lat " + std::to_string(w.lat));
        EXPECT_EQ(p.thr, static_cast<double>(word(w.thr, 1e7)) / 1e7);
        EXPECT_EQ(p.lat_e7, word(w.lat, 1e7));
        EXPECT_EQ(p.lon_e7, word(w.lon, 1e7));
        EXPECT_EQ(p.h_mm, word(w.h, 1e3));
        EXPECT_EQ(p.ampl, w.ampl);
        EXPECT_EQ(p.index, w.i % 256);
        EXPECT_EQ(p.count, 0);
    }
    EXPECT_EQ(read[1].lat_e7, -750000120);
    EXPECT_EQ(read[2].h_mm, 125);  // the binary record keeps the millimetre
    EXPECT_EQ(read[6].lon_e7, -4);
    EXPECT_EQ(read[3].lon_e7, 2147483647);   // 360 degrees: the highest word
    EXPECT_EQ(read[5].lon_e7, -2147483648);  // -360 degrees: the lowest
}

}  // namespace
}  // namespace veska::formats
