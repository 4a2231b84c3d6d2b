#pragma once
// The run control input: thirteen lines on standard input naming the files and
// setting the processing parameters; their checks, the derived flags, the opening
// of the run's files and the banner with the parameter echo.
#include <optional>

#include "common/byte_stream.hpp"
#include "common/file_identity.hpp"
#include "common/free_reader.hpp"
#include "common/out_file.hpp"
#include "common/run_control.hpp"

namespace veska {

/// The files a run reads and writes, opened by the control phase in a fixed order.
struct RunFiles {
    ByteReader scanner;  ///< scanfile, a plain byte stream
    FreeReader gps;      ///< gpsfile, read as text
    OutFile points;      ///< outfile, only when a point file is named
    OutFile centre;      ///< centrefile, always
    OutFile test_pcorr;  ///< "test_pcorr.out", height correction test lines
    OutFile test_out;    ///< "test.out", calibration test lines
};

/// Reads the thirteen control lines. Stops the run with an input error naming the
/// line and the item when a line is missing or a value cannot be read as its type.
RunControl read_control(FreeReader& in);

/// Checks iout_type and icalib and sets the derived values (lreg, nunk, lpts, lgeoid,
/// isign). Stops the run on a value it cannot take.
void derive_control(RunControl& rc);

/// Opens the scanner file, checks iout_type and icalib, sets the derived values,
/// opens the trajectory file and opens or creates the outputs, then prints the banner
/// and the parameter echo. No output may be one of the inputs (`control_file` is the
/// control input when it is a regular file) and no two outputs one file; the listing
/// (`listing_file`, standard output when it is a regular file) may be neither an input
/// nor an output. An output that exists keeps its content until begin_output.
void open_run(RunControl& rc, RunFiles& files, OutFile& listing, std::optional<FileId> control_file = {},
              std::optional<FileId> listing_file = {});

/// Replaces the content of the outputs that existed before the run: called when the
/// run reaches its scan records, the first point from which it writes them.
void begin_output(RunFiles& files);

}  // namespace veska
