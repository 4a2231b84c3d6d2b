/*
 * Turns a range and a scan angle into a calibrated vector by composing small parts. riegl_cal
 * picks the facet, builds the rotation and the reflection, adds the beam angles and direction, and
 * hands the results to calibrated_vector. Nothing is kept between calls, so a caller may compute a
 * part once and reuse it while its inputs stay the same.
 */
#include "georef/riegl_cal.hpp"

#include <cmath>

#include "common/stop.hpp"
#include "georef/matrix_kit.hpp"

namespace veska {

BeamAngles beam_angles(const float* b)
{
    const BeamTerms bt = beam_terms(b);
    return {std::asin(b[1]), std::asin(bt.t)};
}

void axis_rotation(double alpha, const float* c, double (&R)[9])
{
    const double C = std::cos(alpha);
    const double S = std::sin(alpha);

    // The diagonal carries the axis component to the fourth power, as the model has it.
    const double c1 = c[0], c2 = c[1], c3 = c[2];
    // For c = (0, 1, 0), (1,1) and (3,3) become C, (2,2) is 1, (1,3) is S and (3,1) is -S.
    R[0] = c1 * c1 + (1 - (c1 * c1) * (c1 * c1)) * C;  // (1,1)
    R[4] = c2 * c2 + (1 - (c2 * c2) * (c2 * c2)) * C;  // (2,2)
    R[8] = c3 * c3 + (1 - (c3 * c3) * (c3 * c3)) * C;  // (3,3)
    R[3] = (c1 * c2 - c1 * c2 * C) - c3 * S;           // (1,2)
    R[1] = (c1 * c2 - c1 * c2 * C) + c3 * S;           // (2,1)
    R[6] = (c1 * c3 - c1 * c3 * C) + c2 * S;           // (1,3)
    R[2] = (c1 * c3 - c1 * c3 * C) - c2 * S;           // (3,1)
    R[7] = (c2 * c3 - c2 * c3 * C) - c1 * S;           // (2,3)
    R[5] = (c2 * c3 - c2 * c3 * C) + c1 * S;           // (3,2)
}

void facet_reflection(const float* ek, double (&m)[3], double (&H)[9])
{
    m[0] = ek[0];
    m[1] = ek[1];
    m[2] = ek[2];
    // This is a reflection only for a unit normal: (0, 0, 1) gives the diagonal 1, 1, -1 and zeros
    // elsewhere.
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            H[j * 3 + i] = (i == j) ? 1 - m[i] * (2 * m[i]) : -(2 * m[i]) * m[j];
}

void turned_facet(const double (&R)[9], const double (&H)[9], const double (&m)[3], double (&M)[9],
                  double (&q)[3])
{
    double T[9];
    matrix_mult(R, H, T);
    matrix_mult_tr(T, H, M);
    matrix_vect(R, m, q);
}

void beam_direction(const BeamAngles& ba, double r, double (&u)[3])
{
    // The angles are divided by the range, so the direction changes with r; zero angles give (0,
    // 0, 1).
    u[0] = std::cos(ba.beta / r) * std::sin(ba.gamma / r);
    u[1] = -std::sin(ba.beta / r);
    u[2] = std::cos(ba.gamma / r) * std::cos(ba.beta / r);
}

void check_cal_range(double r)
{
    if (r <= 0) stop("*** r le zero in riegl_cal ***");
}

void riegl_cal(double r, double alpha, std::int32_t n, double& out1, double& out2, double& out3, const float* a,
               const float* b, const float* c, const float* d, const float (*e)[3], const float* eps)
{
    // k is 1 to 4, so k - 1 selects the normal and the offset of the same facet.
    const std::int32_t k = facet_index(n);
    double R[9], m[3], H[9];
    axis_rotation(alpha, c, R);
    facet_reflection(e[k - 1], m, H);
    const BeamAngles ba = beam_angles(b);
    // Must come before beam_direction, which divides by r.
    check_cal_range(r);

    double u[3], M[9], q[3];
    beam_direction(ba, r, u);
    turned_facet(R, H, m, M, q);
    calibrated_vector(M, q, u, r, a, eps[k - 1], d, out1, out2, out3);
}

}  // namespace veska
