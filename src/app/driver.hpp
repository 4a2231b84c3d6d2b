#pragma once
// The processing driver: the phases of a run in their fixed order, the scan loop
// with its selection rules, the run counters and the run report.
#include <cstdint>

#include "common/free_reader.hpp"
#include "common/out_file.hpp"

namespace veska {

/// Runs one flight line: control input from `control`, listing to `listing`.
/// Returns normally after the report; stops the run (RunStop) on any failure.
void run(FreeReader& control, OutFile& listing);

/// Program entry: standard input and output, a stop's message on standard error.
/// Returns the exit status: 0 after a normal run, 1 after a stop.
int run_main();

}  // namespace veska
