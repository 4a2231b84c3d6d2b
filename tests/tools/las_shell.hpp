#pragma once
// Runs a companion tool through the shell for the LAS, quicklook and campaign
// tests, capturing its exit status and both output streams.
#include <string>

#include "support/run_veska.hpp"

namespace veska::test {

struct ShellResult {
    int status = -1;  ///< exit status, -1 when the command did not exit normally
    std::string out, err;
};

/// The text in single quotes for the shell.
inline std::string quoted(const std::string& s)
{
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

/// Runs `command` with sh in folder `dir` (the current folder when empty), its
/// standard input empty.
inline ShellResult run_shell(const std::string& command, const std::string& dir = {})
{
    RunSetup setup;
    setup.args = {"-c", command};
    setup.timeout_seconds = 600;
    const RunResult r = run_program("/bin/sh", dir, setup);
    return ShellResult{r.status, r.listing, r.errors};
}

/// True when the named program is on the search path.
inline bool have_program(const std::string& name)
{
    return run_shell("command -v " + quoted(name) + " >/dev/null 2>&1").status == 0;
}

}  // namespace veska::test
