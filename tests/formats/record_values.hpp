#pragma once
// The values of the record round trips: the output point a writer is given, and a
// value as a fixed-point text field shows it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/output_point.hpp"

namespace veska::formats::round_trip {

/// The output point of a record: what the point and centre writers read of it.
struct Written {
    double thr, lat, lon, h;
    std::int32_t ampl = 0, i = 0, count = 0;
    double airh = 0.0, range = 0.0;

    OutputPoint point() const
    {
        return {.thr = thr, .lat = lat, .lon = lon, .h = h, .airh = airh, .ampl = ampl, .i = i, .range = range,
                .count = count};
    }
};

/// A value as a text field shows it, in units of 10^-decimals: printf's rounding of
/// the exact binary value, which is the rounding of the fixed-point fields.
inline std::int64_t shown(double v, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    std::string digits;
    for (const char* c = text; *c; ++c)
        if (*c != '.') digits += *c;
    return std::strtoll(digits.c_str(), nullptr, 10);
}

}  // namespace veska::formats::round_trip
