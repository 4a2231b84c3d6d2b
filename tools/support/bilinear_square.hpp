#pragma once
// A map projection over a small square of latitude and longitude as a bilinear form of
// the square's fractions u (latitude) and v (longitude):
//   x = x0 + x_lat u + x_lon v + x_both u v, and likewise y,
// fitted to the projected corners and checked against points inside the square. The
// grid and LAS tools both place points this way where it is exact enough.
#include <algorithm>
#include <cmath>

namespace veska::tools {

struct BilinearSquare {
    double x0 = 0, x_lat = 0, x_lon = 0, x_both = 0;
    double y0 = 0, y_lat = 0, y_lon = 0, y_both = 0;
};

/// Fits the form to the projected points x, y of the square's corners, samples 0 to 3 at
/// (u, v) = (0, 0), (1, 0), (0, 1), (1, 1), and returns the largest distance, in x or
/// in y, between the form and the projected samples 4 to n - 1 at (u[k], v[k]).
inline double fit_bilinear_square(BilinearSquare& s, const double* u, const double* v, const double* x,
                                  const double* y, int n)
{
    s.x0 = x[0], s.x_lat = x[1] - x[0], s.x_lon = x[2] - x[0], s.x_both = x[3] - x[2] - x[1] + x[0];
    s.y0 = y[0], s.y_lat = y[1] - y[0], s.y_lon = y[2] - y[0], s.y_both = y[3] - y[2] - y[1] + y[0];
    double error = 0.0;
    for (int k = 4; k < n; ++k) {
        const double xi = s.x0 + s.x_lat * u[k] + s.x_lon * v[k] + s.x_both * (u[k] * v[k]);
        const double yi = s.y0 + s.y_lat * u[k] + s.y_lon * v[k] + s.y_both * (u[k] * v[k]);
        error = std::max({error, std::fabs(xi - x[k]), std::fabs(yi - y[k])});
    }
    return error;
}

}  // namespace veska::tools
