// The 3x3 matrix kit and the scanner calibration model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "common/stop.hpp"
#include "georef/matrix_kit.hpp"
#include "georef/riegl_cal.hpp"

namespace veska {
namespace {

// A = [1 2 3; 4 5 6; 7 8 10], B = [2 0 1; 1 3 0; 0 1 4], stored column by column.
constexpr double A[9] = {1, 4, 7, 2, 5, 8, 3, 6, 10};
constexpr double B[9] = {2, 1, 0, 0, 3, 1, 1, 0, 4};

TEST(MatrixKit, ProductsAndVectorInColumnOrder)
{
    double C[9];
    matrix_mult(A, B, C);
    const double AB[9] = {4, 13, 22, 9, 21, 34, 13, 28, 47};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(C[k], AB[k]) << "A*B element " << k;

    matrix_mult_tr(A, B, C);
    const double ABt[9] = {5, 14, 24, 7, 19, 31, 14, 29, 48};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(C[k], ABt[k]) << "A*B^T element " << k;

    const double x[3] = {1, -1, 2};
    double y[3];
    matrix_vect(A, x, y);
    EXPECT_EQ(y[0], 5);
    EXPECT_EQ(y[1], 11);
    EXPECT_EQ(y[2], 19);
}

TEST(MatrixKit, SumsRunLeftToRight)
{
    // Row 1 of P is (1e16, 3, -1e16): (1e16 + 3) rounds to 1e16 + 4, so left to right
    // gives 4 where the exact sum is 3 and right to left gives -4.
    const double P[9] = {1e16, 0, 0, 3, 0, 0, -1e16, 0, 0};
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double ones[3] = {1, 1, 1};
    double y[3];
    matrix_vect(P, ones, y);
    EXPECT_EQ(y[0], 4);

    // The same row against the columns of a matrix of ones.
    const double J[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    double C[9];
    matrix_mult(P, J, C);
    EXPECT_EQ(C[0], 4);
    EXPECT_EQ(C[6], 4);
    matrix_mult_tr(P, J, C);
    EXPECT_EQ(C[3], 4);
    // Transposing the identity changes nothing; the product keeps P.
    matrix_mult_tr(P, I, C);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(C[k], P[k]);
}

TEST(FacetIndex, CyclesThroughFourFacetsForAnyScanNumber)
{
    const struct {
        std::int32_t n;
        std::int32_t k;
    } cases[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 1}, {6, 2}, {0, 4}, {-1, 3}, {-3, 1}, {-4, 4}, {-5, 3},
                 {2147483647, 3}, {-2147483647 - 1, 4}};
    for (const auto& c : cases) EXPECT_EQ(facet_index(c.n), c.k) << "scan number " << c.n;
}

TEST(BeamTerms, RangeOfTheArcsineArguments)
{
    // b2 = 0.6 gives s = 0.8 in single precision; b1 = s makes t exactly 1.
    const float s = static_cast<float>(std::sqrt(1.0 - double(0.6f) * double(0.6f)));
    const struct {
        float b1, b2;
        bool ok;
    } cases[] = {
        {0, 0, true},
        {0, 0.99999f, true},
        {0, 1, false},
        {0, -1, false},
        {0.5f, 0.5f, true},
        {0.9f, 0.5f, false},   // t = 1.039
        {-0.9f, 0.5f, false},  // t = -1.039
        {s, 0.6f, true},
        {-s, 0.6f, true},
        {std::nextafter(s, 1.0f), 0.6f, false},
    };
    for (const auto& c : cases) {
        const float b[3] = {c.b1, c.b2, 0};
        EXPECT_EQ(beam_terms_in_range(b), c.ok) << "b1 " << c.b1 << " b2 " << c.b2;
    }
}

/// A calibration set: axis along y, no offsets, unit facet normals along the axes and
/// no facet distances; this set reproduces the plain beam geometry.
struct CalSet {
    float a[3] = {0, 0, 0};
    float b[3] = {0, 0, 0};
    float c[3] = {0, 1, 0};
    float d[3] = {0, 0, 0};
    float e[4][3] = {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}};
    float eps[4] = {0, 0, 0, 0};

    void run(double r, double alpha, std::int32_t n, double (&o)[3]) const
    {
        riegl_cal(r, alpha, n, o[0], o[1], o[2], a, b, c, d, e, eps);
    }
};

TEST(RieglCal, IdentitySetGivesThePlainBeam)
{
    const CalSet cal;
    const struct {
        double r, alpha;
        std::int32_t n;
    } cases[] = {{100, 0.3, 1}, {250.5, 2.1, 2}, {1.5, -0.7, 3}, {800, 3.9, 4}, {42, 1.2, 0}, {42, 1.2, -7}};
    for (const auto& c : cases) {
        double o[3];
        cal.run(c.r, c.alpha, c.n, o);
        EXPECT_NEAR(o[0], c.r * std::sin(c.alpha), 1e-12 * c.r) << "scan " << c.n;
        EXPECT_NEAR(o[1], 0, 1e-12 * c.r) << "scan " << c.n;
        EXPECT_NEAR(o[2], c.r * std::cos(c.alpha), 1e-12 * c.r) << "scan " << c.n;
    }
}

TEST(RieglCal, FacetDistanceOfTheChosenFacetOnly)
{
    // Distinct distances per facet, normals along different axes: the result gains
    // 2 * eps(k) * R * e(k) for the facet k of the scan number alone.
    CalSet cal;
    cal.eps[0] = 0.01f, cal.eps[1] = 0.02f, cal.eps[2] = 0.03f, cal.eps[3] = 0.04f;
    const double r = 300, alpha = 0.9;
    const double C = std::cos(alpha), S = std::sin(alpha);

    const struct {
        std::int32_t n, k;
    } cases[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 1}, {0, 4}, {-1, 3}};
    for (const auto& c : cases) {
        double o[3];
        cal.run(r, alpha, c.n, o);
        const double m[3] = {cal.e[c.k - 1][0], cal.e[c.k - 1][1], cal.e[c.k - 1][2]};
        const double f = 2 * double(cal.eps[c.k - 1]);
        // R about the y axis turns m into (C m1 + S m3, m2, -S m1 + C m3).
        EXPECT_NEAR(o[0], r * S + f * (C * m[0] + S * m[2]), 1e-12) << "scan " << c.n;
        EXPECT_NEAR(o[1], f * m[1], 1e-12) << "scan " << c.n;
        EXPECT_NEAR(o[2], r * C + f * (-S * m[0] + C * m[2]), 1e-12) << "scan " << c.n;
    }

    double o1[3], o5[3], o2[3];
    cal.run(r, alpha, 1, o1);
    cal.run(r, alpha, 5, o5);
    cal.run(r, alpha, 2, o2);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(o1[i], o5[i]);
    EXPECT_GT(std::fabs(o1[1] - o2[1]), 0.039);
}

TEST(RieglCal, DiagonalCarriesTheFourthPower)
{
    // At alpha = 0 the axis matrix is diagonal with c^2 + 1 - c^4: 1.1875 for c = 0.5
    // (the square would give 1). v = a + r * (0, 0, 1).
    CalSet cal;
    cal.c[0] = cal.c[1] = cal.c[2] = 0.5f;
    cal.a[0] = 1, cal.a[1] = 2, cal.a[2] = 3;
    double o[3];
    cal.run(10, 0, 1, o);
    EXPECT_EQ(o[0], 1.1875 * 1);
    EXPECT_EQ(o[1], 1.1875 * 2);
    EXPECT_EQ(o[2], 1.1875 * 13);

    // The offset d is added last, unturned.
    cal.d[0] = 0.5f, cal.d[1] = -0.25f, cal.d[2] = 4;
    cal.run(10, 0, 1, o);
    EXPECT_EQ(o[0], 1.1875 + 0.5);
    EXPECT_EQ(o[1], 2.375 - 0.25);
    EXPECT_EQ(o[2], 1.1875 * 13 + 4);
}

TEST(RieglCal, TurnsAboutACoordinateAxis)
{
    // For an axis along a coordinate axis the matrix is the rotation by alpha about it:
    // R v = v cos + (c x v) sin + c (c . v)(1 - cos), with v = a + r * (0, 0, 1).
    const struct {
        float c[3];
    } axes[] = {{{1, 0, 0}}, {{0, 1, 0}}, {{0, 0, 1}}, {{0, -1, 0}}, {{-1, 0, 0}}};
    for (const auto& ax : axes) {
        CalSet cal;
        for (int i = 0; i < 3; ++i) cal.c[i] = ax.c[i];
        cal.a[0] = 1, cal.a[1] = 2, cal.a[2] = 3;
        const double r = 10, alpha = 0.7, C = std::cos(alpha), S = std::sin(alpha);
        const double v[3] = {1, 2, 13};
        const double c[3] = {ax.c[0], ax.c[1], ax.c[2]};
        const double cross[3] = {c[1] * v[2] - c[2] * v[1], c[2] * v[0] - c[0] * v[2], c[0] * v[1] - c[1] * v[0]};
        const double dot = c[0] * v[0] + c[1] * v[1] + c[2] * v[2];
        double o[3];
        cal.run(r, alpha, 1, o);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(o[i], v[i] * C + cross[i] * S + c[i] * dot * (1 - C), 1e-12)
                << "axis " << c[0] << " " << c[1] << " " << c[2] << " component " << i;
    }
}

TEST(RieglCal, NonUnitFacetNormalScalesThroughTwoReflections)
{
    // m = (0, 0, 2): H = diag(1, 1, -7), H * H^T = diag(1, 1, 49), so M = R * diag(1, 1, 49)
    // and the beam along z comes out 49 times longer.
    CalSet cal;
    cal.e[0][0] = 0, cal.e[0][1] = 0, cal.e[0][2] = 2;
    const double r = 20, alpha = 0.4;
    double o[3];
    cal.run(r, alpha, 1, o);
    EXPECT_NEAR(o[0], 49 * r * std::sin(alpha), 1e-10);
    EXPECT_NEAR(o[1], 0, 1e-10);
    EXPECT_NEAR(o[2], 49 * r * std::cos(alpha), 1e-10);

    // The facet distance follows the normal turned by R alone: 2 * 0.5 * R * (0, 0, 2).
    cal.eps[0] = 0.5f;
    double oe[3];
    cal.run(r, alpha, 1, oe);
    EXPECT_NEAR(oe[0] - o[0], 2 * std::sin(alpha), 1e-10);
    EXPECT_NEAR(oe[1] - o[1], 0, 1e-10);
    EXPECT_NEAR(oe[2] - o[2], 2 * std::cos(alpha), 1e-10);

    // The same normal on facet 2 leaves scan 1 untouched.
    CalSet other;
    other.e[1][0] = 0, other.e[1][1] = 0, other.e[1][2] = 2;
    other.run(r, alpha, 1, o);
    EXPECT_NEAR(o[0], r * std::sin(alpha), 1e-12);
    EXPECT_NEAR(o[2], r * std::cos(alpha), 1e-12);
}

TEST(RieglCal, BeamAnglesInSinglePrecisionDividedByTheRange)
{
    // alpha = 0 with facet normal along z: M = R = I, so the result is r * u with
    // u = (cos(beta/r) sin(gamma/r), -sin(beta/r), cos(gamma/r) cos(beta/r)).
    CalSet cal;
    cal.b[0] = 0.1f, cal.b[1] = 0.2f;
    const float s = static_cast<float>(std::sqrt(1.0 - double(cal.b[1]) * double(cal.b[1])));
    const float t = static_cast<float>(double(cal.b[0]) / double(s));
    const double beta = std::asin(cal.b[1]);  // single-precision arcsine
    const double gamma = std::asin(t);
    // The same angles wholly in double precision differ in the ninth digit.
    const double beta_d = std::asin(0.2);
    const double gamma_d = std::asin(0.1 / std::sqrt(1 - 0.04));

    for (double r : {1.5, 2.0, 100.0}) {
        double o[3];
        cal.run(r, 0, 1, o);
        const double u[3] = {std::cos(beta / r) * std::sin(gamma / r), -std::sin(beta / r),
                             std::cos(gamma / r) * std::cos(beta / r)};
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(o[i], u[i] * r, 1e-14) << "r " << r << " component " << i;
        EXPECT_GT(std::fabs(o[1] + std::sin(beta_d / r) * r), 1e-10) << "r " << r;
        EXPECT_GT(std::fabs(o[0] - std::cos(beta_d / r) * std::sin(gamma_d / r) * r), 1e-10) << "r " << r;
    }
}

TEST(RieglCal, RangeZeroOrBelowStops)
{
    const CalSet cal;
    for (double r : {0.0, -0.0, -1.0}) {
        double o[3];
        try {
            cal.run(r, 0.5, 1, o);
            ADD_FAILURE() << "no stop for r " << r;
        } catch (const RunStop& e) {
            EXPECT_EQ(e.message(), "*** r le zero in riegl_cal ***");
        }
    }
}

}  // namespace
}  // namespace veska
