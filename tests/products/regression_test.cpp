// Normal equations of the surface regression, the packed Cholesky solve and the report.
#include "products/regression.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/capture.hpp"

namespace veska {
namespace {

using test::Captured;

// Checks a least-squares polynomial fit from one observation row to the printed report. setov
// builds a row of powers of x with the observation last, and accumulate_normals adds the products
// of that row to a packed upper triangle stored column by column. chol then solves the triangle in
// place, and report_regression leaves the solution in the Regression and writes the listing.
// clear_normals has to come first, since it zeroes the sums and sets the parameter count that the
// later calls work with.
TEST(Setov, PowersOfXThenTheObservation)
{
    struct Case {
        std::int32_t n;
        std::vector<double> a;
    } cases[] = {
        {1, {1.0, 7.5}},  // a(2) is x, then replaced by the observation
        {2, {1.0, 3.0, 7.5}},
        {4, {1.0, 3.0, 9.0, 27.0, 7.5}},
        {6, {1.0, 3.0, 9.0, 27.0, 81.0, 243.0, 7.5}},
    };
    for (const Case& c : cases) {
        double a[11];
        // The fill value differs from every expected element, so a write past the observation
        // would show up in the check behind the loop.
        for (double& v : a) v = -1.0;
        setov(3.0, 7.5, c.n, a);
        for (std::size_t k = 0; k < c.a.size(); ++k) EXPECT_EQ(a[k], c.a[k]) << "n " << c.n << " a(" << k + 1 << ")";
        EXPECT_EQ(a[c.a.size()], -1.0) << "n " << c.n;
    }
}

TEST(AccumulateNormals, PackedSumsOfPointsWithin3m)
{
    Regression reg;
    clear_normals(reg, 2);
    // The band is strict: heights of exactly 3 and -3 are left out while 2.999 counts, and NaN is
    // left out too. Three points remain, with x = 1, 2 and -1, giving sum x = 2 and sum x^2 = 6.
    const struct {
        double x, h;
    } points[] = {{1.0, 0.5}, {2.0, -1.0}, {5.0, 3.0}, {5.0, -3.0}, {-1.0, 2.999}, {7.0, 9999.0},
                  {7.0, std::numeric_limits<double>::quiet_NaN()}};
    for (const auto& p : points) accumulate_normals(reg, p.x, p.h);
    EXPECT_EQ(reg.count, 3);
    // (1,1) n, (1,2) sum x, (2,2) sum x^2, (1,3) sum h, (2,3) sum x h, (3,3) sum h^2
    const double want[6] = {3.0, 2.0, 6.0, 0.5 - 1.0 + 2.999, 0.5 - 2.0 - 2.999, 0.25 + 1.0 + 2.999 * 2.999};
    for (int k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(reg.a[k], want[k]) << "position " << k + 1;
    // Two parameters and the observation make three columns, 3 * 4 / 2 = 6 elements; the rest of
    // the array must stay zero.
    for (int k = 6; k < packed_size; ++k) EXPECT_EQ(reg.a[k], 0.0) << "position " << k + 1;

    // Four parameters: column 3 holds sums of x^2 times 1, x, x^2; the last column starts at position 11.
    clear_normals(reg, 4);
    // Clearing a used Regression must also reset the count, or points of the earlier fit would
    // leak into the next one.
    EXPECT_EQ(reg.count, 0);
    accumulate_normals(reg, 2.0, 1.5);
    // The row is 1, 2, 4, 8, 1.5, and each column holds its element times those up to and
    // including itself: column 3 is 4 * 1, 4 * 2, 4 * 4.
    const double want4[15] = {1, 2, 4, 4, 8, 16, 8, 16, 32, 64, 1.5, 3, 6, 12, 2.25};
    for (int k = 0; k < 15; ++k) EXPECT_EQ(reg.a[k], want4[k]) << "position " << k + 1;
    EXPECT_EQ(reg.a[15], 0.0);
}

// The sums of every parameter count, over many points whose products round, are
// bit for bit those of adding each product in turn, column by column.
TEST(AccumulateNormals, EverySumAsAddedOneProductAtATime)
{
    // Counts outside 0 to 10 are held at the nearer limit. With 0 the row is the observation
    // alone, so only the sum of h^2 is kept.
    for (std::int32_t nunk = -1; nunk <= 11; ++nunk) {
        const std::int32_t n = nunk < 0 ? 0 : (nunk > 10 ? 10 : nunk);
        Regression reg;
        clear_normals(reg, nunk);
        double want[packed_size] = {};
        for (int p = 0; p < 200; ++p) {
            // The heights stay within 2.9 of zero, so no point is dropped and the count below must
            // be 200.
            const double x = -0.49 + 0.0049 * p + 1e-7 / (p + 1), h = std::sin(0.37 * p) * 2.9;
            accumulate_normals(reg, x, h);
            double ov[11];
            setov(x, h, n, ov);
            int k = 0;
            for (int c = 1; c <= n + 1; ++c)
                for (int r = 1; r <= c; ++r) want[k++] += ov[r - 1] * ov[c - 1];
        }
        EXPECT_EQ(reg.count, 200);
        // Compared exactly, because a different order of additions could change the last bits.
        for (int k = 0; k < packed_size; ++k) ASSERT_EQ(reg.a[k], want[k]) << "nunk " << nunk << " position " << k + 1;
    }
}

TEST(Chol, SolvesThePackedAugmentedSystem)
{
    // M = [4 2 | 10; 2 5 | 13; 10 13 | s]: A'A = [4 2; 2 5], A'h = [10; 13] -> solution (1.5, 2).
    double a[6] = {4, 2, 5, 10, 13, 100};
    // Starting at -1 shows that chol sets the count itself and does not add to the caller's value.
    std::int32_t nsing = -1;
    chol(a, 2, nsing);
    EXPECT_EQ(nsing, 0);
    EXPECT_EQ(a[0], 2.0);  // R(1,1)
    EXPECT_EQ(a[1], 1.0);  // R(1,2)
    EXPECT_EQ(a[2], 2.0);  // R(2,2)
    // Forward step: 10 / 2 = 5 and (13 - 1 * 5) / 2 = 4. Backward step: 4 / 2 = 2 and (5 - 1 * 2)
    // / 2 = 1.5, written over the right-hand side.
    EXPECT_DOUBLE_EQ(a[3], 1.5);
    EXPECT_DOUBLE_EQ(a[4], 2.0);
    EXPECT_EQ(a[5], 100.0);  // the last diagonal element is never touched
}

// A pivot that is zero, negative or NaN is counted and its diagonal element becomes 1e9, which
// drives the matching unknown to almost zero while the others are still solved. For the negative
// first pivot, 3 is divided by 1e9 twice, giving 3e-18. In the third case the second pivot is 1 -
// 1 * 1 = 0.
TEST(Chol, NonPositivePivotsAreCountedAndNeutralised)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        double a[6];
        std::int32_t nsing;
        double x1, x2;
    } cases[] = {
        {"all zero", {0, 0, 0, 0, 0, 0}, 2, 0.0, 0.0},
        {"negative first pivot", {-4, 0, 1, 3, 2, 0}, 1, 3e-18, 2.0},
        {"second pivot zero", {4, 2, 1, 8, 4, 0}, 1, 2.0, 0.0},
        {"NaN pivot", {nan, 0, 4, 0, 8, 0}, 1, 0.0, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double a[6];
        for (int k = 0; k < 6; ++k) a[k] = c.a[k];
        std::int32_t nsing = -1;
        chol(a, 2, nsing);
        EXPECT_EQ(nsing, c.nsing);
        EXPECT_NEAR(a[3], c.x1, 1e-15);
        EXPECT_NEAR(a[4], c.x2, 1e-15);
    }
    double a[6] = {0, 0, 0, 0, 0, 0};
    std::int32_t nsing = 0;
    chol(a, 2, nsing);
    EXPECT_EQ(a[0], 1.0e9);
    EXPECT_EQ(a[2], 1.0e9);
}

std::string report(Regression& reg)
{
    Captured listing;
    report_regression(reg, listing.out);
    return listing.text();
}

// The printed slope has the opposite sign of the linear coefficient and is a hundredth of it
// turned into degrees: 0.5 gives 0.005 rad, printed as -0.29. A zero coefficient therefore prints
// as -0.00. The polynomial line starts at the x^2 coefficient and shows zeros for terms that were
// not fitted.
TEST(ReportRegression, Results)
{
    struct Case {
        const char* name;
        std::int32_t nunk;
        std::vector<double> xs;
        // Null selects the fixed heights in the loop below, which allow at most three x values.
        double (*height)(double);
        std::string text;
    } cases[] = {
        {"no points", 2, {}, nullptr,
         " Regression of surface relative to geoid:\n"
         " no of points used in regression:  0 , parameters:  2\n"
         " *** warning: detrending  2 singularities\n"
         " bias:   0.00 m, slope (roll0): -0.00 degrees\n"
         " polynomial coefficients :   0.0000   0.0000   0.0000   0.0000\n"},
        {"bias and roll", 2, {-0.5, 0.0, 0.25, 0.5}, [](double x) { return 0.2 + 0.5 * x; },
         " Regression of surface relative to geoid:\n"
         " no of points used in regression:  4 , parameters:  2\n"
         " bias:   0.20 m, slope (roll0): -0.29 degrees\n"
         " polynomial coefficients :   0.0000   0.0000   0.0000   0.0000\n"},
        {"all x zero", 2, {0.0, 0.0, 0.0}, nullptr,
         " Regression of surface relative to geoid:\n"
         " no of points used in regression:  3 , parameters:  2\n"
         " *** warning: detrending  1 singularities\n"
         " bias:   1.25 m, slope (roll0): -0.00 degrees\n"
         " polynomial coefficients :   0.0000   0.0000   0.0000   0.0000\n"},
        {"quadratic", 3, {-1.0, -0.5, 0.0, 0.5, 1.0}, [](double x) { return 0.1 - 2.0 * x + 0.3 * x * x; },
         " Regression of surface relative to geoid:\n"
         " no of points used in regression:  5 , parameters:  3\n"
         " bias:   0.10 m, slope (roll0):  1.15 degrees\n"
         " polynomial coefficients :   0.3000   0.0000   0.0000   0.0000\n"},
        {"fifth order", 6, {-1.0, -0.8, -0.6, -0.4, -0.2, 0.0, 0.2, 0.4, 0.6, 0.8, 1.0},
         [](double x) { return 0.1 + 0.2 * x + 0.3 * x * x - 0.4 * x * x * x + 0.5 * x * x * x * x - 0.6 * x * x * x * x * x; },
         " Regression of surface relative to geoid:\n"
         " no of points used in regression:  11 , parameters:  6\n"
         " bias:   0.10 m, slope (roll0): -0.11 degrees\n"
         " polynomial coefficients :   0.3000  -0.4000   0.5000  -0.6000\n"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Regression reg;
        clear_normals(reg, c.nunk);
        const double flat[] = {1.0, 2.0, 0.75};  // heights of the all-zero case, mean 1.25
        for (std::size_t k = 0; k < c.xs.size(); ++k)
            accumulate_normals(reg, c.xs[k], c.height ? c.height(c.xs[k]) : flat[k]);
        EXPECT_EQ(report(reg), c.text);
        if (c.height) {
            // At x = 0 the polynomial equals its constant term, so this checks the bias more
            // finely than the two printed decimals.
            EXPECT_NEAR(reg.sol[0], c.height(0.0), 1e-9);
        }
    }
}

TEST(ReportRegression, SolutionOfTheRollFit)
{
    Regression reg;
    clear_normals(reg, 2);
    for (double x : {-0.49, -0.2, 0.1, 0.5}) accumulate_normals(reg, x, 0.2 + 0.5 * x);
    accumulate_normals(reg, 0.3, 3.0);  // outside the 3 m band: no influence
    // Called for its side effect: the solution is not filled in until the report is made.
    report(reg);
    EXPECT_EQ(reg.count, 4);
    EXPECT_NEAR(reg.sol[0], 0.2, 1e-12);
    EXPECT_NEAR(reg.sol[1], 0.5, 1e-12);
    // Coefficients beyond the two fitted ones must read as zero.
    for (int k = 2; k < 11; ++k) EXPECT_EQ(reg.sol[k], 0.0);
}

// The report shows the count as it was given, -2 included, although the sums treat it as zero.
// With no parameters there is no pivot to count, so no singularity warning appears even though a
// point was added.
TEST(ReportRegression, ParameterCountBelowOneFitsNothing)
{
    for (std::int32_t nunk : {0, -2}) {
        Regression reg;
        clear_normals(reg, nunk);
        accumulate_normals(reg, 0.1, 1.0);
        const std::string text = report(reg);
        EXPECT_NE(text.find("parameters:  " + std::to_string(nunk) + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find(" bias:   0.00 m"), std::string::npos) << text;
        EXPECT_EQ(text.find("warning"), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace veska
