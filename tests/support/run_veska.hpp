#pragma once
// Runs the veska program in a working folder with a given control input and
// captures its listing, its error output and its exit status; optionally with
// arguments and with any of its standard streams on a pseudo-terminal.
#include <string>
#include <utility>
#include <vector>

namespace veska::test {

struct RunResult {
    int status = -1;       ///< exit status, or -1 when the program did not exit normally
    std::string listing;   ///< standard output (when not on the terminal)
    std::string errors;    ///< standard error (when not on the terminal)
    std::string terminal;  ///< what the program wrote to the terminal, line ends as "\r\n"
    /// When the terminal's bytes arrived: (monotonic clock seconds, size of `terminal` after).
    std::vector<std::pair<double, std::size_t>> terminal_arrivals;
};

/// Seconds of the monotonic clock, the one terminal_arrivals uses.
double monotonic_seconds();

/// Runs the program built beside the tests in folder `dir` with `control` on its standard input.
RunResult run_veska(const std::string& dir, const std::string& control);

/// The same with the listing going to the open descriptor `listing_fd` (a file such as
/// /dev/full, or a pipe nobody reads). Returns the exit status (-1 without a normal
/// exit) and fills `errors` with standard error.
int run_veska_on(const std::string& dir, const std::string& control, int listing_fd, std::string& errors);

/// How a run is started: its arguments, its standard input and which of its streams
/// are on a pseudo-terminal.
struct RunSetup {
    std::vector<std::string> args;
    std::string input;            ///< standard input from a file holding this, when not the terminal
    std::string input_path;       ///< or, when not empty, standard input from this file (relative to the folder)
    bool input_on_terminal = false;
    bool output_on_terminal = false;
    bool errors_on_terminal = false;
    std::string typed;            ///< typed on the terminal once the program has started
    double timeout_seconds = 30;  ///< the program is killed (status -1) after this
};

/// Runs the program in `dir` as `setup` says.
RunResult run_veska(const std::string& dir, const RunSetup& setup);

}  // namespace veska::test
