#pragma once
// The scanner's calibration parameter set, as the Q120/220 header stores it: single
// precision values, used unchanged by the calibration correction.

#include <cmath>

namespace veska {

struct RieglCalibration {
    float a[3] = {};      ///< offset added to the beam vector
    float b[3] = {};      ///< beam direction terms; b[0] and b[1] are used
    float c[3] = {};      ///< rotation axis
    float d[3] = {};      ///< offset added to the result
    float e[4][3] = {};   ///< e[k-1][0..2]: normal of facet k (header lines " e1" .. " e4")
    float eps[4] = {};    ///< eps[k-1]: distance of facet k
};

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
/// needs: |b2| < 1 and |t| <= 1 (a NaN is outside). Outside, every calibrated point
/// would be NaN.
inline bool beam_terms_in_range(const float* b)
{
    if (!(std::fabs(b[1]) < 1.0f)) return false;
    return std::fabs(beam_terms(b).t) <= 1.0f;
}

}  // namespace veska
