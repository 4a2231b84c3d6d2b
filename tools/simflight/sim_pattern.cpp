#include "sim_pattern.hpp"

#include <cmath>
#include <string>

#include "sim_flight.hpp"
#include "sim_world.hpp"

namespace veska::sim {

std::vector<SimOptions> pattern_lines(const SimOptions& opt)
{
    constexpr double turn_seconds = 60;  // from the last shot of a line to the first of the next
    constexpr double turns[4] = {0, 180, 90, 270};
    const double span = scanning_span(opt);
    const double half = opt.speed * span / 2;  // metres from the start of a line to the centre
    std::vector<SimOptions> lines;
    for (int k = 0; k < 4; ++k) {
        SimOptions line = opt;
        line.pattern = false;
        line.name = opt.name + std::to_string(k + 1);
        line.heading = std::fmod(opt.heading + turns[k], 360.0);
        const double track = line.heading * deg_to_rad;
        line.lat = opt.lat - half * std::cos(track) / metres_per_degree;
        // The line runs east with the cosine of its start latitude.
        line.lon = opt.lon - half * std::sin(track) / (metres_per_degree * std::cos(line.lat * deg_to_rad));
        line.start = opt.start + k * (span + turn_seconds) / 3600;
        line.seed = opt.seed + static_cast<std::uint64_t>(k);
        if (!line.terrain_origin) line.terrain_origin = std::array<double, 2>{opt.lat, opt.lon};
        lines.push_back(line);
    }
    return lines;
}

}  // namespace veska::sim
