// A rerun never destroys earlier results: a run stopped by its inputs leaves every
// existing output as it was; no output may overwrite the control input or share a
// file with another output; a run that ends normally but did not do what was meant
// says so on standard error.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "support/fixture_flight.hpp"

namespace veska::test {
namespace {

namespace fs = std::filesystem;

// The first two names come from the control lines and can be changed there; a run also writes the
// last two without being told their names. The tests seed and compare the outputs through this
// list, so an output missing here would go unchecked.
const char* const outputs[] = {"points.txt", "centre.txt", "test.out", "test_pcorr.out"};

/// Gives every output of the fixture flight a content of its own, as an earlier run's.
void write_earlier_results(const FixtureFlight& f)
{
    // Each content carries its own file name, so two outputs mixed up would show as well as one
    // emptied.
    for (const char* name : outputs) write_file(f.path(name), std::string("earlier ") + name + "\n");
}

// All the stops here come from the inputs, so they pass only if the program reads and checks these
// inputs before it opens an output for writing.
TEST(RerunSafety, EarlyStopsLeaveEarlierOutputsAsTheyWere)
{
    struct Case {
        const char* what;
        // The control text already exists when this is called, so a change to f.control takes
        // effect only if the function also renders the text again into `control`.
        std::function<void(FixtureFlight&, std::string& control)> damage;
        const char* message;
    };
    const Case cases[] = {
        {"empty geoid file",
         [](FixtureFlight& f, std::string& control) {
             // The file is written by hand because write_inputs skips a geoid that is empty; an
             // empty file on disk needs this extra step.
             f.control.geoidfile = "geoid.txt";
             control = f.control.text();
             write_file(f.path("geoid.txt"), "");
         },
         nullptr},
        {"trajectory that is a folder",
         [](FixtureFlight& f, std::string&) {
             // The file has to go first, since a folder cannot be created over it. Opening a
             // folder for reading succeeds on Linux and the read fails, hence "cannot read" and
             // not "cannot open" in the message.
             fs::remove(f.path("traj.txt"));
             fs::create_directory(f.path("traj.txt"));
         },
         "*** cannot read traj.txt: Is a directory"},
        {"header with headerid 9", [](FixtureFlight& f, std::string&) { write_file(f.path("scan.bin"), [&] {
             // The damage is done to a copy and written straight to disk, so f.scanner keeps the
             // intact bytes.
             std::string b = f.scanner;
             b[7] = 9;
             return b;
         }()); },
         "*** error in header: headerid is not 10: 9"},
        {"control typo",
         [](FixtureFlight& f, std::string& control) {
             f.control.options = "1 1.5 1 F F 0 T";
             control = f.control.text();
         },
         "control input line 10: expected an integer for nthin, found '1.5'"},
        {"missing scanner file", [](FixtureFlight& f, std::string&) { fs::remove(f.path("scan.bin")); },
         "*** cannot open scan.bin: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FixtureFlight f;
        std::string control = f.write_inputs();
        write_earlier_results(f);
        // The damage must follow write_inputs, which would put the intact files back. For the same
        // reason the run below goes through run_veska and not f.run(), which writes the inputs
        // again.
        c.damage(f, control);
        const RunResult r = run_veska(f.dir.path().string(), control);
        EXPECT_EQ(r.status, 1);
        // A null message leaves the wording open; the count below still demands exactly one error
        // line.
        if (c.message) {
            EXPECT_EQ(r.errors, std::string(c.message) + "\n");
        }
        EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << r.errors;
        for (const char* name : outputs) EXPECT_EQ(f.file(name), std::string("earlier ") + name + "\n") << name;
    }
}

TEST(RerunSafety, StopInsideTheScanRecordsKeepsWhatWasWritten)
{
    FixtureFlight f;
    f.scanner = fixture_scanner_bytes(2);
    // A trailer is 9 bytes, so 5 of scan 2's remain. Its three shots are whole in the file, yet
    // they must give no points.
    f.scanner.resize(f.scanner.size() - 4);  // cut inside scan 2's trailer
    const std::string control = f.write_inputs();
    write_earlier_results(f);
    const RunResult r = run_veska(f.dir.path().string(), control);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "*** end of file inside a scan record trailer of scan.bin\n");
    // Scan 1's three points and its centre replace the earlier content.
    const std::string points = f.file("points.txt");
    EXPECT_EQ(std::count(points.begin(), points.end(), '\n'), 3);
    EXPECT_EQ(points.find("earlier"), std::string::npos);
    // 62 bytes is one centre record, so a second centre or a remnant of the earlier content would
    // change the size.
    EXPECT_EQ(f.file("centre.txt").size(), 62u);
}

TEST(RerunSafety, ControlFileIsNeverAnOutput)
{
    struct Case {
        const char* what;
        const char* outfile;  ///< the point file's name in the control input
        bool as_argument;     ///< the control file given as the argument, not on standard input
    };
    const Case cases[] = {
        {"standard input redirected from it", "line.ctl", false},
        {"the file argument", "line.ctl", true},
        {"through ./", "./line.ctl", true},
        {"through a symbolic link", "link.ctl", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FixtureFlight f;
        f.control.outfile = c.outfile;
        const std::string control = f.write_inputs();
        // The control text is stored under the very name that it gives, directly or through the
        // link, as its point file.
        write_file(f.path("line.ctl"), control);
        fs::create_symlink("line.ctl", f.path("link.ctl"));
        RunSetup setup;
        // With standard input redirected the program is given no name for its control input, so
        // comparing names could not reveal the clash.
        if (c.as_argument)
            setup.args = {"line.ctl"};
        else
            setup.input_path = f.path("line.ctl");
        const RunResult r = run_veska(f.dir.path().string(), setup);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.errors, std::string("*** output file would overwrite an input file: ") + c.outfile + "\n");
        EXPECT_EQ(f.file("line.ctl"), control);
        // No earlier results are written in this test, so a centre file could only come from this
        // run: the refusal must precede the creation of outputs.
        EXPECT_FALSE(fs::exists(f.path("centre.txt")));
    }
}

TEST(RerunSafety, ListingOntoAnInputOrAnOutputIsRefused)
{
    struct Case {
        const char* file;     ///< what standard output is opened on, in the line's folder
        int flags;            ///< how (appending, or read-write from the start as `1<>` does)
        const char* message;  ///< null: accepted, the listing written there
    };
    // The flags of the refused cases leave out O_TRUNC, because the open below would otherwise
    // empty the file before the program starts and the comparison with `before` would prove
    // nothing.
    const Case cases[] = {
        {"traj.txt", O_WRONLY | O_APPEND, "*** standard output would overwrite an input file: traj.txt"},
        {"scan.bin", O_RDWR, "*** standard output would overwrite an input file: scan.bin"},
        {"line.ctl", O_WRONLY | O_APPEND, "*** standard output would overwrite the control input"},
        {"points.txt", O_WRONLY | O_APPEND, "*** standard output and an output name the same file: points.txt"},
        {"test.out", O_WRONLY | O_APPEND, "*** standard output and an output name the same file: test.out"},
        {"line.listing", O_WRONLY | O_CREAT | O_TRUNC, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        FixtureFlight f;
        const std::string control = f.write_inputs();
        write_file(f.path("line.ctl"), control);
        write_earlier_results(f);
        const std::string before = std::filesystem::exists(f.path(c.file)) ? f.file(c.file) : std::string();
        // The mode counts only for line.listing, the one case with O_CREAT. O_CLOEXEC closes this
        // descriptor number on an exec, so it does not stay open beside the standard output made
        // from it.
        const int fd = ::open(f.path(c.file).c_str(), c.flags | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        RunSetup setup;
        setup.args = {"line.ctl"};
        setup.output_fd = fd;
        const RunResult r = run_veska(f.dir.path().string(), setup);
        ::close(fd);
        if (c.message) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.errors, std::string(c.message) + "\n");
            // Unchanged content also shows that no part of the listing was written before the
            // refusal.
            EXPECT_EQ(f.file(c.file), before);
            for (const char* name : outputs) EXPECT_EQ(f.file(name), std::string("earlier ") + name + "\n") << name;
        } else {
            EXPECT_EQ(r.status, 0) << r.errors;
            EXPECT_NE(f.file(c.file).find(" Total number of points output:"), std::string::npos);
        }
        EXPECT_EQ(f.file("scan.bin"), f.scanner);
        EXPECT_EQ(f.file("line.ctl"), control);
    }
}

TEST(RerunSafety, TwoOutputsNamingOneFileAreRefused)
{
    struct Case {
        const char* outfile;
        const char* centrefile;
        const char* message;  ///< null: accepted
    };
    // The third case clashes with the fixed name test.out, so the message gives that name twice.
    // In the dangling case neither name leads to an existing file, so the clash shows only by
    // following the link to target.txt.
    const Case cases[] = {
        {"same.txt", "same.txt", "*** two outputs name the same file: same.txt and same.txt"},
        {"out.txt", "./out.txt", "*** two outputs name the same file: out.txt and ./out.txt"},
        {"points.txt", "test.out", "*** two outputs name the same file: test.out and test.out"},
        {"dangling.txt", "target.txt", "*** two outputs name the same file: dangling.txt and target.txt"},
        {"existing.txt", "sub/../existing.txt", "*** two outputs name the same file: existing.txt and sub/../existing.txt"},
        {"/dev/null", "/dev/null", nullptr},  // a device any number of outputs may share
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.outfile) + " " + c.centrefile);
        FixtureFlight f;
        f.control.outfile = c.outfile;
        f.control.centrefile = c.centrefile;
        const std::string control = f.write_inputs();
        fs::create_symlink("target.txt", f.path("dangling.txt"));
        // The folder must exist for sub/../existing.txt to resolve to existing.txt.
        fs::create_directory(f.path("sub"));
        write_file(f.path("existing.txt"), "earlier\n");
        const RunResult r = run_veska(f.dir.path().string(), control);
        if (c.message) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.errors, std::string(c.message) + "\n");
            EXPECT_FALSE(fs::exists(f.path("test.out")));
            // A refusal that came after opening the point file for writing would have emptied this
            // file.
            EXPECT_EQ(f.file("existing.txt"), "earlier\n");
        } else {
            EXPECT_EQ(r.status, 0) << r.errors;
        }
    }
}

TEST(RerunSafety, RunsThatDidNotDoWhatWasMeantWarn)
{
    struct Case {
        const char* what;
        std::function<void(ControlLines&)> change;
        const char* warnings;
    };
    // The scans start at 10.0 h and span 0.1 s, while the first window opens 0.0015 h, or 5.4 s,
    // later. Three scans of three shots give the 9 measurements of the second case. In the third,
    // the nadir shot lies at 1000 - 800 = 200 m and the side shots higher, far beyond the 3 m
    // limit.
    const Case cases[] = {
        {"time window after every scan", [](ControlLines& c) { c.window = "10.0015 10.002"; },
         "veska: warning: no point was output: no scan of the 3 scans read lies in the time window "
         "10.0015000 to 10.0020000 h\n"},
        {"position window away from the aircraft", [](ControlLines& c) { c.area = "0 1 0 1"; },
         "veska: warning: no point was output: of the 3 scans taken, 9 measurements with the aircraft outside "
         "the latitude/longitude window\n"},
        {"regression over heights far from the geoid", [](ControlLines& c) { c.options = "1 1 1 F F 1 T"; },
         "veska: warning: the regression (icalib 1) used no point: it takes the output heights within 3 m of the "
         "geoid, and there were none among 9 points\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FixtureFlight f;
        // The change comes before f.run(), which renders the control text from these fields.
        c.change(f.control);
        const RunResult r = f.run();
        // A warning leaves the exit status at 0, so a calling script can notice it only on
        // standard error.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.errors, c.warnings);
        // The listing is the run's own, with its report, and holds no warning.
        EXPECT_NE(r.listing.find(" Total number of points output:"), std::string::npos);
        EXPECT_EQ(r.listing.find("veska:"), std::string::npos);
    }
}

}  // namespace
}  // namespace veska::test
