// The warning of a run whose regression used fewer than half of the points it output:
// the regression takes only heights within 3 m of the geoid, and a surface mostly
// outside that window is fitted on what little remains. The listing and files stay
// as they are.
#include <gtest/gtest.h>

#include <string>

#include "support/run_veska.hpp"
#include "support/test_files.hpp"

namespace veska::test {
namespace {

const std::string simflight_tool = VESKA_TOOLS_DIR "/simflight/veska-simflight";

TEST(RunWarnings, RegressionOnFewerThanHalfOfThePoints)
{
    struct Case {
        const char* name;
        std::string surface;  ///< simulator options: a slope across the track of 1 %
        bool warned;
    };
    // Across a swath of about 460 m the surface spans 4.6 m: around 2 m most points lie
    // within 3 m of the geoid, around 3.5 m most lie above it.
    const Case cases[] = {
        {"most points in the window", "--surface-height 2", false},
        {"most points above the window", "--surface-height 3.5", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        RunSetup sim;
        sim.args = {"--name", "line", "--duration", "3", "--meas", "50", "--surface", "ice", "--slope", "1",
                    "--slope-dir", "90", "--truth", "off"};
        for (std::size_t at = 0, end; at < c.surface.size(); at = end + 1) {
            end = c.surface.find(' ', at);
            if (end == std::string::npos) end = c.surface.size();
            sim.args.push_back(c.surface.substr(at, end - at));
        }
        ASSERT_EQ(run_program(simflight_tool, dir.path().string(), sim).status, 0);
        RunSetup run;
        run.args = {"line.ctl"};
        const RunResult r = run_veska(dir.path().string(), run);
        ASSERT_EQ(r.status, 0) << r.errors;
        const std::size_t used_at = r.listing.find("no of points used in regression:");
        ASSERT_NE(used_at, std::string::npos);
        const long used = std::stol(r.listing.substr(used_at + 33));
        const std::size_t output_at = r.listing.find("Total number of points output:");
        const long output = std::stol(r.listing.substr(output_at + 30));
        ASSERT_GT(used, 0);
        EXPECT_EQ(2 * used < output, c.warned) << used << " of " << output;
        const std::string warning = "veska: warning: the regression (icalib 1) used " + std::to_string(used) +
                                    " of the " + std::to_string(output) +
                                    " points output, fewer than half: it takes only the output heights within 3 m "
                                    "of the geoid\n";
        EXPECT_EQ(r.errors, c.warned ? warning : "");
    }
}

}  // namespace
}  // namespace veska::test
