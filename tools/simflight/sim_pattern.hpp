#pragma once
// The calibration pattern: four lines over one area, two pairs flown in opposite
// directions and crossing at right angles, from which the scanner's misalignments
// can be estimated.
#include <vector>

#include "sim_options.hpp"

namespace veska::sim {

/// The options of the pattern's four lines. Line k (from 1) is named BASE + k and flown
/// with the heading turned by 0, 180, 90 and 270 degrees, so that its middle lies over
/// the centre (lat, lon); the lines follow one another a minute apart, line k with seed
/// + k - 1, and the terrain is fixed to the centre unless an origin is given.
std::vector<SimOptions> pattern_lines(const SimOptions& opt);

}  // namespace veska::sim
