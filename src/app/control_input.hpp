#pragma once
// The outputs of a run: their names checked against the line's inputs and against
// each other before anything is created, then opened in the order of the control
// input, their old content kept until the run reaches its scan records.
#include <optional>
#include <string>
#include <vector>

#include "common/file_identity.hpp"
#include "common/out_file.hpp"
#include "common/run_control.hpp"

namespace veska {

/// The files a run writes besides its listing.
struct RunOutputs {
    OutFile points;      ///< outfile, only when a point file is named
    OutFile centre;      ///< centrefile, always
    OutFile test_pcorr;  ///< "test_pcorr.out", height correction test lines
    OutFile test_out;    ///< "test.out", calibration test lines
};

/// The names of the outputs of a run, in the order they are opened: the point file
/// (when one is named), the centre file, "test_pcorr.out" and "test.out".
std::vector<std::string> output_names(const RunControl& rc);

/// Refuses an output that is one of the inputs (`control_file` is the control input
/// when it is a regular file) and two outputs that are one file; the listing
/// (`listing_file`, standard output when it is a regular file) may be neither an
/// input nor an output. Creates nothing.
void check_output_names(const RunControl& rc, std::optional<FileId> control_file, std::optional<FileId> listing_file);

/// Checks the output names, then opens or creates the outputs. An output that exists
/// keeps its content until begin_output.
void open_outputs(const RunControl& rc, RunOutputs& files, std::optional<FileId> control_file = {},
                  std::optional<FileId> listing_file = {});

/// Replaces the content of the outputs that existed before the run: called when the
/// run reaches its scan records, the first point from which it writes them.
void begin_output(RunOutputs& files);

}  // namespace veska
