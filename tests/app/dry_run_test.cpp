// veska --check: the dry run of a line. It stops where a run stops before its first
// scan record, with the run's own message, says what a good line would do, and never
// creates, opens for writing or truncates a file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/fixture_flight.hpp"

namespace veska {
namespace {

using test::FixtureFlight;

/// Every file of a folder: its content and its modification time.
std::map<std::string, std::string> snapshot(const std::filesystem::path& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        struct stat st;
        ::lstat(e.path().c_str(), &st);
        files[e.path().lexically_relative(dir).string()] =
            test::read_file(e.path().string()) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
            std::to_string(st.st_mtim.tv_nsec);
    }
    return files;
}

/// Writes the flight's files and its control input as line.ctl.
void write_line(const FixtureFlight& f) { test::write_file(f.path("line.ctl"), f.write_inputs()); }

/// veska --check line.ctl in the flight's folder.
test::RunResult check(const FixtureFlight& f)
{
    test::RunSetup s;
    s.args = {"--check", "line.ctl"};
    return test::run_veska(f.dir.path().string(), s);
}

TEST(DryRun, TellsWhatTheRunWouldDoAndTouchesNothing)
{
    FixtureFlight f;
    f.geoid = fixture_geoid();
    f.control.geoidfile = "geoid.txt";
    f.control.options = "3 2 1 T F 2 T";
    f.control.misalign = "0.05 -0.1 0.2";
    write_line(f);
    // Outputs of an earlier run are kept as they are.
    test::write_file(f.path("points.txt"), "earlier points\n");
    test::write_file(f.path("test.out"), "earlier test lines\n");
    const auto before = snapshot(f.dir.path());

    const test::RunResult r = check(f);
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(snapshot(f.dir.path()), before);
    const std::string expected =
        "scanfile=scan.bin\ngpsfile=traj.txt\ngeoidfile=geoid.txt\noutfile=points.txt\ncentrefile=centre.txt\n"
        "hr0=0\nmin0=0\nsec0=0\ndtsec=0\nlsync=T\nt1=9.99\nt2=10.01\n"
        "latmin=59\nlatmax=61\nlonmin=9\nlonmax=11\n"
        "navg=3\nnthin=2\niout_type=1\nlattit=T\nlrcal=F\nicalib=2\nlgeoref=T\n"
        "offx=0\noffy=0\noffz=0\ndpitch=0.05\ndroll=-0.1\ndhead=0.2\npoly1=0\npoly2=0\npoly3=0\npoly4=0\n"
        "lpts=T\nlgeoid=T\nlreg=T\nnunk=3\nisign=1\npoint_format=text\n"
        "output=points.txt\noutput=centre.txt\noutput=test_pcorr.out\noutput=test.out\n";
    EXPECT_EQ(r.listing, expected);

    // Binary points, and none at all.
    f.control.options = "1 1 2 T F 0 T";
    write_line(f);
    EXPECT_NE(check(f).listing.find("\niout_type=2\n"), std::string::npos);
    EXPECT_NE(check(f).listing.find("\nlreg=F\nnunk=1\nisign=1\npoint_format=binary\noutput=points.txt\n"),
              std::string::npos);
    f.control.outfile = "0";
    write_line(f);
    EXPECT_NE(check(f).listing.find("\nlpts=F\n"), std::string::npos);
    EXPECT_NE(check(f).listing.find("\npoint_format=none\noutput=centre.txt\noutput=test_pcorr.out\n"),
              std::string::npos);
}

// Each stop of a run before its first scan record, met by the dry run with the run's
// message and status, and nothing created or changed.
TEST(DryRun, StopsWhereTheRunStops)
{
    struct Case {
        const char* name;
        void (*prepare)(FixtureFlight&);
    };
    const Case cases[] = {
        {"a missing control line", [](FixtureFlight& f) { f.control.poly = ""; }},
        {"a value of the wrong type", [](FixtureFlight& f) { f.control.window = "9.99 late"; }},
        {"iout_type out of range", [](FixtureFlight& f) { f.control.options = "1 1 4 T F 0 T"; }},
        {"icalib too large", [](FixtureFlight& f) { f.control.options = "1 1 1 T F 6 T"; }},
        {"no scanner file", [](FixtureFlight& f) { f.control.scanfile = "missing.bin"; }},
        {"no trajectory file", [](FixtureFlight& f) { f.control.gpsfile = "missing.txt"; }},
        {"an output onto an input", [](FixtureFlight& f) { f.control.centrefile = "traj.txt"; }},
        {"two outputs onto one file", [](FixtureFlight& f) { f.control.outfile = "centre.txt"; }},
        {"an output in a missing folder", [](FixtureFlight& f) { f.control.outfile = "nowhere/points.txt"; }},
        {"an output that is a folder", [](FixtureFlight& f) { std::filesystem::create_directory(f.path("centre.txt")); }},
        {"an output through a link into a missing folder",
         [](FixtureFlight& f) { std::filesystem::create_symlink("nowhere/centre.txt", f.path("centre.txt")); }},
        {"an unreadable trajectory", [](FixtureFlight& f) { f.trajectory = "10.0 60.0 ten 400\n"; }},
        {"a damaged geoid grid",
         [](FixtureFlight& f) {
             f.geoid = "59 61 9 11 0.5\n";
             f.control.geoidfile = "geoid.txt";
         }},
        {"a damaged scanner header", [](FixtureFlight& f) { f.scanner = f.scanner.substr(0, 40); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureFlight checked, run;
        c.prepare(checked);
        c.prepare(run);
        write_line(checked);
        const auto before_files = snapshot(checked.dir.path());
        const test::RunResult r = check(checked);
        write_line(run);
        test::RunSetup s;
        s.args = {"line.ctl"};
        const test::RunResult expected = test::run_veska(run.dir.path().string(), s);
        ASSERT_EQ(expected.status, 1) << expected.errors;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.errors, expected.errors);
        EXPECT_EQ(r.listing, "");
        EXPECT_EQ(snapshot(checked.dir.path()), before_files);
    }
}

// The control file given from another folder: its names are still taken from the
// working folder, and the message says so.
TEST(DryRun, NamesRelativeToTheWorkingFolderAreSaidSo)
{
    FixtureFlight f;
    write_line(f);
    const std::string folder = f.dir.path().filename().string();
    test::RunSetup s;
    s.args = {"--check", folder + "/line.ctl"};
    const test::RunResult r = test::run_veska(f.dir.path().parent_path().string(), s);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "*** cannot open scan.bin: No such file or directory (names in the control input are relative "
                        "to the working folder, not to the control file's folder " + folder + ")\n");
    s.args = {folder + "/line.ctl"};
    EXPECT_EQ(test::run_veska(f.dir.path().parent_path().string(), s).errors, r.errors);
}

TEST(DryRun, WarnsOfANameCutToItsField)
{
    FixtureFlight f;
    f.control.outfile = "points-of-the-survey-line-of-the-first-day.txt";
    write_line(f);
    const test::RunResult r = check(f);
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.errors,
              "veska: warning: control line 4 (outfile): the name 'points-of-the-survey-line-of-the-first-day.txt' is "
              "longer than 36 characters; the run uses its first 36, 'points-of-the-survey-line-of-the-fir'\n");
    EXPECT_NE(r.listing.find("\noutput=points-of-the-survey-line-of-the-fir\n"), std::string::npos);
    // The run says it too, and writes the file under the cut name.
    test::RunSetup s;
    s.args = {"line.ctl"};
    const test::RunResult run = test::run_veska(f.dir.path().string(), s);
    EXPECT_EQ(run.errors.substr(0, r.errors.size()), r.errors);
    EXPECT_TRUE(std::filesystem::exists(f.path("points-of-the-survey-line-of-the-fir")));
}

}  // namespace
}  // namespace veska
