// Height correction, averaging blocks, point records and scan-centre output.
#include "products/point_output.hpp"

#include <gtest/gtest.h>

#include <random>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/byte_stream.hpp"
#include "common/stop.hpp"
#include "support/capture.hpp"

namespace veska {
namespace {

using test::Captured;

// The single-precision 0.01 of the across-scan variable, as a double.
constexpr double step = 0.009999999776482582;

// Fills the fields most tests need; theta, range, airh and count keep their defaults unless a test
// sets them afterwards.
OutputPoint point_at(double thr, double lat, double lon, double h, std::int32_t ampl, std::int32_t i)
{
    OutputPoint p;
    p.thr = thr;
    p.lat = lat;
    p.lon = lon;
    p.h = h;
    p.ampl = ampl;
    p.i = i;
    return p;
}

// begin_points has to run before the first point: it sets the minima to 9999 and the maxima to
// -9999, so the first value seen replaces both.
Products started()
{
    Products pr;
    begin_points(pr);
    return pr;
}

// ---------------------------------------------------------------- height correction

TEST(CorrectHeight, XscanUsesTheSinglePrecisionStep)
{
    // The expected values below are built from step, so they hold exactly only if it equals the
    // single-precision constant widened to double.
    ASSERT_EQ(static_cast<double>(0.01f), step);
    struct Case {
        // xscan is (i - n / 2) * step with a real division: n = 101 gives 1 - 50.5 = -49.5 steps,
        // where an integer half would give -49. With n = 0 the index itself is scaled.
        std::int32_t i, n;
        double xscan;
    } cases[] = {
        {1, 100, -49.0 * step},   // about -0.49
        {50, 100, 0.0},
        {100, 100, 50.0 * step},  // about +0.5
        {1, 101, -49.5 * step},   // odd n: the half is exact in binary
        {7, 0, 7.0 * step},
    };
    // The default control has no correction polynomial, so the height must come back bit for bit.
    RunControl rc;
    Captured test_pcorr;
    for (const Case& c : cases) {
        Products pr = started();
        OutputPoint p = point_at(0, 0, 0, 100.0, 0, c.i);
        correct_height(pr, c.i, c.n, p, rc, 2, test_pcorr.out);
        EXPECT_EQ(pr.xscan, c.xscan) << "i " << c.i << " n " << c.n;
        EXPECT_EQ(pr.pcorr, 0.0);
        EXPECT_EQ(p.h, 100.0);
    }
    EXPECT_NEAR(-49.0 * step, -0.49, 2e-8);
}

// The correction is x^2 * (poly1 + poly2 x + poly3 x^2 + poly4 x^3). For i = 80 of 100, x is about
// 0.3, and poly4 = 2 alone gives 2 * 0.027 * 0.09 = 0.00486. The comparison is exact, so a
// rearranged evaluation that is equal on paper can still fail here.
TEST(CorrectHeight, PolynomialIsSubtractedFromTheHeight)
{
    const double x1 = -49.0 * step;  // i = 1 of n = 100
    const double x2 = 30.0 * step;   // i = 80 of n = 100
    const double x3 = -48.0 * step;  // i = 2 of n = 100
    struct Case {
        double poly1, poly2, poly3, poly4;
        std::int32_t i;
        double pcorr;
    } cases[] = {
        {1, 0, 0, 0, 1, x1 * x1},  // 0.2401 to rounding
        {0, 0, 0, 0, 1, 0.0},
        {0, 1, 0, 0, 1, (x1 * x1) * x1},
        {0.3, 0, 0, 0, 2, 0.3 * (x3 * x3)},  // differs from (0.3 * x) * x in the last bit
        {0, 0, 0, 2, 80, (((2 * x2 + 0) * x2 + 0) * x2 + 0) * (x2 * x2)},
        // Horner order from poly4 inwards, the square of x applied last.
        {0.3, -1.7, 2.9, 5.3, 80, ((((5.3 * x2 + 2.9) * x2) + -1.7) * x2 + 0.3) * (x2 * x2)},
    };
    Captured test_pcorr;
    for (const Case& c : cases) {
        RunControl rc;
        rc.poly1 = c.poly1;
        rc.poly2 = c.poly2;
        rc.poly3 = c.poly3;
        rc.poly4 = c.poly4;
        Products pr = started();
        OutputPoint p = point_at(0, 0, 0, 50.0, 0, c.i);
        correct_height(pr, c.i, 100, p, rc, 2, test_pcorr.out);
        EXPECT_EQ(pr.pcorr, c.pcorr) << "poly " << c.poly1 << ' ' << c.poly2 << ' ' << c.poly3 << ' ' << c.poly4;
        // The subtraction is checked as one rounded operation on the starting height, so the
        // correction must not be applied in pieces.
        EXPECT_EQ(p.h, 50.0 - c.pcorr);
    }
    EXPECT_NEAR(x1 * x1, 0.2401, 2e-8);
}

// The scan loop takes x and pcorr of each measurement from a table formed once for
// the run: for every index of scans of several lengths the table holds what the
// measurement's own correction forms.
TEST(CorrectHeight, TableHoldsEachMeasurementsCorrection)
{
    RunControl rc;
    rc.poly1 = 0.3, rc.poly2 = -1.7, rc.poly3 = 2.9, rc.poly4 = 5.3;
    Captured test_pcorr;
    // Both even and odd lengths are covered, because the middle of the scan falls on a measurement
    // in one case and between two in the other.
    for (std::int32_t n : {1, 100, 101, 1000}) {
        CorrectionTable table;
        fill_correction_table(table, n, rc);
        ASSERT_EQ(table.xscan.size(), static_cast<std::size_t>(n));
        ASSERT_EQ(table.pcorr.size(), static_cast<std::size_t>(n));
        // Measurement indices start at 1 and table slots at 0, hence i - 1. Equality is exact: the
        // table and correct_height must use the same order of operations, or the two paths would
        // give different heights.
        for (std::int32_t i = 1; i <= n; ++i) {
            Products pr = started();
            OutputPoint p = point_at(0, 0, 0, 50.0, 0, i);
            correct_height(pr, i, n, p, rc, 2, test_pcorr.out);
            ASSERT_EQ(table.xscan[i - 1], pr.xscan) << i << " of " << n;
            ASSERT_EQ(table.pcorr[i - 1], pr.pcorr) << i << " of " << n;
        }
    }
    // A scan length of zero leaves both columns empty.
    CorrectionTable none;
    fill_correction_table(none, 0, rc);
    EXPECT_TRUE(none.xscan.empty() && none.pcorr.empty());
}

TEST(CorrectHeight, KeepsTheCorrectionExtremes)
{
    RunControl rc;
    rc.poly2 = 1.0;  // pcorr = x^3: negative left of the middle, positive right of it
    Captured test_pcorr;
    Products pr = started();
    EXPECT_EQ(pr.pcorr_min, 9999.0);
    EXPECT_EQ(pr.pcorr_max, -9999.0);
    // The order matters: 60 comes first with about 0.001 and must replace both starting values,
    // then 1 lowers the minimum to about -0.1176 and 100 raises the maximum to 0.125. The last
    // one, 50, gives zero and must leave both alone.
    for (std::int32_t i : {60, 1, 100, 50}) {
        OutputPoint p = point_at(0, 0, 0, 10.0, 0, i);
        correct_height(pr, i, 100, p, rc, 2, test_pcorr.out);
    }
    const double xl = -49.0 * step, xr = 50.0 * step;
    EXPECT_EQ(pr.pcorr_min, (xl * xl) * xl);
    EXPECT_EQ(pr.pcorr_max, (xr * xr) * xr);
    EXPECT_EQ(test_pcorr.text(), "");  // scan 2 writes no test lines
}

// A test line needs a scan number one above a multiple of 500 and a height strictly between -3 and
// 3. The height is judged before the correction: with poly1 = 1 and i = 1 the correction is about
// 0.24, so 3.0 would drop to 2.76 and pass if it were judged afterwards.
TEST(CorrectHeight, TestLineOnlyInScansEvery500AndNearTheGeoid)
{
    struct Case {
        std::int32_t iscan;
        double h;
        bool written;
    } cases[] = {
        {1, 2.999, true}, {1, 3.0, false}, {1, -3.0, false}, {1, -2.5, true}, {501, 0.0, true},
        {1001, 1.0, true}, {2, 0.0, false}, {500, 0.0, false}, {1, 9999.0, false},
    };
    RunControl rc;
    rc.poly1 = 1.0;
    for (const Case& c : cases) {
        Captured test_pcorr;
        Products pr = started();
        OutputPoint p = point_at(0, 0, 0, c.h, 0, 1);
        correct_height(pr, 1, 100, p, rc, c.iscan, test_pcorr.out);
        // A fresh capture in each round means any text at all comes from this one call.
        EXPECT_EQ(test_pcorr.text().empty(), !c.written) << "iscan " << c.iscan << " h " << c.h;
    }

    // The line holds xscan, the height before the correction and the correction.
    Captured test_pcorr;
    Products pr = started();
    OutputPoint p = point_at(0, 0, 0, 1.25, 0, 1);
    // The call lowers p.h to about 1.01, yet the line must show 1.250. Each of the three values
    // takes nine columns with three decimals.
    correct_height(pr, 1, 100, p, rc, 1, test_pcorr.out);
    EXPECT_EQ(test_pcorr.text(), "   -0.490    1.250    0.240\n");
}

// ---------------------------------------------------------------- averaging

TEST(AveragePoint, WithoutAveragingThePointPassesUnchanged)
{
    // With navg of 1 or less every measurement is an output point at once, so the call returns
    // true and leaves the block state alone; no begin_block is needed here.
    for (std::int32_t navg : {1, 0, -3}) {
        Products pr = started();
        OutputPoint p = point_at(12.5, 52.5, 13.25, 4.0, 77, 3);
        p.theta = 0.1;
        EXPECT_TRUE(average_point(pr, 3, p, navg));
        EXPECT_EQ(p.thr, 12.5);
        EXPECT_EQ(p.h, 4.0);
        EXPECT_EQ(p.ampl, 77);
        EXPECT_EQ(pr.c, 0);
    }
}

// Measurement k of a synthetic scan: every field different and derived from k.
OutputPoint measurement(std::int32_t k)
{
    OutputPoint p = point_at(10.0 + k, 50.0 + 0.5 * k, 8.0 - 0.25 * k, 100.0 + 2.0 * k, 10 * k, k);
    p.airh = 1000.0 + k;
    p.theta = -0.5 + 0.125 * k;
    p.range = 900.0 + k;
    return p;
}

// What one closed block should give. The closing measurement is not among the members: it supplies
// the index and range, while the averages come from those gathered before it.
struct BlockOut {
    std::int32_t i;                     // index of the closing measurement
    std::vector<std::int32_t> members;  // measurements averaged into the point
};

struct BlockCase {
    const char* name;
    std::int32_t navg;
    std::vector<std::vector<std::int32_t>> scans;  // per scan: the indices that reach averaging
    std::vector<BlockOut> outputs;
};

// A block closes when an index divisible by navg arrives and something has been gathered. The
// closing measurement then opens the next block: with navg 2, index 4 closes {2, 3}, giving thr
// (12 + 13) / 2 = 12.5 and amplitude 25, with i = 4 and range 904. If the index that would close
// is missing, the block runs on to the next multiple. If nothing was gathered, as when 5 arrives
// first, no point comes out and 5 is not in the following block either.
TEST(AveragePoint, BlocksCloseAtMultiplesOfNavg)
{
    const BlockCase cases[] = {
        {"navg 2", 2, {{1, 2, 3, 4, 5, 6}}, {{2, {1}}, {4, {2, 3}}, {6, {4, 5}}}},
        {"navg 5 of 12", 5, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}, {{5, {1, 2, 3, 4}}, {10, {5, 6, 7, 8, 9}}}},
        {"closing measurement dropped", 5, {{1, 2, 3, 4, 6, 7, 8, 9, 10}}, {{10, {1, 2, 3, 4, 6, 7, 8, 9}}}},
        {"first block empty", 5, {{5, 6, 7, 8, 9, 10, 11}}, {{10, {6, 7, 8, 9}}}},
        // The rest of a scan is discarded by the next scan's empty block.
        {"two scans", 5, {{1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5}}, {{5, {1, 2, 3, 4}}, {5, {1, 2, 3, 4}}}},
    };
    for (const BlockCase& bc : cases) {
        SCOPED_TRACE(bc.name);
        Products pr = started();
        std::vector<OutputPoint> got;
        for (const auto& scan : bc.scans) {
            // Called once per scan, before its first measurement. Without it, 5 to 8 of the first
            // scan in the last case would leak into the average that closes at 5 in the second.
            begin_block(pr);
            for (std::int32_t k : scan) {
                OutputPoint p = measurement(k);
                // average_point overwrites p with the averages when it returns true, so p is kept
                // only then.
                if (average_point(pr, k, p, bc.navg)) got.push_back(p);
            }
        }
        ASSERT_EQ(got.size(), bc.outputs.size());
        for (std::size_t o = 0; o < got.size(); ++o) {
            const BlockOut& want = bc.outputs[o];
            // The amplitude is summed as a double, so that its mean keeps the fraction the final
            // rounding depends on.
            double thr = 0, lat = 0, lon = 0, airh = 0, h = 0, theta = 0, ampl = 0;
            for (std::int32_t k : want.members) {
                OutputPoint m = measurement(k);
                thr += m.thr, lat += m.lat, lon += m.lon, airh += m.airh, h += m.h, theta += m.theta, ampl += m.ampl;
            }
            const double c = static_cast<double>(want.members.size());
            const OutputPoint& p = got[o];
            // Index and range belong to the closing measurement; the checks after them concern the
            // means over the members.
            EXPECT_EQ(p.i, want.i) << "output " << o;
            EXPECT_EQ(p.range, 900.0 + want.i);
            EXPECT_EQ(p.count, static_cast<std::int32_t>(want.members.size()));
            EXPECT_EQ(p.thr, thr / c);
            EXPECT_EQ(p.lat, lat / c);
            EXPECT_EQ(p.lon, lon / c);
            EXPECT_EQ(p.airh, airh / c);
            EXPECT_EQ(p.h, h / c);
            EXPECT_EQ(p.theta, theta / c);
            EXPECT_EQ(p.ampl, static_cast<std::int32_t>(ampl / c + 0.5));
        }
    }
}

TEST(AveragePoint, AmplitudeIsTheRoundedMean)
{
    struct Case {
        std::vector<std::int32_t> ampls;
        std::int32_t mean;
    } cases[] = {
        {{100, 101}, 101},       // 100.5 + 0.5 = 101.0
        {{100, 100, 101}, 100},  // 100.33
        {{0, 1, 1}, 1},
        {{255, 255, 254, 255}, 255},
    };
    for (const Case& c : cases) {
        // One more than the number of amplitudes, so that all of them are gathered before the
        // index that closes the block.
        const std::int32_t navg = static_cast<std::int32_t>(c.ampls.size()) + 1;
        Products pr = started();
        begin_block(pr);
        for (std::int32_t k = 1; k < navg; ++k) {
            OutputPoint p = point_at(1, 1, 1, 1, c.ampls[static_cast<std::size_t>(k - 1)], k);
            ASSERT_FALSE(average_point(pr, k, p, navg));
        }
        // The closing measurement has amplitude 3, far from the others, so counting it in the mean
        // by mistake would show: 100 and 101 would then average 68 instead of 101.
        OutputPoint p = point_at(1, 1, 1, 1, 3, navg);
        ASSERT_TRUE(average_point(pr, navg, p, navg));
        EXPECT_EQ(p.ampl, c.mean) << "first amplitude " << c.ampls[0] << " of " << c.ampls.size();
    }
}

// ---------------------------------------------------------------- point records

struct Outputs {
    Captured points{"points"};
    Captured centre{"centre"};
    Captured listing{"listing"};
    // The pointers refer to the captures in this object, so the result must not outlive it. The
    // third slot is null, and the tests that write points run without it.
    ProductFiles files() { return {&points.out, &centre.out, nullptr, &listing.out}; }
};

// Output type 2 selects the 18-byte binary record, while 1 and 3 both give text. A navg above 1
// adds the count column to the text.
RunControl point_control(std::int32_t iout_type, std::int32_t navg)
{
    RunControl rc;
    rc.lpts = true;
    rc.iout_type = iout_type;
    rc.navg = navg;
    return rc;
}

// A record is four little-endian 32-bit words and two single bytes. Time, latitude and longitude
// are scaled by 10^7 and the height by 1000, so 0.0625 becomes 62.5 and is stored as 63, and its
// negative as -63.
TEST(WritePoint, BinaryRecordScalesAndRoundsHalvesAwayFromZero)
{
    Outputs o;
    Products pr = started();
    const RunControl rc = point_control(2, 1);
    write_point(pr, point_at(12.5, 52.5, 13.25, 0.0625, 200, 300), rc, 2, 0, 0, o.files());
    write_point(pr, point_at(12.5, -52.5, -13.25, -0.0625, 0, 255), rc, 2, 0, 0, o.files());

    const std::string bytes = o.points.text();
    ASSERT_EQ(bytes.size(), 36u);
    const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
    EXPECT_EQ(le_i32(b + 0), 125000000);
    EXPECT_EQ(le_i32(b + 4), 525000000);
    EXPECT_EQ(le_i32(b + 8), 132500000);
    EXPECT_EQ(le_i32(b + 12), 63);
    EXPECT_EQ(b[16], 200);
    EXPECT_EQ(b[17], 44);  // 300 modulo 256
    // The second record starts at byte 18, so its latitude is at 18 + 4 = 22.
    EXPECT_EQ(le_i32(b + 22), -525000000);
    EXPECT_EQ(le_i32(b + 26), -132500000);
    EXPECT_EQ(le_i32(b + 30), -63);
    EXPECT_EQ(b[34], 0);
    EXPECT_EQ(b[35], 255);
    // Little-endian byte order of the first field.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x40\x59\x73\x07", 4));
    // Both points keep the same default angle, so there is no change of side and no centre record.
    EXPECT_EQ(o.centre.text(), "");
}

// A scaled value beyond the 32-bit range is stored as the nearest limit, and NaN as the lowest
// word. 300 degrees scales to 3000000000 and is held at 2147483647. Converting such a value
// directly to an integer would be undefined, so the limit has to be applied first.
TEST(WritePoint, BinaryValuesOutsideTheWordSaturate)
{
    constexpr std::int32_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t hi = std::numeric_limits<std::int32_t>::max();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double thr, lat, lon, h;
        std::int32_t want[4];
    } cases[] = {
        {214.7483647, 300.0, -300.0, 2147483.6474, {hi, hi, lo, hi}},
        {214.74836475, -214.7483648, 214.0, -2147483.648, {hi, lo, 2140000000, lo}},
        {nan, inf, -inf, nan, {lo, hi, lo, lo}},
        // Within a unit of the lowest word: the rounding, not the limit, decides.
        {214.74836466, -214.74836473, -214.74836476, -2147483.6472, {hi, lo + 1, lo, lo + 1}},
        {1e-9, -0.00000004, -0.00000006, 0.0004, {0, 0, -1, 0}},
    };
    for (const Case& c : cases) {
        Outputs o;
        Products pr = started();
        write_point(pr, point_at(c.thr, c.lat, c.lon, c.h, 1, 1), point_control(2, 1), 2, 0, 0, o.files());
        const std::string bytes = o.points.text();
        ASSERT_EQ(bytes.size(), 18u);
        const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
        for (int f = 0; f < 4; ++f) EXPECT_EQ(le_i32(b + 4 * f), c.want[f]) << "thr " << c.thr << " field " << f;
    }
}

// Every word of the binary record is the scaled value rounded half away from zero,
// ties included, for both signs and all four fields.
TEST(WritePoint, BinaryWordsRoundHalvesAwayFromZero)
{
    // The fixed seed is what makes a failure repeatable.
    std::mt19937_64 rng(3);
    std::uniform_int_distribution<long> whole(-2000000000L, 2000000000L);
    Outputs o;
    Products pr = started();
    std::vector<double> scaled;
    for (int k = 0; k < 20000; ++k) {
        // Every third base is a whole number, so adding a half makes an exact tie; the others
        // carry thousandths. The largest magnitude, just over 2000000000, stays inside the word,
        // so no value saturates and rounding alone is tested.
        const double base = static_cast<double>(whole(rng)) / (k % 3 == 0 ? 1.0 : 1000.0);
        const double v = k % 2 ? base + 0.5 : base + 0.25 * static_cast<double>(k % 4);
        const OutputPoint pt = point_at(v / 10000000.0, -v / 10000000.0, v / 20000000.0, v / 1000.0, 1, 1);
        // Dividing and multiplying again need not restore v, so the expected values repeat the
        // scaling on the stored fields instead of using v itself.
        scaled.insert(scaled.end(), {pt.thr * 10000000.0, pt.lat * 10000000.0, pt.lon * 10000000.0, pt.h * 1000.0});
        write_point(pr, pt, point_control(2, 1), 2, 0, 0, o.files());
    }
    const std::string bytes = o.points.text();
    // Four scaled values stand for one record of 18 bytes: 80000 values make 20000 records, or
    // 360000 bytes.
    ASSERT_EQ(bytes.size(), 18 * scaled.size() / 4);
    const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
    int ties = 0;
    for (std::size_t k = 0; k < scaled.size(); ++k) {
        // floor makes this work for negative values too: -2.5 - (-3) is 0.5.
        if (scaled[k] - std::floor(scaled[k]) == 0.5) ++ties;
        // k / 4 picks the record and k % 4 the word in it; std::round also takes halves away from
        // zero.
        ASSERT_EQ(le_i32(b + 18 * (k / 4) + 4 * (k % 4)), static_cast<std::int32_t>(std::round(scaled[k]))) << scaled[k];
    }
    EXPECT_GT(ties, 1000);  // the table holds many exact halves
}

// The columns are 9, 10, 11, 8, 4 and 4 wide, with 3 more for the count when navg exceeds 1. A
// value may fill its field and touch its neighbour, as amplitude 37 and index 1000 do in 371000,
// so a reader has to split by column and not by blanks.
TEST(WritePoint, TextRecordLayout)
{
    struct Case {
        std::int32_t iout_type, navg;
        OutputPoint p;
        std::int32_t count;
        const char* line;
    } cases[] = {
        {1, 1, point_at(12.5, 52.5, 13.25, 40.126, 37, 5), 0, "12.500000 52.500000  13.250000   40.13  37   5\n"},
        {3, 0, point_at(12.5, 52.5, 13.25, 40.126, 200, 5), 0, "12.500000 52.500000  13.250000   40.13 200   5\n"},
        {1, 2, point_at(12.5, 52.5, 13.25, 40.126, 37, 1000), 2,
         "12.500000 52.500000  13.250000   40.13  371000  2\n"},
        {1, 10, point_at(0.25, -52.5, -113.25, -0.004, 0, 10), 9,
         " 0.250000-52.500000-113.250000   -0.00   0  10  9\n"},
        // Too wide for its field: asterisks, the record goes on.
        {1, 1, point_at(123.0, 52.5, 13.25, 123456.78, 37, 5), 0, "********* 52.500000  13.250000********  37   5\n"},
    };
    for (const Case& c : cases) {
        Outputs o;
        Products pr = started();
        OutputPoint p = c.p;
        p.count = c.count;
        write_point(pr, p, point_control(c.iout_type, c.navg), 2, 0, 0, o.files());
        const std::string text = o.points.text();
        EXPECT_EQ(text, c.line);
        EXPECT_EQ(text.size(), c.navg > 1 ? 50u : 47u);  // 46 columns, 3 more for the count
    }
}

// The first point sets all six extremes, the second moves the minima and the greatest longitude,
// and the third lies inside every range and must change nothing.
TEST(WritePoint, StatisticsOnlyForPointsWritten)
{
    Outputs o;
    Products pr = started();
    const RunControl rc = point_control(1, 1);
    write_point(pr, point_at(1, 52.5, 13.25, 40.0, 1, 1), rc, 2, 0, 0, o.files());
    write_point(pr, point_at(1, 52.0, 13.75, -2.0, 1, 2), rc, 2, 0, 0, o.files());
    write_point(pr, point_at(1, 52.25, 13.5, 10.0, 1, 3), rc, 2, 0, 0, o.files());
    EXPECT_EQ(pr.lat_min, 52.0);
    EXPECT_EQ(pr.lat_max, 52.5);
    EXPECT_EQ(pr.lon_min, 13.25);
    EXPECT_EQ(pr.lon_max, 13.75);
    EXPECT_EQ(pr.h_min, -2.0);
    EXPECT_EQ(pr.h_max, 40.0);
}

TEST(WritePoint, NoPointFileKeepsCentresButNoStatistics)
{
    Outputs o;
    Products pr = started();
    RunControl rc = point_control(1, 1);
    rc.lpts = false;
    ProductFiles files = o.files();
    // The flag and the pointer are cleared together, as for a run that asks for no point file.
    files.points = nullptr;
    OutputPoint a = point_at(12.5, 52.5, 13.25, 40.0, 37, 49);
    a.theta = -0.01;
    OutputPoint b = point_at(12.5, 52.5, 13.25, 41.0, 38, 50);
    b.theta = 0.02;
    write_point(pr, a, rc, 1, 0, 0, files);
    // The angle goes from -0.01 to 0.02, which makes b a centre. The centre search and prev_theta
    // therefore keep working, while the extremes stay at their starting values.
    write_point(pr, b, rc, 1, 0, 0, files);
    EXPECT_EQ(o.points.text(), "");
    EXPECT_NE(o.centre.text(), "");
    EXPECT_NE(o.listing.text(), "");
    EXPECT_EQ(pr.prev_theta, 0.02);
    for (double v : {pr.lat_min, pr.lon_min, pr.h_min}) EXPECT_EQ(v, 9999.0);
    for (double v : {pr.lat_max, pr.lon_max, pr.h_max}) EXPECT_EQ(v, -9999.0);
}

// ---------------------------------------------------------------- scan centres

TEST(WritePoint, CentreIsAChangeOfSideOfNadir)
{
    struct Case {
        const char* name;
        std::vector<std::vector<double>> scans;  // deflection angles of the output points, per scan
        std::vector<double> centres;             // angles of the points found as centres
    } cases[] = {
        {"negative then zero", {{-0.01, 0.0}}, {0.0}},
        {"zero then positive", {{0.0, 0.1}}, {}},
        {"first point of the run", {{0.0, 0.2}}, {}},
        {"one side only", {{-0.3, -0.2, -0.1}, {0.1, 0.2}}, {0.1}},
        {"every crossing", {{-0.2, -0.1, 0.1, 0.2, -0.1, 0.3}}, {0.1, 0.3}},
        {"carried across scans", {{0.2, 0.1, -0.05}, {0.05, 0.3}}, {0.05}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outputs o;
        Products pr = started();
        RunControl rc = point_control(1, 1);
        std::string want;
        std::int32_t iscan = 1;
        for (const auto& scan : c.scans) {
            // This resets the averaging block but must leave the previous angle alone; the last
            // case relies on -0.05 from one scan meeting 0.05 in the next.
            begin_block(pr);
            for (double theta : scan) {
                // Each point carries its angle in h so the centre record tells which point it was.
                OutputPoint p = point_at(1.0, 52.5, 13.25, theta * 100.0, 1, 1);
                p.theta = theta;
                write_point(pr, p, rc, iscan, 0, 0, o.files());
            }
            ++iscan;
        }
        std::vector<double> got;
        const std::string text = o.centre.text();
        // The height occupies eight columns from column 33, after 12 for the time, 10 for the
        // latitude and 11 for the longitude. An angle of 0.05 was written as height 5.00 and is
        // divided back here.
        for (std::size_t pos = 0; pos + 42 <= text.size(); pos = text.find('\n', pos) + 1)
            got.push_back(std::stod(text.substr(pos + 33, 8)) / 100.0);
        ASSERT_EQ(got.size(), c.centres.size());
        for (std::size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], c.centres[k], 1e-12);
    }
}

// The centre file gives the time seven decimals, one more than the point file, and ends with airh
// and range. The listing puts the scan number and the argument 7 in front and prints the argument
// 5 as seven binary digits, 0000101.
TEST(WritePoint, CentreRecordAndListingLine)
{
    Outputs o;
    Products pr = started();
    OutputPoint a = point_at(12.4, 52.4, 13.2, 30.0, 10, 49);
    a.theta = -0.01;
    OutputPoint p = point_at(12.5, 52.5, 13.25, 40.126, 200, 50);
    p.airh = 812.344;
    p.range = 771.25;
    p.theta = 0.0;
    write_point(pr, a, point_control(1, 1), 1, 7, 5, o.files());
    write_point(pr, p, point_control(1, 1), 1, 7, 5, o.files());
    EXPECT_EQ(o.centre.text(), "  12.5000000 52.500000  13.250000   40.13 200  812.34  771.25\n");
    EXPECT_EQ(o.listing.text(), "      1     7 12.5000000 52.500000  13.250000   40.13 200 0000101\n");
    EXPECT_EQ(pr.last_centre_time, 12.5);
}

// A centre is listed in scan 1, or when its time is more than the spacing after the last listed
// one. An unlisted centre does not move that reference: in "at the spacing" the second centre is
// compared with the starting time 0, not with the first centre, which would be slightly too near.
// The difference must exceed the spacing, so equality is not enough.
TEST(WritePoint, CentreListingEvery30Seconds)
{
    struct Centre {
        std::int32_t iscan;
        double thr;
        bool listed;
    };
    struct Case {
        const char* name;
        std::vector<Centre> centres;
    } cases[] = {
        {"20 s then 30 s",
         {{2, 10.0, true}, {3, 10.0 + 20.0 / 3600.0, false}, {4, 10.0 + 30.0 / 3600.0, true},
          {5, 10.0 + 50.0 / 3600.0, false}, {6, 10.0 + 61.0 / 3600.0, true}}},
        {"every centre of scan 1", {{1, 10.0, true}, {1, 10.0 + 1.0 / 3600.0, true}, {2, 10.0 + 2.0 / 3600.0, false}}},
        // The spacing is the single-precision 0.0083333 (0.008333300240337849 h).
        {"at the spacing", {{2, 0.008333300240337849, false}, {3, 0.0166666, true}}},
        {"below the single-precision spacing", {{2, 0.0083333001, false}}},
        {"just above it", {{2, 0.0083333003, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outputs o;
        Products pr = started();
        const RunControl rc = point_control(1, 1);
        std::size_t listed = 0;
        for (const Centre& ce : c.centres) {
            // Each entry becomes two points at one time, -0.1 then 0.1, so it makes exactly one
            // centre. The return to -0.1 for the next entry adds none.
            OutputPoint before = point_at(ce.thr, 52.5, 13.25, 1.0, 1, 1);
            before.theta = -0.1;
            OutputPoint centre = before;
            centre.theta = 0.1;
            write_point(pr, before, rc, ce.iscan, 0, 0, o.files());
            write_point(pr, centre, rc, ce.iscan, 0, 0, o.files());
            const std::string listing = o.listing.text();
            const std::size_t lines = static_cast<std::size_t>(std::count(listing.begin(), listing.end(), '\n'));
            // The listing text accumulates over the entries, so each step is judged by whether the
            // line count grew by one.
            EXPECT_EQ(lines, listed + (ce.listed ? 1 : 0)) << "thr " << ce.thr;
            listed = lines;
        }
        const std::string centres = o.centre.text();
        // The time spacing thins the listing alone; the centre file still gets a record for every
        // centre.
        EXPECT_EQ(static_cast<std::size_t>(std::count(centres.begin(), centres.end(), '\n')), c.centres.size());
    }
}

}  // namespace
}  // namespace veska
