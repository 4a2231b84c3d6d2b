/*
 * Checks the control input at two levels. The first tests parse text in memory through two small
 * helpers, one handing back the parsed values and the other the message of a stop. The later tests
 * run the whole program in a temporary folder and look at its status, messages and files. Both
 * start from the default lines of ControlLines and change just the lines a case is about.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "formats/control_file.hpp"
#include "common/stop.hpp"
#include "support/control_lines.hpp"
#include "support/run_veska.hpp"
#include "support/test_files.hpp"

namespace veska {
namespace {

RunControl read_text(const std::string& text)
{
    FreeReader in;
    in.open_text(text, "control input");
    return read_control(in);
}

// Gives "no stop" when the text parses, so a case that wrongly succeeds fails its comparison with
// readable text.
std::string read_error(const std::string& text)
{
    try {
        read_text(text);
    } catch (const RunStop& s) {
        return s.message();
    }
    return "no stop";
}

TEST(ControlInput, ReadsEveryLineUnderItsName)
{
    test::ControlLines c;
    c.scanfile = "a_name_that_is_longer_than_thirty-six_characters.bin";
    c.outfile = " 0";
    c.epoch = "10 30 15.5 99";  // the extra value is ignored
    c.options = "2 3 3 .TRUE.";  // line 10 split over two lines
    c.lever = "F 1 .f.";
    c.misalign = "1.5, -2.5, 3d0";
    c.poly = "0.1 0.2 0.3 0.4";
    // The line after the split line 10 holds the lever arm.
    std::string text = c.text();
    // The 8 is the length of "F 1 .f." plus its newline; it must change together with the lever
    // text above.
    text.replace(text.find("F 1 .f.\n"), 8, "F 1 .f.\n0.5 -0.25 1e1\n");
    RunControl rc = read_text(text);
    // Names are held in 36 characters: longer ones are cut, shorter ones padded with blanks, as
    // the next line shows.
    EXPECT_EQ(rc.scanfile, "a_name_that_is_longer_than_thirty-si");
    EXPECT_EQ(rc.gpsfile, "traj.txt                            ");
    EXPECT_EQ(rc.outfile.size(), 36u);
    EXPECT_FALSE(is_no_file_mark(rc.outfile));
    EXPECT_TRUE(is_no_file_mark(rc.geoidfile));
    EXPECT_EQ(rc.hr0, 10.0);
    EXPECT_EQ(rc.min0, 30);
    EXPECT_EQ(rc.sec0, 15.5);
    EXPECT_EQ(rc.navg, 2);
    EXPECT_EQ(rc.nthin, 3);
    EXPECT_EQ(rc.iout_type, 3);
    EXPECT_TRUE(rc.lattit);
    EXPECT_FALSE(rc.lrcal);
    EXPECT_EQ(rc.icalib, 1);
    EXPECT_FALSE(rc.lgeoref);
    EXPECT_EQ(rc.offx, 0.5);
    EXPECT_EQ(rc.offy, -0.25);
    EXPECT_EQ(rc.offz, 10.0);
    EXPECT_EQ(rc.dpitch, 1.5);
    EXPECT_EQ(rc.droll, -2.5);
    EXPECT_EQ(rc.dhead, 3.0);
    EXPECT_EQ(rc.poly4, 0.4);
}

TEST(ControlInput, NoFileMarkIsExact)
{
    struct Case {
        const char* line;
        bool mark;
    };
    // The mark is a 0 in the first column followed by nothing but blanks; a leading blank, a
    // second character or an empty line makes it an ordinary name.
    const Case cases[] = {{"0", true}, {"0      ", true}, {" 0", false}, {"00", false}, {"0 x", false}, {"", false}};
    for (const auto& c : cases) {
        test::ControlLines lines;
        lines.outfile = c.line;
        EXPECT_EQ(is_no_file_mark(read_text(lines.text()).outfile), c.mark) << '"' << c.line << '"';
    }
}

TEST(ControlInput, InputErrorsNameLineAndItem)
{
    test::ControlLines c;
    c.options = "1 2.5 1 T F 0 T";
    EXPECT_EQ(read_error(c.text()), "control input line 10: expected an integer for nthin, found '2.5'");
    c = {};
    c.window = "0.0 x";
    EXPECT_EQ(read_error(c.text()), "control input line 8: expected a real for t2, found 'x'");
    c = {};
    c.sync = "0.0 yes";
    EXPECT_EQ(read_error(c.text()), "control input line 7: expected a logical for lsync, found 'yes'");
    std::string text = test::ControlLines{}.text();
    // Cutting at the last "0 0 0 0" removes the polynomial line itself, so input ends where its
    // first item is due.
    EXPECT_EQ(read_error(text.substr(0, text.rfind("0 0 0 0"))),
              "control input line 13: expected a real for poly1, found end of input");
    EXPECT_EQ(read_error("scan.bin\ntraj.txt\n"), "control input line 3: expected a file name for geoidfile, found end of input");
}

// The stops of the control phase leave no output file behind.
TEST(ControlInput, StopsBeforeAnyOutputExists)
{
    struct Case {
        const char* options;
        bool scanner_exists;
        const char* message;
    };
    const Case cases[] = {
        {"1 1 4 T F 0 T", true, "*** iout_type wrong, check input"},
        {"1 1 1 T F 6 T", true, "*** icalib too large"},
        {"1 1 1 T F -1 T", true, "*** icalib negative, check input"},
        {"1 1 4 T F 0 T", false, "*** cannot open scan.bin: No such file or directory"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        if (c.scanner_exists) test::write_file(dir.file("scan.bin"), "x");
        test::write_file(dir.file("traj.txt"), "");
        test::ControlLines lines;
        lines.options = c.options;
        test::RunResult r = test::run_veska(dir.path().string(), lines.text());
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.errors, std::string(c.message) + "\n");
        EXPECT_EQ(r.listing, "");
        for (const char* out : {"points.txt", "centre.txt", "test.out", "test_pcorr.out"})
            EXPECT_FALSE(std::filesystem::exists(dir.file(out))) << out << " after " << c.message;
    }
}

TEST(ControlInput, RefusesToOverwriteAnInputFile)
{
    test::TempDir dir;
    test::write_file(dir.file("scan.bin"), "raw data");
    test::write_file(dir.file("traj.txt"), "12.0 50 10 1000\n");
    // "./traj.txt" spells the same file differently, so comparing names as plain text would not
    // catch it.
    for (const char* target : {"scan.bin", "traj.txt", "./traj.txt"}) {
        test::ControlLines lines;
        lines.outfile = target;
        test::RunResult r = test::run_veska(dir.path().string(), lines.text());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.errors, std::string("*** output file would overwrite an input file: ") + target + "\n");
        // The centre file is a valid output here, so its absence shows that the stop comes before
        // outputs are created.
        EXPECT_FALSE(std::filesystem::exists(dir.file("centre.txt")));
    }
    // All three runs share the folder, so damage done by any of them would show here.
    EXPECT_EQ(test::read_file(dir.file("scan.bin")), "raw data");
    EXPECT_EQ(test::read_file(dir.file("traj.txt")), "12.0 50 10 1000\n");
}

}  // namespace
}  // namespace veska
