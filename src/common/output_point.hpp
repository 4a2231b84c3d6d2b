#pragma once
// The surface point of one measurement as it moves from the georeferencing through
// the height correction and averaging to the point file.
#include <cstdint>

namespace veska {

struct OutputPoint {
    double thr = 0;    ///< hours (block mean with averaging)
    double lat = 0;    ///< degrees
    double lon = 0;    ///< degrees
    double h = 0;      ///< metres
    double airh = 0;   ///< aircraft height, metres
    double theta = 0;  ///< deflection angle, radians
    std::int32_t ampl = 0;
    std::int32_t i = 0;       ///< measurement index (closing measurement with averaging)
    double range = 0;         ///< range of that measurement, metres
    std::int32_t count = 0;   ///< measurements in the closed block
};

}  // namespace veska
