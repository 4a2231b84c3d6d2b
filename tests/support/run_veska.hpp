#pragma once
// Runs a program of the project (veska, a companion tool, or the shell) in a working
// folder and captures its standard output, its error output and its exit status;
// with arguments, any of its standard streams on a pseudo-terminal, its standard
// output on a given descriptor, or a file size limit.
#include <sys/resource.h>

#include <string>
#include <utility>
#include <vector>

namespace veska::test {

struct RunResult {
    int status = -1;       ///< exit status, or -1 when the program did not exit normally
    std::string listing;   ///< standard output (when not on the terminal or a given descriptor)
    std::string errors;    ///< standard error (when not on the terminal)
    std::string terminal;  ///< what the program wrote to the terminal, line ends as "\r\n"
    /// When the terminal's bytes arrived: (monotonic clock seconds, size of `terminal` after).
    std::vector<std::pair<double, std::size_t>> terminal_arrivals;
};

/// Seconds of the monotonic clock, the one terminal_arrivals uses.
double monotonic_seconds();

/// How a run is started: its arguments, its standard input and where its standard
/// output and error go.
struct RunSetup {
    std::vector<std::string> args;
    std::string input;            ///< standard input from a file holding this, when not the terminal
    std::string input_path;       ///< or, when not empty, standard input from this file (relative to the folder)
    bool input_on_terminal = false;
    bool output_on_terminal = false;
    bool errors_on_terminal = false;
    /// Standard output to this open descriptor (a file, /dev/full, a pipe nobody
    /// reads) rather than to a file read back into `listing`; none when negative.
    int output_fd = -1;
    /// Bytes a file of the program may reach; past it a write fails (and does not
    /// end the program).
    rlim_t file_size_limit = RLIM_INFINITY;
    std::string typed;            ///< typed on the terminal once the program has started
    double timeout_seconds = 30;  ///< the program is killed (status -1) after this
};

/// Runs the executable `program` in folder `dir` (this folder when empty) as `setup` says.
RunResult run_program(const std::string& program, const std::string& dir, const RunSetup& setup);

/// Runs the veska program built beside the tests in `dir` as `setup` says.
RunResult run_veska(const std::string& dir, const RunSetup& setup);

/// Runs the veska program in `dir` with `control` on its standard input.
RunResult run_veska(const std::string& dir, const std::string& control);

}  // namespace veska::test
