#include "formats/point_records_writer.hpp"

#include <cmath>
#include <limits>

namespace veska::formats::point_words {

std::int32_t scaled_i32(double v)
{
    // Truncate, then step away from zero on a remainder of a half or more; the
    // remainder is exact in this range, and the step cannot leave it.
    if (std::fabs(v) < 2147483647.0) {
        auto t = static_cast<std::int32_t>(v);
        const double rest = v - static_cast<double>(t);
        t += static_cast<std::int32_t>(rest >= 0.5) - static_cast<std::int32_t>(rest <= -0.5);  // no branch to mispredict
        return t;
    }
    if (std::isnan(v)) return std::numeric_limits<std::int32_t>::min();
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    // Left: v between -2^31 and -(2^31 - 1), which truncates to -(2^31 - 1).
    return v - -2147483647.0 <= -0.5 ? std::numeric_limits<std::int32_t>::min() : -2147483647;
}

}  // namespace veska::formats::point_words
