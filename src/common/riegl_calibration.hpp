#pragma once
// The scanner's calibration parameter set, as the Q120/220 header stores it: single
// precision values, used unchanged by the calibration correction.

namespace veska {

struct RieglCalibration {
    float a[3] = {};      ///< offset added to the beam vector
    float b[3] = {};      ///< beam direction terms; b[0] and b[1] are used
    float c[3] = {};      ///< rotation axis
    float d[3] = {};      ///< offset added to the result
    float e[4][3] = {};   ///< e[k-1][0..2]: normal of facet k (header lines " e1" .. " e4")
    float eps[4] = {};    ///< eps[k-1]: distance of facet k
};

}  // namespace veska
