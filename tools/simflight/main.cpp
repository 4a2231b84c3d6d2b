// veska-simflight: writes a simulated flight line with a known surface, ready for
// the processing (see --help); with --preset pattern the four lines of a calibration
// pattern.
//
// Every option is checked before anything is allocated or written, then every line of
// the run; the files go to temporary names and are put in place together once all of
// them are written, so that a run that fails leaves the folder as it was.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "command_line.hpp"
#include "common/stop.hpp"
#include "sim_flight.hpp"
#include "sim_options.hpp"
#include "sim_pattern.hpp"
#include "tool_output.hpp"
#include "tool_process.hpp"

namespace {

/// The output folder, made when it is not there yet (with the folders above it).
void make_folder(const std::string& out)
{
    std::error_code error;
    std::filesystem::create_directories(out, error);
    if (error) veska::stop("cannot create the folder " + out + ": " + error.message());
}

void print_summary(const veska::sim::SimOptions& line, const veska::sim::FlightSummary& s)
{
    std::printf("veska-simflight: %lld scans of %d measurements (%lld shots): %lld points, %lld without "
                "return, %lld lost in the trajectory gap\n",
                static_cast<long long>(s.scans), line.meas, static_cast<long long>(s.shots),
                static_cast<long long>(s.points), static_cast<long long>(s.no_return),
                static_cast<long long>(s.in_gap));
    std::printf("%lld trajectory records, timer unit %g s; process with: cd %s && veska < %s\n",
                static_cast<long long>(s.traj_records), s.timer_unit, line.out.c_str(), s.control.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace veska::sim;
    veska::tools::prepare_tool_process();
    GivenOptions given;
    const veska::tools::OptionTable table = option_table(given);
    const veska::tools::ParsedArguments p = veska::tools::read_command_line(table, argc, argv, help_text());
    if (!p.positional.empty()) veska::tools::usage_error(table.tool, "unexpected argument '" + p.positional[0] + "'");
    SimOptions opt;
    const std::string message = apply_options(given, opt);
    if (!message.empty()) veska::tools::usage_error(table.tool, message);
    try {
        // A file where the folder goes is a failure of the run, like a folder that cannot
        // be made, not a fault of the command line.
        struct stat out_st;
        if (::stat(opt.out.c_str(), &out_st) == 0 && !S_ISDIR(out_st.st_mode))
            veska::stop("--out " + opt.out + " is not a folder");
        const std::vector<SimOptions> lines = opt.pattern ? pattern_lines(opt) : std::vector<SimOptions>{opt};
        std::vector<std::string> outputs;
        for (const SimOptions& line : lines) {
            check_line(line);
            for (std::string& name : line_file_names(line)) outputs.push_back(std::move(name));
        }
        struct stat st;
        for (const std::string& name : outputs)
            if (::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) veska::stop(name + " is a folder, not a file");
        // No file this tool reads: the outputs are checked against one another and
        // against the file standard output goes to.
        veska::tools::check_outputs({}, outputs);
        make_folder(opt.out);

        std::vector<LineFiles> files(lines.size());
        std::vector<FlightSummary> summaries;
        for (std::size_t k = 0; k < lines.size(); ++k) summaries.push_back(simulate(lines[k], files[k]));
        std::vector<veska::tools::ToolOutput*> written;
        for (LineFiles& f : files)
            for (veska::tools::ToolOutput* out : f.outputs()) written.push_back(out);
        veska::tools::commit_together(written);

        std::string controls;
        for (std::size_t k = 0; k < lines.size(); ++k) {
            print_summary(lines[k], summaries[k]);
            controls += " " + summaries[k].control;
        }
        if (opt.pattern)
            std::printf("calibrate with: cd %s && veska-boresight%s\n", opt.out.c_str(), controls.c_str());
        return 0;
    } catch (const veska::RunStop& e) {
        // The files are formatted by the program's own buffered writers, whose messages
        // carry the listing's "*** " mark; the tool's line carries its name instead.
        std::string_view message = e.message();
        if (message.starts_with("*** ")) message.remove_prefix(4);
        std::fprintf(stderr, "%s: %.*s\n", table.tool.c_str(), static_cast<int>(message.size()), message.data());
        return 1;
    }
}
