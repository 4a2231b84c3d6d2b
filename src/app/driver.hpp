#pragma once
// The processing driver: the phases of a run in their fixed order around the scan
// loop (scan_loop.hpp), the run report and the warnings of a run.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/progress.hpp"
#include "common/file_identity.hpp"
#include "common/free_reader.hpp"
#include "common/out_file.hpp"
#include "formats/control_file.hpp"

namespace veska {

/// What a run needs to know of its surroundings.
struct RunOptions {
    /// The control input when it is a regular file: no output may overwrite it.
    std::optional<FileId> control_file;
    /// Standard output when it is a regular file: the listing may overwrite no input or output.
    std::optional<FileId> listing_file;
    /// The progress line on a terminal; none when null.
    Progress* progress = nullptr;
    /// The folder of the control file when it was given from another folder, named
    /// when an input cannot be opened; empty otherwise.
    std::string control_folder;
    /// Says a warning as soon as it arises (a name line cut to its field); when null,
    /// such warnings join the outcome's.
    std::function<void(const std::string&)> warn;
};

/// What a normal run reports besides its listing and files.
struct RunOutcome {
    /// Conditions a user would want to know of, one line each without prefix: the
    /// scanner file cut inside a record, no point output, a regression without points.
    std::vector<std::string> warnings;
};

/// The warning for a name line longer than its field: the run takes the field's
/// first characters.
std::string cut_name_warning(const CutName& c);

/// Runs one flight line: control input from `control`, listing to `listing`.
/// Returns normally after the report; stops the run (RunStop) on any failure.
RunOutcome run(FreeReader& control, OutFile& listing, const RunOptions& options = {});

}  // namespace veska
