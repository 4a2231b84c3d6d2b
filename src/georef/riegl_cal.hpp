#pragma once
// The scanner calibration model: a fixed beam turned about the calibration axis by
// the scan angle, with fixed offsets and the offset of one of four facets.
#include <cstdint>

#include "common/riegl_calibration.hpp"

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

/// Calibrated scan vector of a measurement of range r (metres) at signed scan angle
/// alpha (radians) in the scan with number n. Stops the run when r <= 0.
void riegl_cal(double r, double alpha, std::int32_t n, double& out1, double& out2, double& out3, const float* a,
               const float* b, const float* c, const float* d, const float (*e)[3], const float* eps);

}  // namespace veska
