/*
 * Checks the text of fixed-width output fields and of the lines built from them. The first tests
 * compare with literal text; the later ones compare fast paths with slower references over random
 * values and chosen edge cases. The put_ functions write into a caller's buffer and return the end
 * of what they wrote, and the helpers here turn that into strings. In the comparison tests a
 * shared mismatch count decides the result, while only the first nine differences are printed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "../../fuzz/reference_fields.hpp"
#include "common/fixed_fields.hpp"
#include "common/record_format.hpp"
#include "support/capture.hpp"

namespace veska {
namespace {

// One expected field. Holding got as a std::string makes EXPECT_EQ compare text; two char pointers
// would be compared by address.
struct FieldCase {
    const char* what;
    std::string got;
    const char* want;
};

// The length of the string comes from the pointer put_I returns, so no terminating zero is needed
// in the buffer. The other helpers below work the same way. m is the minimum number of digits:
// I(7, 5, 3) gives "  007".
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
    // Rounding follows the exact binary value, with ties to even: 0.125 is a true tie and gives
    // 0.12, 0.375 gives 0.38, while 2.675 is stored slightly below its decimal text and gives
    // 2.67. A field that does not fit is filled with asterisks, but the zero before the point is
    // given up first: 0.5 in three columns with two decimals is ".50".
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
    // slash ends a line at once, hence the leading newline in the result. 1.25 with one decimal is
    // a tie and goes to the even digit, 1.2.
    Line(cap.out).slash().text(" a:").I(5, 4).text(",").F(1.25, 6, 1).end();
    // A free line starts with a blank and puts one between items. The text's own trailing blank
    // therefore leaves two before 12, and a line without items still holds one blank.
    FreeLine(cap.out).item("Total number of scans read: ").item(12).end();
    FreeLine(cap.out).end();
    FreeLine(cap.out).item("x").item(0.1).item(2.0).item(-3).end();
    EXPECT_EQ(cap.text(), "\n a:   5,   1.2\n Total number of scans read:  12\n \n x 0.1 2 -3\n");
}

}  // namespace
}  // namespace veska

namespace veska {
namespace {

using fuzz::reference_F;
using fuzz::reference_I;

// The fixed-point and integer fields take fast paths; they must agree digit for digit
// with the correctly rounded std::to_chars on every value and width, ties and
// near-ties included.
TEST(RecordFormat, FastFieldsAgreeWithToChars)
{
    // The fixed seed makes each run draw the same values with a given library, so a reported
    // mismatch can be repeated.
    std::mt19937_64 rng(20261214);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-8, 15);
    std::uniform_int_distribution<int> decimals(0, 9);
    std::uniform_int_distribution<int> width(1, 34);
    long mismatches = 0;
    auto check = [&](double v, int w, int d) {
        const std::string got = F(v, w, d), want = reference_F(v, w, d);
        // The count goes up only when the texts differ, and it keeps rising after the messages
        // stop at nine.
        if (got != want && ++mismatches < 10)
            ADD_FAILURE() << "value " << v << " as F" << w << "." << d << ": '" << got << "' vs '" << want << "'";
    };
    for (int k = 0; k < 3000000; ++k) {
        const double v = unit(rng) * std::pow(10.0, exponent(rng));
        const int d = decimals(rng);
        // Width 40 has room for every value drawn here, at most 15 digits before the point and 9
        // after it, so the digits themselves are compared. The random width then brings in
        // asterisks and dropped zeros.
        check(v, 40, d);
        check(v, width(rng), d);
    }
    // Exact binary ties at every decimal count, and their neighbours one ulp away.
    for (int d = 0; d <= 9; ++d)
        for (long m = -2000; m <= 2000; ++m) {
            const double tie = (static_cast<double>(m) + 0.5) / std::pow(10.0, d);
            // The last value is an odd multiple of 1/16, which binary holds exactly and which is a
            // true tie at three decimals: m = 0 gives 0.0625, halfway between 0.062 and 0.063. The
            // widths d + 2 and d + 3 leave just one or two columns before the point, where sign
            // and leading zero compete for room.
            for (double v : {tie, std::nextafter(tie, 1e300), std::nextafter(tie, -1e300),
                             static_cast<double>(m) / 8 + 1.0 / 16})
                for (int w : {d + 2, d + 3, 12, 40}) check(v, w, d);
        }
    // Output values of this program: hours, degrees and metres in their record fields.
    for (int k = 0; k < 1000000; ++k) {
        check(10 + unit(rng), 9, 6);
        check(60 + unit(rng), 10, 6);
        check(180 * unit(rng), 11, 6);
        check(60 + unit(rng), 11, 7);
        check(1000 * unit(rng), 8, 2);
        check(10 * unit(rng), 9, 3);
    }
    // Integers of every digit count at every width and minimum digit count.
    std::uniform_int_distribution<int> digits(0, 18);
    std::uniform_int_distribution<int> min_digits(0, 20);
    for (int k = 0; k < 1000000; ++k) {
        // The largest power, 10^18, still fits a long long, so the conversion cannot overflow.
        const auto top = static_cast<long long>(std::pow(10.0, digits(rng)));
        const long long v = static_cast<long long>(unit(rng) * static_cast<double>(top));
        // The remainder keeps m between 0 and w, so the minimum digit count never exceeds the
        // width.
        const int w = width(rng), m = min_digits(rng) % (w + 1);
        const std::string got = I(v, w, m), want = reference_I(v, w, m);
        if (got != want && ++mismatches < 10)
            ADD_FAILURE() << "value " << v << " as I" << w << "." << m << ": '" << got << "' vs '" << want << "'";
    }
    // These values sit on both sides of 8 and 16 digits, and at the ends of the type. The smallest
    // long long has no positive counterpart, so it cannot simply be negated; with its sign it
    // takes 20 characters and just fits width 20.
    for (long long v : {0LL, 9LL, 10LL, 99999999LL, 100000000LL, 9999999999999999LL, 10000000000000000LL,
                        -9999999999999999LL, std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max()})
        for (int w : {1, 3, 8, 16, 17, 20, 32, 33})
            if (I(v, w, 0) != reference_I(v, w, 0) && ++mismatches < 10)
                ADD_FAILURE() << "value " << v << " as I" << w << ": '" << I(v, w, 0) << "'";
    EXPECT_EQ(mismatches, 0);
}

// The record fields of fixed width and decimals give the text of the general ones.
template <int W, int D>
void compare_fixed(std::mt19937_64& rng, double centre, double spread, long& mismatches)
{
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    auto check = [&](double v) {
        char a[64], b[64];
        // Both calls get the same value; only the first has width and decimals as template
        // arguments.
        const std::string got(a, put_F<W, D>(a, v)), want(b, put_F(b, v, W, D));
        if (got != want && ++mismatches < 10)
            ADD_FAILURE() << "value " << v << " as F" << W << "." << D << ": '" << got << "' vs '" << want << "'";
    };
    for (int k = 0; k < 200000; ++k) {
        check(centre + spread * unit(rng));
        // The scale runs from 10^-6 to 10^5. The cast to int comes before the subtraction because
        // the generator's result is unsigned and would wrap below zero.
        check(spread * unit(rng) * std::pow(10.0, static_cast<int>(rng() % 12) - 6));
    }
    // Ties, their neighbours, the widest values, non-finite values.
    for (long m = -3000; m <= 3000; ++m) {
        const double tie = (static_cast<double>(m) + 0.5) / std::pow(10.0, D);
        for (double v : {tie, std::nextafter(tie, 1e300), std::nextafter(tie, -1e300)}) check(v);
    }
    // The smallest power of ten too wide for the field. For F9.6 it is 100, whose text 100.000000
    // needs ten columns; the double just below it rounds up to the same text. A tenth of it,
    // 10.000000, fills the field exactly, and its negative no longer fits.
    const double widest = std::pow(10.0, W - D - 1);
    for (double v : {widest, -widest, widest / 10, -widest / 10, std::nextafter(widest, 0.0), 0.0, -0.0,
                     std::numeric_limits<double>::infinity(), std::nan(""), 1e300, -1e-300, 3e8, -5e8 - 0.25})
        check(v);
}

// Two neighbouring fields written together give the text of the general ones: random
// pairs, and each field's ties, widest and non-finite values beside an ordinary value
// of the other.
template <int W1, int D1, int W2, int D2>
void compare_fixed_pair(std::mt19937_64& rng, double centre1, double spread1, double centre2, double spread2,
                        long& mismatches)
{
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    auto check = [&](double v1, double v2) {
        char a[64], b[64];
        // The general fields are written one after the other: q is where the first ends and the
        // second must begin, so this call has to come before the second.
        char* q = put_F(b, v1, W1, D1);
        const std::string got(a, put_F_pair<W1, D1, W2, D2>(a, v1, v2)), want(b, put_F(q, v2, W2, D2));
        if (got != want && ++mismatches < 10)
            ADD_FAILURE() << "values " << v1 << ", " << v2 << " as F" << W1 << "." << D1 << " F" << W2 << "." << D2
                          << ": '" << got << "' vs '" << want << "'";
    };
    // Edge values for one field of width w and d decimals: ties with their neighbours, values
    // around the widest that fits, both zeros, non-finite and huge ones. The last entry has eight
    // nines before the half once scaled by 10^d: with d = 6 it is about 99.9999995, where rounding
    // can carry into a ninth digit.
    auto specials = [](int w, int d) {
        std::vector<double> v;
        for (long m = -3000; m <= 3000; ++m) {
            const double tie = (static_cast<double>(m) + 0.5) / std::pow(10.0, d);
            for (double t : {tie, std::nextafter(tie, 1e300), std::nextafter(tie, -1e300)}) v.push_back(t);
        }
        const double widest = std::pow(10.0, w - d - 1);
        for (double t : {widest, -widest, widest / 10, -widest / 10, std::nextafter(widest, 0.0),
                         -std::pow(10.0, w - d - 2), 0.0, -0.0, std::numeric_limits<double>::infinity(), std::nan(""),
                         1e300, -1e-300, 3e8, -5e8 - 0.25, 99999999.5 / std::pow(10.0, d)})
            v.push_back(t);
        return v;
    };
    for (int k = 0; k < 300000; ++k) {
        check(centre1 + spread1 * unit(rng), centre2 + spread2 * unit(rng));
        // Each field draws its own scale, so a tiny value can stand beside a large one.
        check(spread1 * unit(rng) * std::pow(10.0, static_cast<int>(rng() % 12) - 6),
              spread2 * unit(rng) * std::pow(10.0, static_cast<int>(rng() % 12) - 6));
    }
    // Only one field is special at a time, which shows whether its handling disturbs an ordinary
    // neighbour on either side.
    for (double v : specials(W1, D1)) check(v, centre2 + spread2 * unit(rng));
    for (double v : specials(W2, D2)) check(centre1 + spread1 * unit(rng), v);
}

// A record field written with its memo gives the text of the general field along a
// run of values that often show the same rounded value: a slow walk, with repeats, a
// sign change around zero (0.00 and -0.00 show the same digits), ties that go to the
// general path between equal values, and values too wide for the field.
template <int W, int D>
void compare_memo(std::mt19937_64& rng, double start, double step, long& mismatches)
{
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    // Half a unit of the last decimal: 0.005 for two decimals.
    const double tie = 0.5 / std::pow(10.0, D);
    // The memo lives outside the lambda so that it carries over from call to call; a new one for
    // each value would leave nothing to reuse.
    FieldMemo memo;
    auto check = [&](double v) {
        char a[64], b[64];
        const std::string got(a, put_F<W, D>(a, v, &memo)), want(b, put_F(b, v, W, D));
        if (got != want && ++mismatches < 10)
            ADD_FAILURE() << "value " << v << " as F" << W << "." << D << " with a memo: '" << got << "' vs '" << want
                          << "'";
    };
    double v = start;
    for (int k = 0; k < 200000; ++k) {
        // With steps smaller than the last decimal, neighbouring values often round alike: F9.6 is
        // walked in steps of at most 1e-7, a tenth of its last place.
        v += step * unit(rng);
        check(v);
        if (k % 7 == 0) check(v);
        if (k % 101 == 0) check(-v);
    }
    // The order matters, as each value meets the memo its predecessors left. tie / 4 and -tie / 4
    // both round to zero digits but differ in sign, and the huge and too wide values come between
    // ones that fit.
    for (double u : {0.0, -0.0, 0.0, tie / 4, -tie / 4, -0.0, tie, 3 * tie, -tie, 1e300, 1e300, -tie / 4, tie / 4,
                     std::pow(10.0, W - D - 1), std::pow(10.0, W - D - 2), -std::pow(10.0, W - D - 2), 0.0})
        check(u);
}

// Compares the integer field whose width is a template argument with the general one. The values
// lie around the limits of the widths used: in width 8, 99999999 and -9999999 just fit, while
// -99999999 and 100000000 do not.
template <int W>
void compare_integer(long& mismatches)
{
    for (long long v : {0LL, 1LL, -1LL, 9LL, -9LL, 99LL, -99LL, 255LL, 999LL, -999LL, 1000LL, 9999LL, 12345LL,
                        99999999LL, -9999999LL, -99999999LL, 100000000LL, -100000000LL,
                        std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max()}) {
        char a[64], b[64];
        const std::string got(a, put_I<W>(a, v)), want(b, put_I(b, v, W));
        if (got != want && ++mismatches < 10)
            ADD_FAILURE() << "value " << v << " as I" << W << ": '" << got << "' vs '" << want << "'";
    }
}

TEST(RecordFormat, RecordFieldsAgreeWithGeneralFields)
{
    std::mt19937_64 rng(7);
    long mismatches = 0;
    // The ranges are chosen to reach the field limits and signs: 10 with spread 14 runs from -4 to
    // 24 and so crosses zero, and -150 with spread 40 fills all eleven columns of F11.6, as in
    // -190.000000.
    compare_fixed<9, 6>(rng, 10, 14, mismatches);
    compare_fixed<10, 6>(rng, 60, 40, mismatches);
    compare_fixed<11, 6>(rng, -150, 40, mismatches);
    compare_fixed<11, 7>(rng, 10, 14, mismatches);
    compare_fixed<8, 2>(rng, 0, 3000, mismatches);
    compare_fixed<9, 3>(rng, 0, 10, mismatches);
    compare_fixed<16, 8>(rng, 0, 1e7, mismatches);
    compare_fixed<8, 1>(rng, 0, 1e6, mismatches);
    compare_memo<9, 6>(rng, 10, 1e-7, mismatches);
    compare_memo<10, 6>(rng, 60, 2e-6, mismatches);
    // Starting at zero with steps below half of the last decimal, this walk begins among values
    // that show as 0.00 or -0.00.
    compare_memo<8, 2>(rng, 0, 0.004, mismatches);
    // The two pairs differ in which field is the wider, so the second field starts at a different
    // column in each.
    compare_fixed_pair<11, 6, 8, 2>(rng, -150, 40, 0, 3000, mismatches);
    compare_fixed_pair<9, 6, 16, 8>(rng, 10, 14, 0, 1e7, mismatches);
    compare_integer<1>(mismatches);
    compare_integer<3>(mismatches);
    compare_integer<4>(mismatches);
    compare_integer<6>(mismatches);
    compare_integer<8>(mismatches);
    EXPECT_EQ(mismatches, 0);
}

#ifdef VESKA_FIELD_PAIRS
// The digits of two numbers side by side: every 4-digit group value in both halves of
// both lanes, and the ends of the range.
TEST(RecordFormat, DigitPairsAgreeWithSingleDigits)
{
    long mismatches = 0;
    auto check = [&](std::uint32_t n1, std::uint32_t n2) {
        // _mm_set_epi32 takes the highest element first, so n1 goes to the low half of the lower
        // 64-bit lane and n2 to the low half of the upper one, with zeros above each.
        const __m128i values = decimal::digit_values_pair(_mm_set_epi32(0, static_cast<int>(n2), 0, static_cast<int>(n1)));
        const auto got1 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(values));
        // The upper lane is copied down first because _mm_cvtsi128_si64 reads only the lower one.
        const auto got2 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(values, values)));
        if ((got1 != decimal::digit_values(n1) || got2 != decimal::digit_values(n2)) && ++mismatches < 10)
            ADD_FAILURE() << n1 << ", " << n2;
    };
    for (std::uint32_t k = 0; k < 10000; ++k) {
        // k and its complement to 9999 fill the two groups in opposite order: k = 1234 gives
        // 12348765 and 87651234. The next check leaves one group of each number zero.
        check(k * 10000 + (9999 - k), (9999 - k) * 10000 + k);
        check(k, k * 10000);
    }
    // The largest eight-digit number beside zero, in both orders, shows whether one lane spills
    // into the other.
    check(99999999, 0);
    check(0, 99999999);
    EXPECT_EQ(mismatches, 0);
}
#endif

}  // namespace
}  // namespace veska
