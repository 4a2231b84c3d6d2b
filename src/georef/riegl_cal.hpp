#pragma once
// The scanner calibration model: a fixed beam turned about the calibration axis by
// the scan angle, with fixed offsets and the offset of one of four facets.
//
// The model is written as its parts, by what each depends on: the beam angles on the
// calibration set alone, the axis rotation on the scan angle, the facet reflection on
// the facet, the beam direction on the range. riegl_cal composes them per measurement;
// CalibrationTable keeps the parts that repeat, composed by the same functions.
#include <cstdint>

#include "common/riegl_calibration.hpp"
#include "georef/matrix_kit.hpp"

namespace veska {

/// Facet (1..4) used by the scan with number n: scans 1, 2, 3, 4, 5 ... use facets
/// 1, 2, 3, 4, 1 ...; scan 0 uses facet 4. The remainder is taken non-negative, so a
/// negative scan number (a counter wrap right after the first scan) keeps the cycle.
inline std::int32_t facet_index(std::int32_t n)
{
    std::int32_t k = n % 4;
    if (k < 0) k += 4;
    return k == 0 ? 4 : k;
}

/// The beam's two angles, radians: single-precision arcsines of the single-precision
/// arguments b2 and t.
struct BeamAngles {
    double beta = 0;
    double gamma = 0;
};
BeamAngles beam_angles(const float* b);

/// Rotation R (column-major) by the scan angle alpha (radians) about the axis c.
void axis_rotation(double alpha, const float* c, double (&R)[9]);

/// Reflection H = I - 2 m m^T in the plane of the facet with normal ek, and the normal
/// m itself in double precision.
void facet_reflection(const float* ek, double (&m)[3], double (&H)[9]);

/// The rotation and the facet together: M = (R H) H^T, and the turned normal q = R m.
void turned_facet(const double (&R)[9], const double (&H)[9], const double (&m)[3], double (&M)[9],
                  double (&q)[3]);

/// Unit beam direction u at range r (metres, above zero).
void beam_direction(const BeamAngles& ba, double r, double (&u)[3]);

/// The calibrated scan vector from the parts: M (u r + a) + 2 eps q + d.
inline void calibrated_vector(const double (&M)[9], const double (&q)[3], const double (&u)[3], double r,
                              const float* a, float eps, const float* d, double& out1, double& out2, double& out3)
{
    const double v[3] = {u[0] * r + a[0], u[1] * r + a[1], u[2] * r + a[2]};
    double p[3];
    matrix_vect(M, v, p);

    const double twoeps = 2 * static_cast<double>(eps);
    out1 = twoeps * q[0] + p[0] + d[0];
    out2 = twoeps * q[1] + p[1] + d[1];
    out3 = twoeps * q[2] + p[2] + d[2];
}

/// Stops the run when the range r is not above zero, as the model cannot take it.
void check_cal_range(double r);

/// Calibrated scan vector of a measurement of range r (metres) at signed scan angle
/// alpha (radians) in the scan with number n. Stops the run when r <= 0.
void riegl_cal(double r, double alpha, std::int32_t n, double& out1, double& out2, double& out3, const float* a,
               const float* b, const float* c, const float* d, const float (*e)[3], const float* eps);

}  // namespace veska
