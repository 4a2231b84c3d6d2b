#pragma once
// Runs a companion tool through the shell for the LAS, quicklook and campaign
// tests, capturing its exit status and both output streams; and what a folder holds,
// to show that a run left it as it was.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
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

/// One run of a tool that must lose no data: the folder prepared, the run, and what it
/// must leave. Everything in the folder but `made` must be as it was, byte for byte,
/// devices and FIFOs still what they were, no file added.
struct DataCase {
    const char* name;
    std::string setup;    ///< shell commands making the case's own files; empty for none
    std::string command;  ///< the run, through sh in the folder
    int status;
    std::string error;    ///< what standard error holds (one line on a failure)
    std::string made;     ///< the file the run makes or replaces, equal to the reference; empty for none
    std::string teardown = {};  ///< shell commands run once the folder is looked at (unmounting)
};

/// What a folder holds, entry by entry and into its subfolders, each path relative to
/// it: a regular file's bytes, a link's target, a device's numbers, a FIFO as such
/// (never opened, which would wait for a writer).
inline std::map<std::string, std::string> folder_state(const std::string& dir)
{
    std::map<std::string, std::string> state;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        const std::string path = e.path().string();
        const std::string name = e.path().lexically_relative(dir).string();
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) {
            state[name] = "gone";
        } else if (S_ISREG(st.st_mode)) {
            std::ifstream in(path, std::ios::binary);
            state[name] = "file " + std::string(std::istreambuf_iterator<char>(in), {});
        } else if (S_ISLNK(st.st_mode)) {
            state[name] = "link to " + std::filesystem::read_symlink(e.path()).string();
        } else if (S_ISCHR(st.st_mode)) {
            state[name] = "character device " + std::to_string(major(st.st_rdev)) + "," + std::to_string(minor(st.st_rdev));
        } else if (S_ISFIFO(st.st_mode)) {
            state[name] = "FIFO";
        } else if (S_ISDIR(st.st_mode)) {
            state[name] = "folder";
        } else {
            state[name] = "other";
        }
    }
    return state;
}

/// Runs the case in `dir` (prepared with the tool's usual files) and checks what it
/// left: the status, the error line, `made` equal to `reference`, everything else as
/// before. False when the case's setup was refused (mknod and mount need root).
inline bool run_data_case(const DataCase& c, const std::string& dir, const std::string& reference)
{
    if (!c.setup.empty() && run_shell(c.setup, dir).status != 0) return false;
    std::map<std::string, std::string> before = folder_state(dir);
    const ShellResult r = run_shell(c.command, dir);
    std::map<std::string, std::string> after = folder_state(dir);
    if (!c.teardown.empty()) run_shell(c.teardown, dir);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    if (c.status != 0) {
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    if (!c.made.empty()) {
        const auto made = after.find(c.made);
        if (made == after.end()) {
            ADD_FAILURE() << c.made << " was not made";
        } else {
            EXPECT_TRUE(made->second == "file " + reference) << c.made << " differs from the reference";
            after.erase(made);
        }
        before.erase(c.made);
    }
    EXPECT_EQ(after.size(), before.size()) << "files added or removed";
    for (const auto& [name, state] : before) {
        const auto now = after.find(name);
        EXPECT_TRUE(now != after.end() && now->second == state) << name << " changed or is gone";
    }
    return true;
}

}  // namespace veska::test
