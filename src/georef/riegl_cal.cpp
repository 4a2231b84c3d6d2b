#include "georef/riegl_cal.hpp"

#include <cmath>

#include "common/stop.hpp"
#include "georef/matrix_kit.hpp"

namespace veska {

void riegl_cal(double r, double alpha, std::int32_t n, double& out1, double& out2, double& out3, const float* a,
               const float* b, const float* c, const float* d, const float (*e)[3], const float* eps)
{
    const std::int32_t k = facet_index(n);

    const double C = std::cos(alpha);
    const double S = std::sin(alpha);

    // Rotation by the scan angle about the calibration axis (column-major). The
    // diagonal carries the axis component to the fourth power, as the model has it.
    const double c1 = c[0], c2 = c[1], c3 = c[2];
    double R[9];
    R[0] = c1 * c1 + (1 - (c1 * c1) * (c1 * c1)) * C;  // (1,1)
    R[4] = c2 * c2 + (1 - (c2 * c2) * (c2 * c2)) * C;  // (2,2)
    R[8] = c3 * c3 + (1 - (c3 * c3) * (c3 * c3)) * C;  // (3,3)
    R[3] = (c1 * c2 - c1 * c2 * C) - c3 * S;           // (1,2)
    R[1] = (c1 * c2 - c1 * c2 * C) + c3 * S;           // (2,1)
    R[6] = (c1 * c3 - c1 * c3 * C) + c2 * S;           // (1,3)
    R[2] = (c1 * c3 - c1 * c3 * C) - c2 * S;           // (3,1)
    R[7] = (c2 * c3 - c2 * c3 * C) - c1 * S;           // (2,3)
    R[5] = (c2 * c3 - c2 * c3 * C) + c1 * S;           // (3,2)

    // Facet normal and the reflection in the facet plane, H = I - 2 m m^T.
    const float* ek = e[k - 1];
    const double m[3] = {ek[0], ek[1], ek[2]};
    double H[9];
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            H[j * 3 + i] = (i == j) ? 1 - m[i] * (2 * m[i]) : -(2 * m[i]) * m[j];

    // Beam angles: single-precision arcsines of the single-precision arguments.
    const BeamTerms bt = beam_terms(b);
    const double beta = std::asin(b[1]);
    const double gamma = std::asin(bt.t);

    if (r <= 0) stop("*** r le zero in riegl_cal ***");

    const double u[3] = {std::cos(beta / r) * std::sin(gamma / r), -std::sin(beta / r),
                         std::cos(gamma / r) * std::cos(beta / r)};

    double T[9], M[9];
    matrix_mult(R, H, T);
    matrix_mult_tr(T, H, M);

    const double v[3] = {u[0] * r + a[0], u[1] * r + a[1], u[2] * r + a[2]};
    double p[3], q[3];
    matrix_vect(M, v, p);
    matrix_vect(R, m, q);

    const double twoeps = 2 * static_cast<double>(eps[k - 1]);
    out1 = twoeps * q[0] + p[0] + d[0];
    out2 = twoeps * q[1] + p[1] + d[1];
    out3 = twoeps * q[2] + p[2] + d[2];
}

}  // namespace veska
