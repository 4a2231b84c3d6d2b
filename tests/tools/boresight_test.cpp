// veska-boresight: the misalignments recovered from simulated flights whose true
// misalignments are known, while the control inputs say otherwise; its refusals; and
// its cost beside repeated runs of veska on the same lines.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "las_shell.hpp"
#include "support/run_veska.hpp"
#include "support/test_files.hpp"

namespace veska::test {
namespace {

const std::string boresight_tool = VESKA_TOOLS_DIR "/boresight/veska-boresight";
const std::string simflight_tool = VESKA_TOOLS_DIR "/simflight/veska-simflight";

/// What the report says: each misalignment's estimate (NAN when kept) and standard
/// deviation, and the RMS of the height differences of all line pairs before and after.
struct Report {
    std::map<std::string, double> estimate, sigma;
    double rms_before = NAN, rms_after = NAN;
};

Report read_report(const std::string& text)
{
    Report r;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string name, second, third;
        double given = 0;
        f >> name;
        if (name == "dpitch" || name == "droll" || name == "dhead") {
            f >> given >> second >> third;
            r.estimate[name] = second == "kept" ? NAN : std::stod(second);
            r.sigma[name] = third.empty() ? NAN : std::stod(third);
        } else if (name == "all") {
            int cells = 0;
            f >> r.rms_before >> cells;
            if (!(f >> r.rms_after)) r.rms_after = NAN;
        }
    }
    return r;
}

/// Writes the simulator's files for `args` into dir; the control inputs' names.
std::vector<std::string> simulate(const std::string& dir, const std::string& args)
{
    const ShellResult sim = run_shell(quoted(simflight_tool) + " --out . " + args, dir);
    EXPECT_EQ(sim.status, 0) << sim.err;
    std::vector<std::string> controls;
    std::istringstream in(sim.out);
    std::string word;
    while (in >> word)
        if (word == "<") in >> word, controls.push_back(word);
    return controls;
}

std::string joined(const std::vector<std::string>& words)
{
    std::string s;
    for (const std::string& w : words) s += " " + quoted(w);
    return s;
}

/// Copies of the control inputs with line 12 set to the misalignments `line12`,
/// named PREFIX + the original name, in the same folder.
std::vector<std::string> with_misalignments(const std::string& dir, const std::vector<std::string>& controls,
                                            const std::string& line12, const std::string& prefix)
{
    std::vector<std::string> copies;
    for (const std::string& c : controls) {
        std::istringstream in(read_file(dir + "/" + c));
        std::string text, line;
        for (int k = 1; std::getline(in, line); ++k) text += (k == 12 ? line12 : line) + "\n";
        write_file(dir + "/" + prefix + c, text);
        copies.push_back(prefix + c);
    }
    return copies;
}

std::vector<std::string> control_lines(const std::string& path)
{
    std::istringstream in(read_file(path));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

ShellResult boresight(const std::string& dir, const std::string& args)
{
    return run_shell(quoted(boresight_tool) + " " + args, dir);
}

/// One calibration flight: simulator options (the true misalignments among them, the
/// control inputs saying 0 0 0), the angles solved, and the truth.
struct Flight {
    const char* name;
    std::vector<std::string> sim_runs;  ///< one simulator call per entry
    std::string solve;
    double truth[3];
    bool solved[3];
};

void PrintTo(const Flight& f, std::ostream* os) { *os << f.name; }

const char* const angle_names[3] = {"dpitch", "droll", "dhead"};

// Two parallel lines over the sea, 115 m apart (half a swath), the same way: only the
// roll shows in their height differences.
const std::string sea_line = " --duration 16 --meas 200 --speed 50 --height 300 --lat 60 --terrain-origin 60,10"
                             " --misalign 0.05,-0.1,0.2 --control-misalign 0,0,0";

const Flight flights[] = {
    {"PatternWithDefaultTruth",
     {"--preset pattern --misalign 0.05,-0.1,0.2 --control-misalign 0,0,0"},
     "",
     {0.05, -0.1, 0.2},
     {true, true, true}},
    {"PatternWithOtherTruth",
     {"--preset pattern --misalign=-0.12,0.07,-0.25 --control-misalign 0,0,0"},
     "",
     {-0.12, 0.07, -0.25},
     {true, true, true}},
    {"ParallelLinesOverSeaRollOnly",
     {"--name a --lon 10" + sea_line, "--name b --lon 10.00207 --seed 2 --start 10.51" + sea_line},
     "--solve roll",
     {0.05, -0.1, 0.2},
     {false, true, false}},
};

class Calibration : public ::testing::TestWithParam<Flight> {};

TEST_P(Calibration, RecoversTheTrueMisalignments)
{
    const Flight& fl = GetParam();
    TempDir dir;
    const std::string d = dir.path().string();
    std::vector<std::string> controls;
    for (const std::string& args : fl.sim_runs)
        for (const std::string& c : simulate(d, args)) controls.push_back(c);
    ASSERT_GE(controls.size(), 2u);

    const ShellResult cal = boresight(d, fl.solve + " --write calibrated" + joined(controls));
    ASSERT_EQ(cal.status, 0) << cal.err << cal.out;
    EXPECT_EQ(cal.err, "");
    const Report r = read_report(cal.out);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(angle_names[k]);
        if (!fl.solved[k]) {
            EXPECT_TRUE(std::isnan(r.estimate.at(angle_names[k]))) << cal.out;  // kept, not solved
            continue;
        }
        EXPECT_NEAR(r.estimate.at(angle_names[k]), fl.truth[k], 0.01) << cal.out;
        EXPECT_GT(r.sigma.at(angle_names[k]), 0);
        EXPECT_LT(r.sigma.at(angle_names[k]), 0.005) << cal.out;
    }
    // Wrong misalignments tilt and shift the lines by decimetres.
    EXPECT_GT(r.rms_before, 0.05) << cal.out;

    // The same lines processed with the true misalignments: the lines agree to the
    // quantisation of the ranges and the curvature of the ground within a cell, which
    // also shows that crossing lines see one terrain.
    char line12[96];
    std::snprintf(line12, sizeof line12, " %.10g %.10g %.10g", fl.truth[0], fl.truth[1], fl.truth[2]);
    const std::vector<std::string> truth = with_misalignments(d, controls, line12, "true-");
    const ShellResult checked = boresight(d, "--solve none" + joined(truth));
    ASSERT_EQ(checked.status, 0) << checked.err;
    const Report t = read_report(checked.out);
    EXPECT_LT(t.rms_before, 0.01) << checked.out;
    EXPECT_LE(r.rms_after, 1.5 * t.rms_before) << cal.out << checked.out;

    // The written control inputs carry the estimates and name the same files from
    // their folder: checked by the tool and run by veska there.
    const ShellResult again = boresight(d + "/calibrated", "--solve none" + joined(controls));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NEAR(read_report(again.out).rms_before, r.rms_after, 0.00015) << again.out;
    const std::vector<std::string> written = control_lines(d + "/calibrated/" + controls[0]);
    const std::vector<std::string> original = control_lines(d + "/" + controls[0]);
    ASSERT_EQ(written.size(), original.size());
    for (std::size_t k = 3; k < written.size(); ++k)
        if (k != 11) {
            EXPECT_EQ(written[k], original[k]) << "line " << k + 1;
        }
    EXPECT_EQ(written[0], "../" + original[0]);
    const RunResult run = run_veska(d + "/calibrated", read_file(d + "/calibrated/" + controls[0]));
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(std::filesystem::exists(d + "/calibrated/" + original[3]));
}

INSTANTIATE_TEST_SUITE_P(Flights, Calibration, ::testing::ValuesIn(flights),
                         [](const ::testing::TestParamInfo<Flight>& info) { return info.param.name; });

TEST(Boresight, RefusesLinesItCannotCalibrate)
{
    TempDir dir;
    const std::string d = dir.path().string();
    const std::string small = " --duration 4 --meas 100 --speed 50 --height 300";
    simulate(d, "--name here --lat 60 --lon 10" + small);
    simulate(d, "--name there --lat 60.01 --lon 10.05" + small);
    simulate(d, "--name alongside --lat 60 --lon 10.0003 --seed 2" + small);
    // Over the same ground with 4 measurements a scan: too few points for 5 m cells.
    simulate(d, "--name sparse --lat 60 --lon 10.0001 --seed 3 --duration 4 --meas 4 --speed 50 --height 300");
    // A copy of a line whose scanner file ends inside its header.
    write_file(d + "/cut.bin", read_file(d + "/here.bin").substr(0, 100));
    std::string cut = read_file(d + "/here.ctl");
    cut.replace(cut.find("here.bin"), 8, "cut.bin");
    write_file(d + "/cut.ctl", cut);

    struct Case {
        const char* name;
        std::string args;
        std::vector<std::string> said;
        int status = 1;  ///< 2 for a usage error
    };
    const Case cases[] = {
        {"no overlap", "here.ctl there.ctl",
         {"veska-boresight: the lines do not overlap: here.ctl lat 59.99", ", lon 9.99", "; there.ctl lat 60.00",
          ", lon 10.04"}},
        {"one line apart", "here.ctl alongside.ctl there.ctl",
         {"veska-boresight: there.ctl overlaps none of the other lines: here.ctl lat ", "; alongside.ctl lat "}},
        {"a line over the others too sparse for the cells", "here.ctl alongside.ctl sparse.ctl",
         {"veska-boresight: sparse.ctl shares no overlap cell with the other lines: a cell of 5 m that holds its "
          "points holds ", " of them on average, and a cell needs 3; choose a larger --cell: here.ctl lat "}},
        {"a line that fails", "here.ctl cut.ctl", {"veska-boresight: cut.ctl: *** end of file met in header"}},
        {"too few cells", "--cell 60 here.ctl alongside.ctl",
         {"veska-boresight: too few overlap cells: ", " for 3 misalignments, 30 needed"}},
        {"usage", "here.ctl", {"veska-boresight: give the control inputs of two or more overlapping lines"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ShellResult r = boresight(d, c.args);
        EXPECT_EQ(r.status, c.status);
        ASSERT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        for (const std::string& part : c.said) EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
    }
    // The same few cells suffice for one misalignment.
    const ShellResult few = boresight(d, "--cell 60 --solve roll here.ctl alongside.ctl");
    EXPECT_EQ(few.status, 0) << few.err;
}

/// Every entry under a folder, by its path there: a file's bytes, a link's target,
/// or that it is a folder. Links are not followed.
std::map<std::string, std::string> snapshot(const std::string& dir)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(e.path(), dir).string();
        if (e.is_symlink())
            entries[name] = "link to " + fs::read_symlink(e.path()).string();
        else if (e.is_directory())
            entries[name] = "folder";
        else
            entries[name] = read_file(e.path().string());
    }
    return entries;
}

/// Two lines 17 m apart that --cell 60 calibrates in the roll, and an earlier
/// calibration of both in old/.
void two_lines_calibrated_before(const std::string& d)
{
    const std::string small = " --duration 4 --meas 100 --speed 50 --height 300";
    simulate(d, "--name here --lat 60 --lon 10" + small);
    simulate(d, "--name alongside --lat 60 --lon 10.0003 --seed 2" + small);
    std::filesystem::create_directory(d + "/old");
    write_file(d + "/old/here.ctl", "an earlier calibration of here\n");
    write_file(d + "/old/alongside.ctl", "an earlier calibration of alongside\n");
}

/// A shell command running `command` with a file size limit of 0, its report discarded
/// and its standard error passed on through a pipe, which the limit does not bind (the
/// test's own capture of it is a file); the command's exit status is the shell's.
std::string no_file_size(const std::string& command)
{
    return "s=$( { { (ulimit -f 0; exec " + command + ") 2>&1 >/dev/null; echo $? >&4; } | cat >&2; } 4>&1 ); exit $s";
}

TEST(Boresight, WriteIsAllOrNothingAndNeverOntoAnInput)
{
    namespace fs = std::filesystem;
    TempDir dir;
    const std::string base = dir.file("base");
    fs::create_directory(base);
    two_lines_calibrated_before(base);
    const std::string calibrate = quoted(boresight_tool) + " --cell 60 --solve roll";
    const std::string lines = " here.ctl alongside.ctl";

    struct Case {
        const char* name;
        std::function<void(const std::string&)> prepare;  ///< changes to the lines' folder
        std::string command;                              ///< run there by the shell
        std::string said;
    };
    // Seen from old/, a name in this folder takes more than the 36 characters of a control line.
    const std::string far = "a-folder-whose-name-is-too-long";
    const Case cases[] = {
        {"a line refused after another was ready",
         [&](const std::string& d) {
             fs::create_directory(d + "/" + far);
             for (const char* ext : {".ctl", ".bin", ".traj", ".geoid"})
                 fs::rename(d + "/alongside" + ext, d + "/" + far + "/alongside" + ext);
         },
         calibrate + " --write old here.ctl " + far + "/alongside.ctl",
         "veska-boresight: " + far + "/alongside.ctl: the file name " + far + "/alongside.bin seen from old does not fit"},
        {"a link in the folder onto a scanner file",
         [](const std::string& d) {
             fs::remove(d + "/old/here.ctl");
             fs::create_symlink("../alongside.bin", d + "/old/here.ctl");
         },
         calibrate + " --write old" + lines,
         "veska-boresight: the output old/here.ctl would overwrite the input file alongside.bin"},
        {"a hard link in the folder onto a trajectory",
         [](const std::string& d) {
             fs::remove(d + "/old/alongside.ctl");
             fs::create_hard_link(d + "/here.traj", d + "/old/alongside.ctl");
         },
         calibrate + " --write old" + lines,
         "veska-boresight: the output old/alongside.ctl would overwrite the input file here.traj"},
        {"a link in the folder onto a geoid grid",
         [](const std::string& d) {
             fs::remove(d + "/old/alongside.ctl");
             fs::create_symlink("../here.geoid", d + "/old/alongside.ctl");
         },
         calibrate + " --write old" + lines,
         "veska-boresight: the output old/alongside.ctl would overwrite the input file here.geoid"},
        {"a link in the folder onto a control input",
         [](const std::string& d) {
             fs::remove(d + "/old/here.ctl");
             fs::create_symlink("../alongside.ctl", d + "/old/here.ctl");
         },
         calibrate + " --write old" + lines,
         "veska-boresight: the output old/here.ctl would overwrite the input file alongside.ctl"},
        {"the lines' own folder", [](const std::string&) {}, calibrate + " --write ." + lines,
         "veska-boresight: the output ./here.ctl would overwrite the input file here.ctl"},
        {"two lines of one name",
         [](const std::string& d) {
             // The second line under the first one's name in another folder.
             fs::create_directory(d + "/copy");
             fs::copy(d + "/alongside.ctl", d + "/copy/here.ctl");
             for (const char* ext : {".bin", ".traj", ".geoid"})
                 fs::copy(d + "/alongside" + ext, d + "/copy/alongside" + ext);
         },
         calibrate + " --write old here.ctl copy/here.ctl",
         "veska-boresight: --write would write here.ctl and copy/here.ctl to one file old/here.ctl"},
        {"the report appended to a scanner file", [](const std::string&) {},
         calibrate + " --write old" + lines + " >> here.bin",
         "veska-boresight: standard output would overwrite the input file here.bin"},
        {"the file size limit", [](const std::string&) {}, no_file_size(calibrate + " --write old" + lines),
         "veska-boresight: cannot write old/here.ctl: File too large"},
        {"the file size limit in a folder not made yet", [](const std::string&) {},
         no_file_size(calibrate + " --write new/calibration" + lines),
         "veska-boresight: cannot write new/calibration/here.ctl: File too large"},
        {"a full disk under the second control input",
         [](const std::string& d) {
             fs::remove(d + "/old/alongside.ctl");
             fs::create_symlink("/dev/full", d + "/old/alongside.ctl");
         },
         calibrate + " --write old" + lines,
         "veska-boresight: cannot write old/alongside.ctl: No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string d = dir.file(c.name);
        fs::copy(base, d, fs::copy_options::recursive);
        c.prepare(d);
        const std::map<std::string, std::string> before = snapshot(d);
        const ShellResult r = run_shell(c.command, d);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind(c.said, 0), 0u) << r.err;
        // The inputs, the earlier calibration and the folders as they were, byte for byte,
        // with no temporary file left.
        EXPECT_TRUE(snapshot(d) == before) << r.err;
    }

    // Without the fault the folder takes both lines, whole and in place of the earlier ones.
    const ShellResult ok = run_shell(calibrate + " --write old" + lines, base);
    ASSERT_EQ(ok.status, 0) << ok.err;
    std::map<std::string, std::string> written = snapshot(base + "/old");
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(control_lines(base + "/old/here.ctl").size(), control_lines(base + "/here.ctl").size());
    EXPECT_EQ(control_lines(base + "/old/alongside.ctl")[0], "../alongside.bin");
}

TEST(Boresight, PassesOnTheWarningsAndStopsOfACutScannerFile)
{
    TempDir dir;
    const std::string d = dir.path().string();
    two_lines_calibrated_before(d);
    const std::string whole = read_file(d + "/here.bin");
    // The simulated scan records are 1011 bytes long, the last 11 the trailer.
    struct Case {
        const char* name;
        std::size_t cut;  ///< bytes cut off the end of the scanner file
        const char* kind; ///< what veska gives: "warning", "stop" or "" (nothing)
    };
    const Case cases[] = {
        {"inside the last record's measurements", 300, "warning"},
        {"after the last record's first bytes", 1000, "warning"},
        {"inside the last record's trailer", 1, "stop"},
        {"at the end of a record", 1011, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(d + "/cut.bin", whole.substr(0, whole.size() - c.cut));
        std::string control = read_file(d + "/here.ctl");
        control.replace(control.find("here.bin"), 8, "cut.bin");
        write_file(d + "/cut.ctl", control);

        const RunResult run = run_veska(d, control);
        const ShellResult r = boresight(d, "--cell 60 --solve roll cut.ctl alongside.ctl");
        const std::string warned = "veska: warning: the scanner file ended inside a scan record";
        if (std::string(c.kind) == "warning") {
            EXPECT_EQ(run.status, 0);
            ASSERT_EQ(run.errors.rfind(warned, 0), 0u) << run.errors;
            const std::string text = run.errors.substr(0, run.errors.find('\n') + 1).substr(sizeof "veska: warning:");
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "veska-boresight: warning: cut.ctl: " + text);
        } else if (std::string(c.kind) == "stop") {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "veska-boresight: cut.ctl: " + run.errors);
        } else {
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.errors.find(warned), std::string::npos) << run.errors;
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
        }
    }
}

TEST(Boresight, SaysWhyOverlappingLinesGiveNoCellAtEveryCellSize)
{
    TempDir dir;
    const std::string d = dir.path().string();
    const std::vector<std::string> controls = simulate(d, "--preset pattern --control-misalign 0,0,0");
    ASSERT_EQ(controls.size(), 4u);
    struct Case {
        const char* cell;
        int status;
        std::string said;  ///< the start of standard error; empty for none
    };
    const Case cases[] = {
        {"0.1", 1, "veska-boresight: no overlap cells: cells of 0.1 m are too small for the lines' points: a cell "
                   "that holds points of a line holds 1 of them on average, and a cell needs 3 of each of two lines"},
        {"2", 1, "veska-boresight: no overlap cells: cells of 2 m are too small for the lines' points"},
        {"3", 0, ""},
        {"100", 0, ""},
        {"100.5", 2, "veska-boresight: bad value '100.5' for --cell (metres, 0.1 to 100: one plane is fitted"},
        {"1000", 2, "veska-boresight: bad value '1000' for --cell (metres, 0.1 to 100"},
        {"0.09", 2, "veska-boresight: bad value '0.09' for --cell (metres, 0.1 to 100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cell);
        const ShellResult r = boresight(d, std::string("--solve none --cell ") + c.cell + joined(controls));
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err.find("do not overlap"), std::string::npos) << r.err;
        if (c.said.empty()) {
            EXPECT_EQ(r.err, "");
            EXPECT_NE(r.out.find(" all "), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_EQ(r.err.rfind(c.said, 0), 0u) << r.err;
        }
    }
}

/// CPU seconds of the finished child processes so far.
double children_seconds()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

TEST(Boresight, CalibrationCostsLessThanThirtyRunsOfTheLines)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "processor times under the address sanitizer say nothing about the programs' cost";
#endif
    TempDir dir;
    const std::string d = dir.path().string();
    const std::vector<std::string> controls = simulate(d, "--preset pattern --control-misalign 0,0,0");
    ASSERT_EQ(controls.size(), 4u);

    std::string runs = "for r in $(seq 30); do for c in" + joined(controls) + "; do " + quoted(VESKA_BINARY) +
                       " < $c > /dev/null || exit 1; done; done";
    double t0 = children_seconds();
    const ShellResult veska = run_shell(runs, d);
    const double veska_seconds = children_seconds() - t0;
    ASSERT_EQ(veska.status, 0) << veska.err;

    t0 = children_seconds();
    const ShellResult cal = boresight(d, joined(controls));
    const double calibration_seconds = children_seconds() - t0;
    ASSERT_EQ(cal.status, 0) << cal.err;

    std::cout << "calibration of the four-line pattern: " << calibration_seconds << " s of processor time; 30 veska "
              << "runs of each line: " << veska_seconds << " s; ratio " << calibration_seconds / veska_seconds << "\n";
    RecordProperty("calibration_to_30_runs", std::to_string(calibration_seconds / veska_seconds));
    EXPECT_LE(calibration_seconds, veska_seconds);
}

}  // namespace
}  // namespace veska::test
