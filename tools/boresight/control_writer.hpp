#pragma once
// A line's control input written again with other misalignments on line 12.
#include <filesystem>
#include <string>
#include <vector>

#include "flight_line.hpp"

namespace veska::boresight {

/// Writes the line's control input into `dir` under its own file name: line 12 holds
/// `angles` to a millionth of a degree, the input file names of lines 1 to 3 are
/// turned into the names seen from `dir`, every other line stays as it was (the
/// outputs of a run of the new control input land beside it). Stops (RunStop) when
/// line 12 does not hold the misalignments alone and when a name no longer fits its
/// 36 characters.
void write_control(const FlightLine& line, const Angles& angles, const std::filesystem::path& dir);

/// Stops (RunStop) when writing the control inputs into `dir` would replace one of
/// them, or write two of them under one name.
void check_write_targets(const std::vector<std::string>& controls, const std::filesystem::path& dir);

}  // namespace veska::boresight
