// veska-campaign: several simulated flight lines, one of them broken on purpose,
// processed in parallel and as the separate tasks of a job array.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "campaign_summary.hpp"
#include "las_shell.hpp"
#include "support/run_veska.hpp"
#include "support/test_files.hpp"

namespace veska::test {
namespace {

namespace fs = std::filesystem;

const std::string campaign_tool = VESKA_TOOLS_DIR "/campaign/veska-campaign";
const std::string simflight_tool = VESKA_TOOLS_DIR "/simflight/veska-simflight";
const std::string grid_tool = VESKA_TOOLS_DIR "/grid/veska-grid";

/// The value after `label` on the listing line that starts with it (blanks around it skipped).
std::string listing_value(const std::string& listing, const std::string& label)
{
    std::size_t at = listing.find(label);
    if (at == std::string::npos) return "-";
    std::istringstream in(listing.substr(at + label.size()));
    std::string v;
    in >> v;
    return v;
}

std::size_t line_count(const std::string& text)
{
    std::size_t n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

/// Simulated lines in two folders: lineA alone; lineB, lineC and the broken lineD side by
/// side, so that their diagnostic files would collide without folders of their own.
/// lineC reaches its trajectory and names its point file through "../", lineD's scanner
/// file is cut inside its header.
class CampaignOfLines : public ::testing::Test {
protected:
    void SetUp() override
    {
        int seed = 0;
        for (const auto& [folder, name] : lines) {
            fs::create_directories(root.path() / folder);
            ASSERT_NO_FATAL_FAILURE(simulate(folder, name, ++seed));
        }
        const std::string c = root.file("b/lineC.ctl");
        write_file(c, with_line(with_line(read_file(c), 2, "../b/lineC.traj"), 4, "../b/lineC.pts"));
        const std::string bin = root.file("b/lineD.bin");
        write_file(bin, read_file(bin).substr(0, 30));

        // The result of each good line processed alone in its own folder.
        for (const auto& [folder, name] : lines) {
            if (name == "lineD") continue;
            const std::string dir = root.file(folder);
            RunResult run = run_veska(dir, read_file(dir + "/" + name + ".ctl"));
            ASSERT_EQ(run.status, 0) << run.errors;
            alone[name] = {run.listing, read_file(dir + "/" + name + ".pts")};
            fs::remove(dir + "/" + name + ".pts");
            fs::remove(dir + "/" + name + ".cen");
        }
    }

    void simulate(const std::string& folder, const std::string& name, int seed)
    {
        ShellResult sim = run_shell(quoted(simflight_tool) + " --out " + folder + " --name " + name +
                                        " --duration 12 --meas 40 --icalib 1 --seed " + std::to_string(seed),
                                    root.path().string());
        ASSERT_EQ(sim.status, 0) << sim.err;
    }

    /// The job array's way, run here: --prepare in folder a, then the given tasks.
    void prepare_and_run_tasks(const std::string& camp, const std::vector<int>& tasks)
    {
        ShellResult prepared = run_shell(quoted(campaign_tool) + " --out ../" + camp +
                                             " --list ../flightlines.txt --prepare",
                                         root.file("a"));
        ASSERT_EQ(prepared.status, 0) << prepared.err;
        EXPECT_EQ(prepared.out, "4\n");
        for (int k : tasks) {
            ShellResult task = run_shell(task_command(camp, k), root.file("a"));
            EXPECT_EQ(task.status, k == 4 ? 1 : 0) << "task " << k << ": " << task.err;
            task_errors[k] = task.err;
        }
    }

    std::string task_command(const std::string& camp, int k) const
    {
        return quoted(campaign_tool) + " --out ../" + camp + " --veska " + quoted(VESKA_BINARY) + " --line " +
               std::to_string(k);
    }

    ShellResult summary_of(const std::string& camp)
    {
        return run_shell(quoted(campaign_tool) + " --out " + camp + " --summary", root.path().string());
    }

    std::string product(const std::string& camp, const std::string& name) const
    {
        return read_file(root.file(camp + "/lines/" + name + "/" + name + ".pts"));
    }

    void expect_campaign_outcome(const std::string& summary, const std::string& camp = "camp")
    {
        auto rows = read_summary(summary);
        ASSERT_EQ(rows.size(), 4u) << summary;
        for (const auto& [name, run] : alone) {
            SCOPED_TRACE(name);
            const SummaryRow& r = rows[name];
            EXPECT_EQ(r.state, "complete");
            EXPECT_EQ(r.exit, "0");
            EXPECT_EQ(r.points, listing_value(run.listing, "Total number of points output:"));
            EXPECT_EQ(r.scans, listing_value(run.listing, "Total number of scans read:"));
            EXPECT_EQ(r.bias, listing_value(run.listing, "bias:"));
            EXPECT_EQ(r.roll, listing_value(run.listing, "slope (roll0):"));
            EXPECT_NE(r.seconds, "-");
            // The products land in the line's folder, the same as in a run alone, and
            // nothing is written beside the control input.
            const std::string points = product(camp, name);
            EXPECT_EQ(std::to_string(line_count(points)), r.points);
            EXPECT_EQ(points, run.points);
            const fs::path work = root.path() / camp / "lines" / name;
            EXPECT_TRUE(fs::exists(work / (name + ".cen")));
            EXPECT_TRUE(fs::exists(work / "test.out"));
            EXPECT_TRUE(fs::exists(work / "test_pcorr.out"));
            const std::string folder = name == "lineA" ? "a" : "b";
            EXPECT_FALSE(fs::exists(root.path() / folder / (name + ".pts")));
            EXPECT_FALSE(fs::exists(root.path() / folder / (name + ".cen")));
        }
        const SummaryRow& broken = rows["lineD"];
        EXPECT_EQ(broken.state, "failed");
        EXPECT_EQ(broken.exit, "1");
        EXPECT_EQ(broken.points, "-");
        EXPECT_EQ(broken.bias, "-");
        EXPECT_FALSE(broken.message.empty());
        EXPECT_NE(summary.find("# 4 lines: 3 complete, 1 failed, 0 not run"), std::string::npos) << summary;
    }

    const std::vector<std::pair<std::string, std::string>> lines = {
        {"a", "lineA"}, {"b", "lineB"}, {"b", "lineC"}, {"b", "lineD"}};
    const std::string controls = "a/lineA.ctl b/lineB.ctl b/lineC.ctl b/lineD.ctl";
    struct Alone {
        std::string listing, points;
    };
    std::map<std::string, Alone> alone;
    std::map<int, std::string> task_errors;  ///< standard error of each task by line number
    TempDir root;
};

TEST_F(CampaignOfLines, ParallelRunListsTheBrokenLineAsFailed)
{
    if (!have_program("parallel")) GTEST_SKIP() << "GNU parallel is not installed (Debian package parallel)";
    ShellResult r = run_shell(quoted(campaign_tool) + " --jobs 2 --out camp --veska " + quoted(VESKA_BINARY) + " " +
                                  controls,
                              root.path().string());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, read_file(root.file("camp/summary.txt")));
    EXPECT_EQ(r.err, "") << "progress or messages in a log";
    expect_campaign_outcome(r.out);
}

TEST_F(CampaignOfLines, ProgressOnATerminal)
{
    if (!have_program("parallel")) GTEST_SKIP() << "GNU parallel is not installed (Debian package parallel)";
    if (!have_program("script")) GTEST_SKIP() << "script (Debian package bsdutils) is not installed";
    // script gives the campaign a terminal and copies what it shows.
    const std::string campaign = quoted(campaign_tool) + " --jobs 2 --out camp --veska " + quoted(VESKA_BINARY) +
                                 " " + controls;
    ShellResult r = run_shell("script -qec " + quoted(campaign) + " /dev/null", root.path().string());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("veska-campaign: 4 lines: 0 done, 0 failed, 4 left"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("veska-campaign: 4 lines: 3 done, 1 failed, 0 left\r\033[K"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("# 4 lines: 3 complete, 1 failed, 0 not run"), std::string::npos) << r.out;
}

TEST_F(CampaignOfLines, JobArrayTasksThenSummaryGiveTheSameTable)
{
    // Each task is what one array element of a cluster scheduler runs. The lines come
    // from a list whose names are relative to the list's folder, not to where the task runs.
    write_file(root.file("flightlines.txt"), "# test campaign\n\na/lineA.ctl\nb/lineB.ctl\n  \nb/lineC.ctl\nb/lineD.ctl\n");
    prepare_and_run_tasks("camp", {1, 2, 3, 4});
    ShellResult summary = summary_of("camp");
    EXPECT_EQ(summary.status, 1);
    expect_campaign_outcome(summary.out);
    // The task's log is all a cluster user sees first: the failed line's one says why.
    const std::string message = read_summary(summary.out)["lineD"].message;
    EXPECT_NE(task_errors[4].find("lineD: failed, exit status 1: " + message), std::string::npos) << task_errors[4];
    EXPECT_EQ(task_errors[1], "");
}

TEST_F(CampaignOfLines, RerunListsALineWhoseTaskDidNotRunAsNotRun)
{
    write_file(root.file("flightlines.txt"), "a/lineA.ctl\nb/lineB.ctl\nb/lineC.ctl\nb/lineD.ctl\n");
    prepare_and_run_tasks("camp", {1, 2, 3, 4});
    // The rerun's task for lineC is cancelled before it starts.
    prepare_and_run_tasks("camp", {1, 2, 4});
    ShellResult summary = summary_of("camp");
    EXPECT_EQ(summary.status, 1);
    auto rows = read_summary(summary.out);
    EXPECT_EQ(rows["lineC"].state, "not-run") << summary.out;
    EXPECT_EQ(rows["lineC"].points, "-");
    EXPECT_EQ(rows["lineB"].state, "complete");
    EXPECT_EQ(rows["lineD"].state, "failed");
    EXPECT_NE(summary.out.find("# 4 lines: 2 complete, 1 failed, 1 not run"), std::string::npos) << summary.out;
}

TEST_F(CampaignOfLines, CampaignsInOtherFoldersKeepTheirOwnProducts)
{
    if (!have_program("parallel")) GTEST_SKIP() << "GNU parallel is not installed (Debian package parallel)";
    // One campaign here, then the same control files again as a job array after lineA's
    // scanner file was replaced: the first campaign's products stay those of its own run.
    ShellResult first = run_shell(quoted(campaign_tool) + " --jobs 2 --out camp --veska " + quoted(VESKA_BINARY) +
                                      " " + controls,
                                  root.path().string());
    EXPECT_EQ(first.status, 1) << first.err;
    ASSERT_NO_FATAL_FAILURE(simulate("a", "lineA", 99));
    write_file(root.file("flightlines.txt"), "a/lineA.ctl\nb/lineB.ctl\nb/lineC.ctl\nb/lineD.ctl\n");
    prepare_and_run_tasks("cluster", {1, 2, 3, 4});
    EXPECT_EQ(summary_of("cluster").status, 1);
    expect_campaign_outcome(first.out, "camp");
    EXPECT_NE(product("cluster", "lineA"), alone["lineA"].points);
    EXPECT_EQ(product("cluster", "lineB"), alone["lineB"].points);
}

/// gdalinfo's view of a grid: size, geotransform, and per band its checksum and statistics.
nlohmann::json grid_info(const std::string& tif)
{
    ShellResult r = run_shell("gdalinfo -json -stats -checksum " + quoted(tif));
    EXPECT_EQ(r.status, 0) << r.err;
    return nlohmann::json::parse(r.out, nullptr, false);
}

TEST_F(CampaignOfLines, GridMosaicsTheCompletedLinesAtTheEnd)
{
    if (!have_program("parallel")) GTEST_SKIP() << "GNU parallel is not installed (Debian package parallel)";
    if (!fs::exists(grid_tool)) GTEST_SKIP() << "veska-grid is not built (Debian package libgdal-dev)";
    if (!have_program("gdalinfo")) GTEST_SKIP() << "gdalinfo is not installed (Debian package gdal-bin)";
    const std::string d = root.path().string();
    ShellResult r = run_shell(quoted(campaign_tool) + " --jobs 2 --grid 10 --out camp --veska " + quoted(VESKA_BINARY) +
                                  " " + controls,
                              d);
    EXPECT_EQ(r.status, 1) << r.err;  // lineD failed; the grid of the others is made all the same
    EXPECT_NE(r.out.find("points gridded into"), std::string::npos) << r.out;

    // The mosaic is veska-grid's over the point files of the three completed lines.
    ShellResult direct = run_shell(quoted(grid_tool) +
                                       " --cell 10 camp/lines/lineA/lineA.pts camp/lines/lineB/lineB.pts"
                                       " camp/lines/lineC/lineC.pts direct.tif",
                                   d);
    ASSERT_EQ(direct.status, 0) << direct.err;
    const nlohmann::json mosaic = grid_info(root.file("camp/grid.tif")), want = grid_info(root.file("direct.tif"));
    ASSERT_FALSE(mosaic.is_discarded());
    EXPECT_EQ(mosaic["size"], want["size"]);
    EXPECT_EQ(mosaic["geoTransform"], want["geoTransform"]);
    ASSERT_EQ(mosaic["bands"].size(), 2u);
    for (std::size_t b = 0; b < 2; ++b) EXPECT_EQ(mosaic["bands"][b]["checksum"], want["bands"][b]["checksum"]);
    // Its count band holds every point of the completed lines.
    std::size_t points = 0;
    for (const auto& [name, run] : alone) points += std::stoul(listing_value(run.listing, "Total number of points output:"));
    const double cells = mosaic["size"][0].get<double>() * mosaic["size"][1].get<double>();
    EXPECT_NEAR(std::stod(mosaic["bands"][1]["metadata"][""]["STATISTICS_MEAN"].get<std::string>()) * cells,
                static_cast<double>(points), 1e-6 * static_cast<double>(points));

    // The last job of a job array makes it too, here with other cells.
    ShellResult summary = run_shell(quoted(campaign_tool) + " --out camp --summary --grid 20", d);
    EXPECT_EQ(summary.status, 1);
    EXPECT_NE(summary.out.find("cells of 20 m"), std::string::npos) << summary.out;
    EXPECT_EQ(grid_info(root.file("camp/grid.tif"))["geoTransform"][1], 20.0);
}

TEST_F(CampaignOfLines, LasFilesOfTheCompletedLinesBesideTheirPoints)
{
    const std::string las_tool = VESKA_TOOLS_DIR "/las/veska-las";
    if (!have_program("parallel")) GTEST_SKIP() << "GNU parallel is not installed (Debian package parallel)";
    if (!fs::exists(las_tool)) GTEST_SKIP() << "veska-las is not built (Debian package libproj-dev)";
    const std::string d = root.path().string();
    ::setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
    // The simulator's made-up geoid grids record no vertical datum: no LAS file says
    // what their heights are above, and each line says so.
    ShellResult r = run_shell(quoted(campaign_tool) + " --jobs 2 --las --out camp --veska " + quoted(VESKA_BINARY) +
                                  " " + controls,
                              d);
    EXPECT_EQ(r.status, 1);
    for (const char* name : {"lineA", "lineB", "lineC"}) {
        EXPECT_NE(r.err.find("line " + std::string(name) + ": its geoid grid"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(root.file("camp/lines/" + std::string(name) + "/" + name + ".las")));
    }
    // Grids with the datum record veska-geoid writes; the summary job of a job array
    // (--summary) writes the files as a plain run does.
    for (const auto& [folder, name] : lines) {
        const std::string geoid = root.file(folder + "/" + name + ".geoid");
        std::string grid = read_file(geoid);
        if (grid.empty()) continue;
        grid.insert(grid.find('\n'), " model=egm96_15.gtx vertical=EPSG:5773 horizontal=EPSG:4326 step=1");
        write_file(geoid, grid);
    }
    r = run_shell(quoted(campaign_tool) + " --out camp --summary --las", d);
    EXPECT_EQ(r.status, 1) << r.err;  // lineD failed
    EXPECT_EQ(r.err.find("geoid grid"), std::string::npos) << r.err;
    int number = 0;
    for (const auto& [folder, name] : lines) {
        ++number;
        if (name == "lineD") continue;
        SCOPED_TRACE(name);
        const std::string work = "camp/lines/" + name + "/";
        // veska-las itself on the line's points: the line's number as its source id, the
        // date of its scanner header, EGM96 heights.
        // Every line's products are in its folder (lineC's "../" name too).
        const std::string points = work + name + ".pts";
        ShellResult direct = run_shell(quoted(las_tool) + " --source-id " + std::to_string(number) +
                                           " --vertical EPSG:5773 --scanner " + quoted(folder + "/" + name + ".bin") +
                                           " " + quoted(points) + " direct.las",
                                       d);
        ASSERT_EQ(direct.status, 0) << direct.err;
        const std::string las = read_file(root.file(work + name + ".las"));
        EXPECT_EQ(las, read_file(root.file("direct.las")));
        EXPECT_NE(read_file(root.file(work + ".veska-campaign")).find("file=" + name + ".las\n"), std::string::npos);
    }
    // The next run clears the files it made, LAS files among them, and is not refused.
    r = run_shell(quoted(campaign_tool) + " --jobs 2 --out camp --veska " + quoted(VESKA_BINARY) + " " + controls, d);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out.find("refused"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(root.file("camp/lines/lineA/lineA.las")));
    ::unsetenv("SOURCE_DATE_EPOCH");
}

TEST_F(CampaignOfLines, GridRefusesLinesThatMixTextAndBinaryPoints)
{
    if (!fs::exists(grid_tool)) GTEST_SKIP() << "veska-grid is not built (Debian package libgdal-dev)";
    const std::string d = root.path().string();
    ASSERT_EQ(run_shell(quoted(campaign_tool) + " --out camp --prepare " + controls, d).status, 0);
    const std::string task = quoted(campaign_tool) + " --out camp --veska " + quoted(VESKA_BINARY) + " --line ";
    const std::string summary = quoted(campaign_tool) + " --out camp --summary --grid 10";
    for (int k = 1; k <= 4; ++k) run_shell(task + std::to_string(k), d);
    ShellResult first = run_shell(summary, d);
    EXPECT_EQ(first.status, 1);  // lineD failed
    ASSERT_TRUE(fs::exists(root.file("camp/grid.tif"))) << first.err;

    // lineB run again writing binary records (iout_type 2), the others text.
    const std::string b = root.file("b/lineB.ctl");
    write_file(b, with_line(with_line(read_file(b), 4, "lineB.bpts"), 10, "1 1 2 T F 1 T"));
    ASSERT_EQ(run_shell(task + "2", d).status, 0);
    ASSERT_TRUE(fs::exists(root.file("camp/lines/lineB/lineB.bpts")));
    ShellResult r = run_shell(summary, d);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the lines' point files mix text and binary records"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(root.file("camp/grid.tif")));  // not the grid of the lines as they were
}

// A control record may go on over several lines (free format): the grid takes the
// point file and its form from veska's reading of the control input, whatever its
// line breaks.
TEST(Campaign, GridTakesTheControlInputAsVeskaReadsIt)
{
    if (!fs::exists(grid_tool)) GTEST_SKIP() << "veska-grid is not built (Debian package libgdal-dev)";
    if (!have_program("gdalinfo")) GTEST_SKIP() << "gdalinfo is not installed (Debian package gdal-bin)";
    TempDir root;
    const std::string d = root.path().string();
    ASSERT_EQ(run_shell(quoted(simflight_tool) + " --preset sample --output binary --out t", d).status, 0);
    // Control line 9, the position window, over two lines.
    const std::string ctl = root.file("t/sample.ctl");
    const std::string text = read_file(ctl);
    const std::size_t window = text.find(" -90 90 -180 180\n");
    ASSERT_NE(window, std::string::npos) << text;
    write_file(ctl, text.substr(0, window) + " -90 90\n -180 180\n" + text.substr(window + 17));

    const ShellResult r = run_shell(quoted(campaign_tool) + " --jobs 1 --out c --grid 25 --veska " +
                                        quoted(VESKA_BINARY) + " t/sample.ctl",
                                    d);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const ShellResult direct =
        run_shell(quoted(grid_tool) + " --format binary --cell 25 c/lines/sample/sample.bpts direct.tif", d);
    ASSERT_EQ(direct.status, 0) << direct.err;
    const nlohmann::json mosaic = grid_info(root.file("c/grid.tif")), want = grid_info(root.file("direct.tif"));
    ASSERT_FALSE(mosaic.is_discarded()) << r.err;
    EXPECT_EQ(mosaic["size"], want["size"]);
    for (std::size_t b = 0; b < 2; ++b) EXPECT_EQ(mosaic["bands"][b]["checksum"], want["bands"][b]["checksum"]);
}

TEST(Campaign, RejectsUnusableRequests)
{
    // A fault of the command line is a usage error (2): one line with the hint. A campaign
    // or a list that is not there is a failure (1): one line without it. DIR stands for
    // the folder the campaign runs in.
    struct Case {
        const char* name;
        std::string prepared, args;  ///< control files given to --prepare first, if any
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"no control input", "", "--out camp", 2, "no control input files given"},
        {"nothing to prepare", "", "--out camp --prepare", 2, "no control input files given"},
        {"line beyond the table", "one.ctl two.ctl", "--out camp --line 3", 2, "--line must be 1..2, found '3'"},
        {"line of no table", "", "--out camp --line 1", 1, "no campaign in camp (lines.txt is missing)"},
        {"line with control files", "one.ctl", "--out camp --line 1 one.ctl", 2,
         "--line takes its line from the table --prepare wrote; give the control files to --prepare"},
        {"bad job count", "", "--out camp --jobs 0 one.ctl", 2, "--jobs must be a positive integer, found '0'"},
        {"more jobs than a machine runs", "", "--out camp --jobs=1025 one.ctl", 2,
         "--jobs must be at most 1024, found '1025'"},
        {"job count past any integer", "", "--out camp -j99999999999999999999 one.ctl", 2,
         "--jobs must be at most 1024, found '99999999999999999999'"},
        {"resume of no campaign", "", "--out camp --resume", 1, "no campaign in camp (lines.txt is missing)"},
        {"resume of other lines", "one.ctl two.ctl", "--out camp --resume one.ctl", 2,
         "--resume continues the lines of DIR/camp/lines.txt; these control files are other lines"},
        {"two steps at once", "", "--out camp --prepare --summary one.ctl", 2,
         "--prepare, --line, --summary and --resume go one at a time"},
        {"summary of no campaign", "", "--out empty --summary", 1, "no campaign in empty (lines.txt is missing)"},
        {"grid cells of no size", "", "--out camp --grid 0 one.ctl", 2,
         "--grid must be a positive number of metres, found '0'"},
        {"grid cells not a number", "", "--out camp --grid 10m one.ctl", 2,
         "--grid must be a positive number of metres, found '10m'"},
        {"grid asked of the step that prepares", "", "--out camp --prepare --grid 5 one.ctl", 2,
         "--grid is made with the summary, not by --prepare: give it to --summary"},
        {"report asked of a task of a job array", "one.ctl", "--out camp --line 1 --report", 2,
         "--report is made with the summary, not by --line: give it to --summary"},
        {"LAS files asked of a task of a job array", "one.ctl", "--out camp --las --line 1", 2,
         "--las is made with the summary, not by --line: give it to --summary"},
        {"unknown option", "", "--out camp --frobnicate one.ctl", 2, "unknown option '--frobnicate'"},
        {"option without its value", "", "one.ctl --out", 2, "--out needs a value"},
        {"value given to a step", "", "--out camp --summary=yes", 2, "--summary takes no value"},
        {"list that cannot be read", "", "--out camp --list none.txt", 1, "cannot read the list none.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (!c.prepared.empty()) {
            ShellResult prepared = run_shell(quoted(campaign_tool) + " --out camp --prepare " + c.prepared,
                                             dir.path().string());
            ASSERT_EQ(prepared.status, 0) << prepared.err;
        }
        ShellResult r = run_shell(quoted(campaign_tool) + " --veska " + quoted(VESKA_BINARY) + " " + c.args,
                                  dir.path().string());
        std::string message = c.message;
        if (const std::size_t at = message.find("DIR"); at != std::string::npos)
            message.replace(at, 3, fs::canonical(dir.path()).string());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, "veska-campaign: " + message +
                             (c.status == 2 ? " (try 'veska-campaign --help')" : "") + "\n");
    }
}

}  // namespace
}  // namespace veska::test
