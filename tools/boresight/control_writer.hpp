#pragma once
// A line's control input written again with other misalignments on line 12, and the
// control inputs of a calibration put into their folder all together or not at all.
#include <filesystem>
#include <string>
#include <vector>

#include "flight_line.hpp"

namespace veska::boresight {

/// A control input as it will be written: where, and its whole text.
struct ControlText {
    std::string path;  ///< the folder / the control input's own file name
    std::string text;
};

/// Where the control input `control` is written in `dir`: under its own file name.
std::string control_target(const std::string& control, const std::filesystem::path& dir);

/// The line's control input as written into `dir`: its values as read, with `angles`
/// to a millionth of a degree on line 12 and the input file names of lines 1 to 3
/// turned into the names seen from `dir`; the output names stay as they were (the
/// outputs of a run of the new control input land beside it). Stops (RunStop) when a
/// name no longer fits its 36 characters.
ControlText control_text(const CalibrationLine& line, const Angles& angles, const std::filesystem::path& dir);

/// Stops (RunStop) when `dir` cannot take the control inputs: a name that is not a
/// folder, or a folder the tool may not write in. Nothing is created.
void check_write_folder(const std::filesystem::path& dir);

/// Writes every control input or none: `dir` (and the folders above it) created as
/// needed, each text to a temporary file beside its place, and only when all of them
/// are written and closed, each renamed into place. A failure before the renaming
/// leaves `dir` as it was: the temporary files and the folders this call created are
/// removed.
void write_controls(const std::vector<ControlText>& controls, const std::filesystem::path& dir);

}  // namespace veska::boresight
