#pragma once
// One decoded laser measurement of a scan, with its time.
#include <cstdint>

namespace veska {

struct Measurement {
    double range = 0;       ///< slant range, metres
    double angle = 0;       ///< scan angle, gon
    std::int32_t angle_key = -1;  ///< angle count within its facet, from which the angle follows; -1 unknown
    double timer = 0;       ///< seconds after the scan time
    std::int32_t ampl = 0;  ///< amplitude 0..255
    double thr = 0;         ///< time of the measurement, hours
};

}  // namespace veska
