#pragma once
// The boresight calibration: the misalignments shared by the lines that make the
// height steps between them in the overlap cells smallest, with their standard
// deviations. The solver is Ceres.
#include <array>
#include <string>
#include <vector>

#include "flight_line.hpp"
#include "overlap.hpp"

namespace veska::boresight {

/// Which of dpitch, droll, dhead are estimated.
using Solved = std::array<bool, 3>;

/// The misalignments of a line: the solved ones from `shared`, the others as the
/// line's control input gives them.
Angles line_angles(const CalibrationLine& line, const Solved& solved, const Angles& shared);

struct Estimate {
    Angles angles{};        ///< the solved misalignments, degrees (the others as started)
    Angles sigma{};         ///< their standard deviations, degrees
    bool determined = true; ///< false when the overlaps leave a combination of them open
    int iterations = 0;
};

/// A cell whose lines differ by more than this many metres at the solution weighs in
/// linearly rather than quadratically (Huber): trees, buildings, moving water.
constexpr double huber_metres = 0.25;

/// Estimates the solved misalignments from the overlap cells, starting from `start`,
/// in two rounds: on the cells as given, then on the cells binned afresh with the
/// first estimate. The lines' shots must be in the order that the cells' runs refer
/// to; they are left in the order of the second round's cells.
Estimate calibrate(std::vector<CalibrationLine>& lines, const std::vector<OverlapCell>& cells, const CellGrid& grid,
                   const Solved& solved, const Angles& start, Binning& binning);

}  // namespace veska::boresight
