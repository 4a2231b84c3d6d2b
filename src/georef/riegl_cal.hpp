#pragma once
// The scanner calibration model: a fixed beam turned about the calibration axis by
// the scan angle, with fixed offsets and the offset of one of four facets.
#include <cmath>
#include <cstdint>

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

/// The two beam direction values held in single precision: s = sqrt(1 - b2*b2) and
/// t = b1 / s, each formed in double precision from the stored singles and then rounded.
struct BeamTerms {
    float s;
    float t;
};

/// Forms s and t from the beam direction terms b (b[0] = b1, b[1] = b2).
inline BeamTerms beam_terms(const float* b)
{
    const double b1 = b[0];
    const double b2 = b[1];
    const float s = static_cast<float>(std::sqrt(1.0 - b2 * b2));
    const float t = static_cast<float>(b1 / static_cast<double>(s));
    return {s, t};
}

/// True when both beam angles have an arcsine argument inside [-1, 1] as the model
/// needs: |b2| < 1 and |t| <= 1. Outside, every calibrated point would be NaN.
inline bool beam_terms_in_range(const float* b)
{
    if (std::fabs(b[1]) >= 1.0f) return false;
    return !(std::fabs(beam_terms(b).t) > 1.0f);
}

/// Calibrated scan vector of a measurement of range r (metres) at signed scan angle
/// alpha (radians) in the scan with number n. Stops the run when r <= 0.
void riegl_cal(double r, double alpha, std::int32_t n, double& out1, double& out2, double& out3, const float* a,
               const float* b, const float* c, const float* d, const float (*e)[3], const float* eps);

}  // namespace veska
