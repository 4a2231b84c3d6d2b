// veska-simflight: writes a simulated flight line with a known surface, ready for
// the processing (see --help).
#include <cstdio>
#include <string>
#include <vector>

#include "common/stop.hpp"
#include "sim_flight.hpp"
#include "sim_options.hpp"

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
    try {
        const FlightSummary s = simulate(opt);
        std::printf("veska-simflight: %lld scans of %d measurements (%lld shots): %lld points, %lld without "
                    "return, %lld lost in the trajectory gap\n",
                    static_cast<long long>(s.scans), opt.meas, static_cast<long long>(s.shots),
                    static_cast<long long>(s.points), static_cast<long long>(s.no_return),
                    static_cast<long long>(s.in_gap));
        std::printf("%lld trajectory records, timer unit %g s; process with: cd %s && veska < %s\n",
                    static_cast<long long>(s.traj_records), s.timer_unit, opt.out.c_str(), s.control.c_str());
        return 0;
    } catch (const veska::RunStop& e) {
        std::fprintf(stderr, "veska-simflight: %s\n", e.message().c_str());
        return 1;
    }
}
