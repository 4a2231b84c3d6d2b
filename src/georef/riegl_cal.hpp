#pragma once
// The scanner calibration model: a fixed beam turned about the calibration axis by
// the scan angle, with fixed offsets and the offset of one of four facets.
#include <cstdint>

namespace veska {

/// Calibrated scan vector of a measurement of range r (metres) at signed scan angle
/// alpha (radians) in the scan with number n. Stops the run when r <= 0.
void riegl_cal(double r, double alpha, std::int32_t n, double& out1, double& out2, double& out3, const float* a,
               const float* b, const float* c, const float* d, const float (*e)[3], const float* eps);

}  // namespace veska
