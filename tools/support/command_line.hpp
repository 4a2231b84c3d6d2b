#pragma once
// The command line of every VESKA program, read from a table of its options: "--opt
// value" and "--opt=value", "--" before arguments that begin with a dash, --help, -h
// and --version in every table. A usage error is one line on standard error,
// "TOOL: what was wrong (try 'TOOL --help')", and exit status 2.
#include <charconv>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace veska::tools {

/// One option of a tool.
struct Option {
    std::string name;     ///< long name, without the leading "--"
    char short_name = 0;  ///< the letter of "-x", or 0 for none
    std::string value;    ///< what the usage text calls its value; empty: the option takes none
    std::string help;     ///< what it does, for the usage text (wrapped there)
    /// Takes the option's value (empty for an option without one); returns what is wrong
    /// with it, or an empty string when it is accepted.
    std::function<std::string(const std::string&)> take;
};

/// A tool's options; --help, -h and --version are every tool's and are not listed here.
struct OptionTable {
    std::string tool;  ///< the program's name, as messages begin with it
    std::vector<Option> options;
};

enum class Asked { run, help, version, usage_error };

/// What a command line asks for.
struct ParsedArguments {
    Asked asked = Asked::run;
    std::vector<std::string> positional;  ///< the arguments that are not options, in order
    /// How many of them came before "--"; all of them when there was none.
    std::size_t before_end_of_options = 0;
    bool end_of_options = false;  ///< "--" was given
    std::string error;            ///< what was wrong, for a usage error
};

/// Reads the arguments after the program name, calling each option's `take` in the
/// order given (an option given again takes its new value: the last one counts). The
/// first of --help, --version or a usage error ends the reading.
ParsedArguments parse_arguments(const OptionTable& table, const std::vector<std::string>& args);

/// The option lines of a usage text: each option with its value and help, then --help
/// and --version.
std::string options_help(const OptionTable& table);

/// The version every VESKA program reports: the project's, with the git description of
/// the checkout it was built from.
std::string veska_version();

/// Reads the whole of an option's value as a number of type T (an integer or a real);
/// false when it is not one, or has anything after it.
template <class T>
bool parse_number(std::string_view value, T& number)
{
    const char* end = value.data() + value.size();
    const auto [at, ec] = std::from_chars(value.data(), end, number);
    return ec == std::errc() && at == end;
}

/// The one line of a usage error, its end of line included.
std::string usage_error_line(const std::string& tool, const std::string& message);

/// Tells a usage error and ends the process with status 2.
[[noreturn]] void usage_error(const std::string& tool, const std::string& message);

/// Reads a tool's command line and answers what ends the tool there: --help (`usage`
/// on standard output), --version ("TOOL VERSION") and a usage error, each ending the
/// process with its status. Otherwise returns the arguments for the run.
ParsedArguments read_command_line(const OptionTable& table, int argc, char** argv, const std::string& usage);

}  // namespace veska::tools
