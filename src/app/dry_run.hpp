#pragma once
// A dry run of a flight line: everything a run checks before its first scan record,
// with nothing created, opened for writing or truncated. The control input is read
// and checked, the inputs opened and read (trajectory, geoid grid, scanner header),
// the outputs' names checked against the inputs and against each other and each
// output checked to be one the run could create or write. What the run would do is
// told as key=value lines.
#include <string>
#include <vector>

#include "app/driver.hpp"
#include "common/free_reader.hpp"
#include "common/run_control.hpp"

namespace veska {

/// What a dry run found: the control block with its derived values, the files a run
/// would write, in the order it opens them, and the warnings a run would give.
struct CheckedLine {
    RunControl rc;
    std::vector<std::string> outputs;
    std::vector<std::string> warnings;
};

/// Checks a line as a run would up to its first scan record. Stops (RunStop) with the
/// run's own message on the first fault. `options.listing_file` is not used: a dry
/// run writes no listing.
CheckedLine check_line(FreeReader& control, const RunOptions& options = {});

/// Refuses an output the run could not create or write: a folder, a file without
/// write permission, a name in a folder that does not exist or cannot be written. The
/// message is the one the run would stop with when it opened the output.
void check_output_creatable(const std::string& name);

/// The key=value lines of a checked line: the names and values of the control input,
/// the derived values, the point file's form (point_format=binary|text|none) and one
/// output=NAME line per file the run would write.
std::string check_text(const CheckedLine& line);

}  // namespace veska
