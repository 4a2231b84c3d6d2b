#pragma once
// The program entry: the command line, the standard streams, the warnings and the
// stop message of a run, and its exit status.
#include <string>
#include <string_view>
#include <vector>

namespace veska {

/// What the command line asks for.
struct CommandLine {
    enum class Action { run, check, help, version, usage_error };
    Action action = Action::run;
    std::string control;  ///< control input file; empty or "-": standard input (check: the file checked)
    std::string error;    ///< what was wrong, for a usage error
};

/// Reads the arguments after the program name.
CommandLine parse_command_line(const std::vector<std::string_view>& args);

/// The usage text of --help.
std::string usage_text();

/// Runs the program: exit status 0 after a normal run, --help or --version; 1 after a
/// stop; 2 after a usage error. `version` is what --version prints.
int run_main(int argc, char** argv, std::string_view version);

}  // namespace veska
