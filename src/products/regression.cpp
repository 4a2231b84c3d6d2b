// Least-squares fit of the surface heights near the geoid against the across-scan
// position: packed normal equations, a Cholesky solve of the augmented system and
// the report of bias, roll slope and higher coefficients.
#include "products/regression.hpp"

#include <cmath>

#include "common/record_format.hpp"

namespace veska {

namespace {

constexpr std::int32_t max_unknowns = 10;
constexpr double singular_pivot = 1.0e9;
constexpr double deg_per_rad = 57.29577951289617;

// Zero-based position of element (r, c), r <= c, counted from 1, in the packed upper triangle.
constexpr int packed(int r, int c) { return c * (c - 1) / 2 + r - 1; }

// The number of parameters the tables can hold: a count below 1 fits the heights alone
// (no parameter), one above the capacity is cut to it.
std::int32_t table_unknowns(std::int32_t nunk)
{
    if (nunk < 0) return 0;
    if (nunk > max_unknowns) return max_unknowns;
    return nunk;
}

}  // namespace

void clear_normals(Regression& reg, std::int32_t nunk)
{
    for (double& v : reg.a) v = 0.0;
    for (double& v : reg.sol) v = 0.0;
    reg.count = 0;
    reg.nunk = nunk;
}

namespace {

/// One point's products added to the packed sums, with the number of parameters
/// known when compiled so that the observation vector and the products unroll into
/// straight code; the sums are formed as for any count, column by column.
template <std::int32_t N>
void add_observation(Regression& reg, double x, double h)
{
    double ov[max_unknowns + 1];
    setov(x, h, N, ov);
    int k = 0;
#pragma GCC unroll 11
    for (int c = 1; c <= N + 1; ++c)
#pragma GCC unroll 11
        for (int r = 1; r <= c; ++r) reg.a[k++] += ov[r - 1] * ov[c - 1];
    reg.count += 1;
}

}  // namespace

void accumulate_normals(Regression& reg, double x, double h)
{
    if (!(std::fabs(h) < 3.0)) return;
    switch (table_unknowns(reg.nunk)) {
    case 0: return add_observation<0>(reg, x, h);
    case 1: return add_observation<1>(reg, x, h);
    case 2: return add_observation<2>(reg, x, h);
    case 3: return add_observation<3>(reg, x, h);
    case 4: return add_observation<4>(reg, x, h);
    case 5: return add_observation<5>(reg, x, h);
    case 6: return add_observation<6>(reg, x, h);
    case 7: return add_observation<7>(reg, x, h);
    case 8: return add_observation<8>(reg, x, h);
    case 9: return add_observation<9>(reg, x, h);
    default: return add_observation<max_unknowns>(reg, x, h);
    }
}

void chol(double* a, std::int32_t n, std::int32_t& nsing)
{
    nsing = 0;
    // Reduction M = R'R over the upper triangle; the last column becomes R^-T A'h.
    for (int c = 1; c <= n + 1; ++c) {
        for (int r = 1; r <= c && r <= n; ++r) {
            double s = 0.0;
            for (int l = 1; l <= r - 1; ++l) s = s - a[packed(l, r)] * a[packed(l, c)];
            s = s + a[packed(r, c)];
            if (r < c) {
                a[packed(r, c)] = s / a[packed(r, r)];
            } else if (s > 0) {
                a[packed(r, r)] = std::sqrt(s);
            } else {
                // A non-positive (or NaN) pivot removes its parameter from the fit.
                nsing += 1;
                a[packed(r, r)] = singular_pivot;
            }
        }
    }
    // Back substitution in the last column.
    const int rhs = n + 1;
    for (int r = n; r >= 1; --r) {
        a[packed(r, rhs)] = a[packed(r, rhs)] / a[packed(r, r)];
        for (int l = r - 1; l >= 1; --l) a[packed(l, rhs)] = a[packed(l, rhs)] - a[packed(l, r)] * a[packed(r, rhs)];
    }
}

void report_regression(Regression& reg, OutFile& listing)
{
    FreeLine(listing).item("Regression of surface relative to geoid:").end();
    FreeLine(listing).item("no of points used in regression: ").item(reg.count).item(", parameters: ").item(reg.nunk).end();

    const std::int32_t n = table_unknowns(reg.nunk);
    std::int32_t nsing = 0;
    chol(reg.a, n, nsing);
    if (nsing != 0) Line(listing).text(" *** warning: detrending ").I(nsing, 2).text(" singularities").end();

    for (int r = 1; r <= n; ++r) reg.sol[r - 1] = reg.a[n * (n + 1) / 2 + r - 1];
    const double slope = -(deg_per_rad * reg.sol[1] * 0.01);

    Line(listing)
        .text(" bias:")
        .F(reg.sol[0], 7, 2)
        .text(" m, slope (roll0):")
        .F(slope, 6, 2)
        .text(" degrees")
        .slash()
        .text(" polynomial coefficients :")
        .F(reg.sol[2], 9, 4)
        .F(reg.sol[3], 9, 4)
        .F(reg.sol[4], 9, 4)
        .F(reg.sol[5], 9, 4)
        .end();
}

}  // namespace veska
