#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "common/record_format.hpp"
#include "support/capture.hpp"

namespace veska {
namespace {

struct FieldCase {
    const char* what;
    std::string got;
    const char* want;
};

std::string I(long long v, int w, int m = 0)
{
    char b[128];
    return std::string(b, put_I(b, v, w, m));
}
std::string F(double v, int w, int d)
{
    char b[512];
    return std::string(b, put_F(b, v, w, d));
}
std::string G(double v, int w, int d)
{
    char b[128];
    return std::string(b, put_G(b, v, w, d));
}
std::string B(long long v, int w, int m)
{
    char b[128];
    return std::string(b, put_B(b, v, w, m));
}
std::string A(std::string_view s, int w)
{
    char b[128];
    return std::string(b, put_A(b, s, w));
}

TEST(RecordFormat, FieldsMatchTheirLayout)
{
    const double inf = std::numeric_limits<double>::infinity();
    const FieldCase cases[] = {
        {"I right-aligned", I(42, 5), "   42"},
        {"I negative", I(-7, 4), "  -7"},
        {"I too wide", I(12345, 4), "****"},
        {"I negative too wide", I(-1000, 4), "****"},
        {"Iw.m pads digits", I(7, 5, 3), "  007"},
        {"Iw.m negative", I(-7, 5, 3), " -007"},
        {"F rounds", F(2.345678, 9, 2), "     2.35"},
        {"F tie to even below", F(0.125, 6, 2), "  0.12"},
        {"F tie to even above", F(0.375, 6, 2), "  0.38"},
        {"F exact binary decides", F(2.675, 6, 2), "  2.67"},
        {"F negative", F(-9999.0, 9, 2), " -9999.00"},
        {"F leading zero kept", F(0.5, 5, 2), " 0.50"},
        {"F leading zero dropped when only that fits", F(0.5, 3, 2), ".50"},
        {"F negative leading zero dropped", F(-0.5, 4, 2), "-.50"},
        {"F too wide", F(123456.0, 6, 2), "******"},
        {"F negative below 1 too wide", F(-0.5, 3, 2), "***"},
        {"F rounds to negative zero", F(-0.001, 6, 2), " -0.00"},
        {"F NaN", F(std::nan(""), 6, 2), "   NaN"},
        {"F Inf", F(inf, 6, 2), "   Inf"},
        {"F -Inf", F(-inf, 6, 2), "  -Inf"},
        {"F Inf too narrow", F(-inf, 3, 1), "***"},
        {"G below 1", G(0.5, 10, 4), "0.5000    "},
        {"G one digit before the point", G(1.5, 10, 4), " 1.500    "},
        {"G four digits", G(1234.0, 10, 4), " 1234.    "},
        {"G zero", G(0.0, 10, 4), " 0.000    "},
        {"G small", G(1.234e-5, 10, 4), "0.1234E-04"},
        {"G large", G(123456.0, 10, 4), "0.1235E+06"},
        {"G negative small drops its zero", G(-1.234e-5, 10, 4), "-.1234E-04"},
        {"G rounding carries to the next decade", G(9.99996, 10, 4), " 10.00    "},
        {"G just below 0.1", G(0.09999, 10, 4), "0.9999E-01"},
        {"G rounds up to 0.1", G(0.099996, 10, 4), "0.1000    "},
        {"G negative fixed", G(-0.25, 10, 4), "-.2500    "},
        {"B zero-filled", B(5, 7, 7), "0000101"},
        {"B padded", B(5, 9, 7), "  0000101"},
        {"B too many digits", B(200, 7, 7), "*******"},
        {"B negative", B(-1, 7, 7), "*******"},
        {"A right-aligned", A("GPS", 8), "     GPS"},
        {"A cut", A("GPS12345XYZ", 8), "GPS12345"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(RecordFormat, LinesAndFreeFormat)
{
    test::Captured cap;
    Line(cap.out).slash().text(" a:").I(5, 4).text(",").F(1.25, 6, 1).end();
    FreeLine(cap.out).item("Total number of scans read: ").item(12).end();
    FreeLine(cap.out).end();
    FreeLine(cap.out).item("x").item(0.1).item(2.0).item(-3).end();
    EXPECT_EQ(cap.text(), "\n a:   5,   1.2\n Total number of scans read:  12\n \n x 0.1 2 -3\n");
}

}  // namespace
}  // namespace veska

namespace veska {
namespace {

// The fixed-point field takes a fast scaled path; it must agree digit for digit with
// the correctly rounded std::to_chars on every value, ties and near-ties included.
TEST(RecordFormat, FixedFieldAgreesWithToChars)
{
    std::mt19937_64 rng(20261214);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-8, 12);
    std::uniform_int_distribution<int> decimals(0, 9);
    auto reference = [](double v, int d) {
        char s[512];
        auto r = std::to_chars(s, s + sizeof s, v, std::chars_format::fixed, d);
        std::string t(s, r.ptr);
        if (d == 0) t += '.';
        return std::string(40 - t.size(), ' ') + t;
    };
    long mismatches = 0;
    auto check = [&](double v, int d) {
        if (F(v, 40, d) != reference(v, d) && ++mismatches < 10)
            ADD_FAILURE() << "value " << v << " with " << d << " decimals: " << F(v, 40, d) << " vs "
                          << reference(v, d);
    };
    for (int k = 0; k < 3000000; ++k) check(unit(rng) * std::pow(10.0, exponent(rng)), decimals(rng));
    // Exact binary ties at every decimal count, and their neighbours one ulp away.
    for (int d = 0; d <= 9; ++d)
        for (long m = -2000; m <= 2000; ++m) {
            const double tie = (static_cast<double>(m) + 0.5) / std::pow(10.0, d);
            for (double v : {tie, std::nextafter(tie, 1e300), std::nextafter(tie, -1e300),
                             static_cast<double>(m) / 8 + 1.0 / 16})
                check(v, d);
        }
    // Output values of this program: hours, degrees and metres at their decimals.
    for (int k = 0; k < 1000000; ++k) {
        check(10 + unit(rng), 6);
        check(60 + unit(rng), 7);
        check(1000 * unit(rng), 2);
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace veska
