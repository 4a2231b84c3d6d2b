#pragma once
// Runs a companion tool through the shell for the LAS, quicklook and campaign
// tests, capturing its exit status and both output streams.
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/test_files.hpp"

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

/// Runs `command` with sh in folder `dir` (the current folder when empty).
inline ShellResult run_shell(const std::string& command, const std::string& dir = {})
{
    TempDir io;
    const std::string out = io.file("stdout"), err = io.file("stderr");
    std::string line = dir.empty() ? std::string() : "cd " + quoted(dir) + " && ";
    line += "(" + command + ") >" + quoted(out) + " 2>" + quoted(err) + " </dev/null";
    int w = std::system(line.c_str());
    ShellResult r;
    r.status = (w != -1 && WIFEXITED(w)) ? WEXITSTATUS(w) : -1;
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

/// True when the named program is on the search path.
inline bool have_program(const std::string& name)
{
    return std::system(("command -v " + quoted(name) + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace veska::test
