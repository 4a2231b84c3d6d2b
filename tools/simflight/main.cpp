// veska-simflight: writes a simulated flight line with a known surface, ready for
// the processing (see --help); with --preset pattern the four lines of a calibration
// pattern.
#include <cstdio>
#include <string>
#include <vector>

#include "common/stop.hpp"
#include "sim_flight.hpp"
#include "sim_options.hpp"
#include "sim_pattern.hpp"

// Turns the command line into one or more option sets and simulates them in turn, printing for
// each a summary and the command that processes its files. Without a pattern the list holds just
// the parsed options, so both cases share one loop. Exit status is 0 for success or help, 2 for
// rejected options and 1 when a simulation stops the run.
int main(int argc, char** argv)
{
    using namespace veska::sim;
    std::vector<std::string> args(argv + 1, argv + argc);
    SimOptions opt;
    std::string message;
    switch (parse_options(args, opt, message)) {
    case ParseResult::help: std::fputs(help_text().c_str(), stdout); return 0;
    case ParseResult::error: std::fprintf(stderr, "veska-simflight: %s\n", message.c_str()); return 2;
    case ParseResult::run: break;
    }
    const std::vector<SimOptions> lines = opt.pattern ? pattern_lines(opt) : std::vector<SimOptions>{opt};
    try {
        std::string controls;
        for (const SimOptions& line : lines) {
            const FlightSummary s = simulate(line);
            // The last three counts add up to the shots, since each shot ends as exactly one of
            // them.
            std::printf("veska-simflight: %lld scans of %d measurements (%lld shots): %lld points, %lld without "
                        "return, %lld lost in the trajectory gap\n",
                        static_cast<long long>(s.scans), line.meas, static_cast<long long>(s.shots),
                        static_cast<long long>(s.points), static_cast<long long>(s.no_return),
                        static_cast<long long>(s.in_gap));
            std::printf("%lld trajectory records, timer unit %g s; process with: cd %s && veska < %s\n",
                        static_cast<long long>(s.traj_records), s.timer_unit, line.out.c_str(), s.control.c_str());
            // The leading space separates the names and lets the list follow the command name
            // directly, as in " a.ctl b.ctl".
            controls += " " + s.control;
        }
        if (opt.pattern)
            std::printf("calibrate with: cd %s && veska-boresight%s\n", opt.out.c_str(), controls.c_str());
        return 0;
    } catch (const veska::RunStop& e) {
        // Lines simulated before the stop keep their files and printed summaries.
        std::fprintf(stderr, "veska-simflight: %s\n", e.message().c_str());
        return 1;
    }
}
