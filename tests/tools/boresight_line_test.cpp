// veska-boresight's view of a flight line against veska's own run of it: the same
// measurements reach the ground, at the same places, through every selection rule a
// line has (trajectory gaps, the time and position windows, thinning, averaging, the
// range calibration, lines without a geoid grid).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/free_reader.hpp"
#include "common/stop.hpp"
#include "flight_line.hpp"
#include "formats/control_file.hpp"
#include "formats/point_records.hpp"
#include "las_shell.hpp"
#include "support/test_files.hpp"

namespace veska::test {
namespace {

const std::string simflight_tool = VESKA_TOOLS_DIR "/simflight/veska-simflight";

/// A word of a binary point record as the point file rounds it.
std::int64_t word(double v, double units) { return std::llround(v * units); }

struct Case {
    const char* name;
    std::string simulate;                 ///< simulator options besides the common ones
    void (*edit)(RunControl&) = nullptr;  ///< changes to the simulator's control input
};

void control_edit_none(RunControl&) {}

TEST(BoresightLine, PlacesTheGroundPointsVeskaOutputs)
{
    const std::vector<Case> cases = {
        {"trajectory gap", "--gap-at 1.5 --gap-length 1.5", control_edit_none},
        {"free-running timer", "--timing free --gap-at 2 --gap-length 1.3", control_edit_none},
        {"time and position windows", "",
         [](RunControl& rc) {
             rc.t1 = 10.5 + 0.8 / 3600;
             rc.t2 = 10.5 + 2.9 / 3600;
             rc.latmin = 60.0001;
         }},
        {"thinning", "", [](RunControl& rc) { rc.nthin = 3; }},
        // The calibration takes the measurements, not the averaging blocks: veska is run
        // on the line without averaging to give them.
        {"averaging", "--navg 4", control_edit_none},
        {"range calibration and regression order 3", "--lrcal on --icalib 3", control_edit_none},
        {"no geoid grid, lever arm and misalignments", "--geoid off --lever 1,-2,0.5 --misalign 0.3,-0.2,1.1",
         control_edit_none},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string d = dir.file(std::string(c.name).substr(0, 12) + std::to_string(&c - cases.data()));
        std::filesystem::create_directory(d);
        const ShellResult sim = run_shell(quoted(simflight_tool) +
                                              " --name line --duration 4 --meas 60 --surface hills --truth off "
                                              "--output binary " + c.simulate,
                                          d);
        ASSERT_EQ(sim.status, 0) << sim.err;

        // The line as the calibration loads it, with the control input's changes.
        RunControl rc;
        {
            FreeReader in;
            in.open(d + "/line.ctl");
            rc = read_control(in);
        }
        c.edit(rc);
        write_file(d + "/line.ctl", control_text(rc));

        boresight::CalibrationLine line;
        line.control = d + "/line.ctl";
        std::vector<boresight::Shot> shots;
        std::vector<boresight::Ground> ground;
        try {
            boresight::load_line(line);
            boresight::scan_line(line, [&](const boresight::Shot& s, const boresight::Ground& g) {
                shots.push_back(s);
                ground.push_back(g);
            });
        } catch (const RunStop& s) {
            FAIL() << s.message();
        }

        // veska on the same line, with one point per measurement.
        rc.navg = 1;
        write_file(d + "/veska.ctl", control_text(rc));
        const ShellResult run = run_shell(quoted(VESKA_BINARY) + " veska.ctl > veska.listing", d);
        ASSERT_EQ(run.status, 0) << run.err;

        std::vector<formats::SurveyPoint> points;
        formats::SurveyPointReader reader(d + "/" + file_name(rc.outfile), formats::PointFormat::binary);
        for (formats::SurveyPoint p; reader.next(p);) points.push_back(p);
        ASSERT_GT(points.size(), 1000u);
        ASSERT_EQ(ground.size(), points.size());
        std::size_t unequal = 0;
        for (std::size_t k = 0; k < points.size(); ++k) {
            const formats::SurveyPoint& p = points[k];
            const bool same = word(shots[k].thr, 1e7) == std::llround(p.thr * 1e7) &&
                              word(ground[k].lat, 1e7) == p.lat_e7 && word(ground[k].lon, 1e7) == p.lon_e7 &&
                              word(ground[k].h, 1e3) == p.h_mm && (shots[k].i & 0xff) == p.index;
            if (!same && unequal++ < 3)
                ADD_FAILURE() << "point " << k << ": boresight " << ground[k].lat << " " << ground[k].lon << " "
                              << ground[k].h << ", veska " << p.lat_e7 << " " << p.lon_e7 << " " << p.h_mm;
        }
        EXPECT_EQ(unequal, 0u);

        // Placed again with the line's own misalignments, from the trajectory interval
        // noted at the first placement, every shot lands where it first did.
        std::size_t moved = 0;
        for (std::size_t k = 0; k < shots.size(); ++k) {
            const boresight::Ground g = boresight::place_shot(line, shots[k]);
            if (g.lat != ground[k].lat || g.lon != ground[k].lon || g.h != ground[k].h) ++moved;
        }
        EXPECT_EQ(moved, 0u);
    }
}

}  // namespace
}  // namespace veska::test
