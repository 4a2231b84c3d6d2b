#pragma once
// Least-squares fit of a polynomial in the across-scan position to the heights of
// the output points within 3 m of the geoid: packed normal equations, Cholesky
// solve, and the report.
#include <cstdint>

#include "common/out_file.hpp"

namespace veska {

/// Packed entries of the augmented normal-equation matrix (room for 10 parameters).
constexpr int packed_size = 66;

struct Regression {
    double a[packed_size] = {};  ///< upper triangle by columns: (r, c) at c*(c-1)/2 + r - 1
    std::int32_t count = 0;      ///< points accumulated
    std::int32_t nunk = 2;       ///< parameters
    double sol[11] = {};         ///< solution, sol[0] bias, sol[1] coefficient of x, ...
};

/// Clears the sums for a regression with nunk parameters.
void clear_normals(Regression& reg, std::int32_t nunk);

/// Observation vector a[0..n]: 1, x, x^2 .. x^(n-1), then obs at a[n]. a[1] is
/// written even for n = 0, where obs then sits at a[0].
inline void setov(double x, double obs, std::int32_t n, double* a)
{
    a[0] = 1.0;
    a[1] = x;
    for (std::int32_t j = 3; j <= n; ++j) a[j - 1] = a[j - 2] * x;
    a[n] = obs;
}

/// Adds one point (across-scan position x, height h) when |h| < 3.0.
void accumulate_normals(Regression& reg, double x, double h);

/// Solves the packed augmented system of n parameters in place; nsing counts the
/// non-positive pivots (each replaced by 1.0e9).
void chol(double* a, std::int32_t n, std::int32_t& nsing);

/// Solves and prints the regression results.
void report_regression(Regression& reg, OutFile& listing);

}  // namespace veska
