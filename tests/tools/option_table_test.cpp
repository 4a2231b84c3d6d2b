// The command line every VESKA program reads from its table of options: values given
// as "--opt value", "--opt=value" or "-j4", the last one counting; "--" before the
// arguments that begin with a dash; --help, -h and --version; and each usage error in
// the one line it is told in.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "command_line.hpp"

namespace veska::tools {
namespace {

/// A small tool's table; each option taken is logged as "name=value" in `taken`.
OptionTable demo_table(std::vector<std::string>& taken)
{
    auto log = [&taken](const char* name) {
        return [&taken, name](const std::string& v) {
            taken.push_back(std::string(name) + "=" + v);
            return std::string();
        };
    };
    return OptionTable{
        "demo",
        {
            {"cell", 0, "M", "side of a cell in metres", log("cell")},
            {"jobs", 'j', "N", "lines at once", log("jobs")},
            {"quiet", 'q', "", "no summary", log("quiet")},
            {"level", 0, "N", "a level of 0 to 9",
             [&taken](const std::string& v) {
                 if (v.size() != 1 || v[0] < '0' || v[0] > '9') return "bad level '" + v + "' (0 to 9)";
                 taken.push_back("level=" + v);
                 return std::string();
             }},
        }};
}

TEST(OptionTable, ReadsValuesInTheirOrderAndArgumentsAroundThem)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> taken, positional;
        std::size_t before_end_of_options;
        bool end_of_options;
    };
    const Case cases[] = {
        // Given again, an option is taken again: the last value is the one left standing.
        {{"--cell", "5", "a", "--cell=7", "b"}, {"cell=5", "cell=7"}, {"a", "b"}, 2, false},
        {{"-j4", "-j", "2", "-j=3", "--jobs=8"}, {"jobs=4", "jobs=2", "jobs=3", "jobs=8"}, {}, 0, false},
        {{"-q", "x", "--quiet"}, {"quiet=", "quiet="}, {"x"}, 1, false},
        // An empty value, and a value that looks like an option, are values.
        {{"--cell=", "--cell", "--quiet"}, {"cell=", "cell=--quiet"}, {}, 0, false},
        // "-" alone is an argument (standard input); after "--" everything is.
        {{"-", "--", "--cell", "-q", "--"}, {}, {"-", "--cell", "-q", "--"}, 1, true},
        {{"--level", "4", "--", "--help"}, {"level=4"}, {"--help"}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        std::vector<std::string> taken;
        const ParsedArguments p = parse_arguments(demo_table(taken), c.args);
        EXPECT_EQ(p.asked, Asked::run) << p.error;
        EXPECT_EQ(taken, c.taken);
        EXPECT_EQ(p.positional, c.positional);
        EXPECT_EQ(p.before_end_of_options, c.before_end_of_options);
        EXPECT_EQ(p.end_of_options, c.end_of_options);
    }
}

TEST(OptionTable, HelpVersionAndUsageErrorsEndTheReading)
{
    struct Case {
        std::vector<std::string> args;
        Asked asked;
        std::string error;
        std::vector<std::string> taken;  ///< what was taken before the reading ended
    };
    const Case cases[] = {
        {{"--help", "--frobnicate"}, Asked::help, "", {}},
        {{"--cell", "2", "-h", "--level", "x"}, Asked::help, "", {"cell=2"}},
        {{"a", "--version", "--help"}, Asked::version, "", {}},
        {{"--frobnicate", "--help"}, Asked::usage_error, "unknown option '--frobnicate'", {}},
        {{"--frobnicate=2"}, Asked::usage_error, "unknown option '--frobnicate'", {}},
        {{"-x4"}, Asked::usage_error, "unknown option '-x4'", {}},
        // Letters are not run together: -qj is neither -q -j nor -q with a value.
        {{"-qj"}, Asked::usage_error, "unknown option '-qj'", {}},
        {{"--cel", "5"}, Asked::usage_error, "unknown option '--cel'", {}},
        {{"--cell"}, Asked::usage_error, "--cell needs a value", {}},
        {{"-q", "-j"}, Asked::usage_error, "-j needs a value", {"quiet="}},
        {{"--quiet=yes"}, Asked::usage_error, "--quiet takes no value", {}},
        {{"--version=1"}, Asked::usage_error, "--version takes no value", {}},
        {{"--help=all"}, Asked::usage_error, "--help takes no value", {}},
        // The option's own check of its value: the first fault ends the reading.
        {{"--level", "4", "--level=12", "--cell", "1"}, Asked::usage_error, "bad level '12' (0 to 9)", {"level=4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> taken;
        const ParsedArguments p = parse_arguments(demo_table(taken), c.args);
        EXPECT_EQ(p.asked, c.asked);
        EXPECT_EQ(p.error, c.error);
        EXPECT_EQ(taken, c.taken);
    }
    EXPECT_EQ(usage_error_line("demo", "unknown option '--x'"), "demo: unknown option '--x' (try 'demo --help')\n");
}

TEST(OptionTable, UsageTextListsEveryOptionWithinTheWidth)
{
    std::vector<std::string> taken;
    OptionTable table = demo_table(taken);
    table.options.push_back({"misalignment-of-the-control-input", 0, "DP,DR,DH",
                             "the misalignments written into the control input, degrees, which the processing "
                             "corrects for; the simulated scanner keeps its own value [as --misalign] (each between -180 "
                             "and 180)",
                             {}});
    const std::string text = options_help(table);
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        EXPECT_LE(line.size(), 79u) << line;
        lines.push_back(line);
    }
    // Each option where a reader looks for it, its help beside it in one column; a
    // name too wide for the column has its help on the lines below, and a default in
    // brackets moves to the next line whole.
    const std::vector<std::string> expected = {
        "      --cell M                side of a cell in metres",
        "  -j, --jobs N                lines at once",
        "  -q, --quiet                 no summary",
        "      --level N               a level of 0 to 9",
        "      --misalignment-of-the-control-input DP,DR,DH",
        "                              the misalignments written into the control input,",
        "                              degrees, which the processing corrects for; the",
        "                              simulated scanner keeps its own value",
        "                              [as --misalign] (each between -180 and 180)",
        "  -h, --help                  show this usage text and exit",
        "      --version               show the version and exit",
    };
    EXPECT_EQ(lines, expected) << text;
}

}  // namespace
}  // namespace veska::tools
