#pragma once
// Runs the veska program in a working folder with a given control input and
// captures its listing, its error output and its exit status.
#include <string>

namespace veska::test {

struct RunResult {
    int status = -1;      ///< exit status, or -1 when the program did not exit normally
    std::string listing;  ///< standard output
    std::string errors;   ///< standard error
};

/// Runs the program built beside the tests in folder `dir` with `control` on its standard input.
RunResult run_veska(const std::string& dir, const std::string& control);

/// The same with the listing going to the open descriptor `listing_fd` (a file such as
/// /dev/full, or a pipe nobody reads). Returns the exit status (-1 without a normal
/// exit) and fills `errors` with standard error.
int run_veska_on(const std::string& dir, const std::string& control, int listing_fd, std::string& errors);

}  // namespace veska::test
