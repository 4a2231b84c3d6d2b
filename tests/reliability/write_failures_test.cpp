// Write failures are failures: an output that cannot be created, or whose writes or
// final flush fail, ends the run with one error line and exit status 1, and the
// other outputs keep everything written to them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/fixture_flight.hpp"

namespace veska {
namespace {

using test::FixtureFlight;

enum class Listing { file, full_device, closed_pipe };

struct Case {
    const char* what;
    std::function<void(FixtureFlight&)> setup;
    Listing listing;
    const char* message;
    const char* failing_output;  ///< the output that fails, not compared; null for the listing
    bool report_printed;         ///< the failure comes at the end, after the report
};

/// Runs the fixture with the listing sent where the case says; returns the status.
int run_case(const FixtureFlight& f, Listing where, std::string& listing, std::string& errors)
{
    const std::string control = f.write_inputs();
    int fd = -1;
    int pipe_fds[2] = {-1, -1};
    const std::string listing_path = f.path("listing.out");
    switch (where) {
    case Listing::file: fd = open(listing_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644); break;
    case Listing::full_device: fd = open("/dev/full", O_WRONLY); break;
    case Listing::closed_pipe:
        if (pipe(pipe_fds) == 0) {
            close(pipe_fds[0]);  // nobody will read the listing
            fd = pipe_fds[1];
        }
        break;
    }
    EXPECT_GE(fd, 0);
    test::RunSetup setup;
    setup.input = control;
    setup.output_fd = fd;
    const test::RunResult r = test::run_veska(f.dir.path().string(), setup);
    errors = r.errors;
    const int status = r.status;
    close(fd);
    listing = where == Listing::file ? test::read_file(listing_path) : std::string();
    return status;
}

TEST(WriteFailures, EndWithOneErrorLineAndKeepTheOtherOutputs)
{
    const char* const full = "*** cannot write /dev/full: No space left on device";
    const Case cases[] = {
        {"text point file on a full device", [](FixtureFlight& f) { f.control.outfile = "/dev/full"; }, Listing::file,
         full, "points.txt", true},
        {"binary point file on a full device",
         [](FixtureFlight& f) {
             f.control.outfile = "/dev/full";
             f.control.options = "1 1 2 F F 0 T";
         },
         Listing::file, full, "points.txt", true},
        {"centre file on a full device", [](FixtureFlight& f) { f.control.centrefile = "/dev/full"; }, Listing::file,
         full, "centre.txt", true},
        {"point file filling up in the middle of the run",
         [](FixtureFlight& f) {
             f.scanner = wide_scanner_bytes(30, 1000);  // 30000 points, over 1 MiB of text
             f.control.outfile = "/dev/full";
         },
         Listing::file, full, "points.txt", false},
        {"listing on a full device", [](FixtureFlight&) {}, Listing::full_device,
         "*** cannot write standard output: No space left on device", nullptr, false},
        {"listing into a pipe nobody reads", [](FixtureFlight&) {}, Listing::closed_pipe,
         "*** cannot write standard output: Broken pipe", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FixtureFlight good, bad;
        c.setup(bad);
        good.scanner = bad.scanner;
        good.control.options = bad.control.options;
        std::string good_listing, bad_listing, good_errors, errors;
        ASSERT_EQ(run_case(good, Listing::file, good_listing, good_errors), 0) << good_errors;

        EXPECT_EQ(run_case(bad, c.listing, bad_listing, errors), 1);
        EXPECT_EQ(errors, std::string(c.message) + "\n");
        if (c.listing == Listing::file) {
            const bool has_report = bad_listing.find(" Total number of scans read:") != std::string::npos;
            EXPECT_EQ(has_report, c.report_printed);
            ASSERT_FALSE(bad_listing.empty());
            EXPECT_EQ(bad_listing.back(), '\n');
        }
        // A failure at the end of the run leaves every other output complete.
        if (c.report_printed || !c.failing_output) {
            for (const char* out : {"points.txt", "centre.txt", "test.out", "test_pcorr.out"}) {
                if (c.failing_output && std::string(out) == c.failing_output) continue;
                EXPECT_EQ(bad.file(out), good.file(out)) << out;
            }
        }
    }
}

// A point file on an ordinary disk that can take no more (here: the file size limit
// reached in the middle of the run) keeps exactly the bytes that fit, in order, and
// nothing after them; the run stops with the write error.
TEST(WriteFailures, PointFileFullInTheMiddleOfTheRunKeepsWhatFitted)
{
    const rlim_t limit = 200001;  // inside a buffer, and not on a record boundary
    for (const char* options : {"1 1 1 F F 0 T", "1 1 2 F F 0 T"}) {
        SCOPED_TRACE(options);
        FixtureFlight good, bad;
        for (FixtureFlight* f : {&good, &bad}) {
            f->scanner = wide_scanner_bytes(30, 1000);  // 30000 points: over 500 kB in either form
            f->control.options = options;
        }
        ASSERT_EQ(good.run().status, 0);
        ASSERT_GT(good.file("points.txt").size(), 2 * limit);

        test::RunSetup setup;
        setup.input = bad.write_inputs();
        setup.file_size_limit = limit;
        const test::RunResult r = test::run_veska(bad.dir.path().string(), setup);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.errors, "*** cannot write points.txt: File too large\n");
        EXPECT_EQ(bad.file("points.txt"), good.file("points.txt").substr(0, limit));
    }
}

// The outputs are created in a fixed order: point file, centre file, "test_pcorr.out",
// "test.out". One that cannot be created stops the run before the banner; those
// created before it stay empty and those after it are never created.
TEST(WriteFailures, OutputThatCannotBeCreated)
{
    struct Case {
        const char* what;
        std::function<void(FixtureFlight&)> setup;
        const char* message;
        int created_before;  ///< outputs of the fixed order created before the failing one
    };
    const char* const order[] = {"points.txt", "centre.txt", "test_pcorr.out", "test.out"};
    const Case cases[] = {
        {"point file in a missing folder", [](FixtureFlight& f) { f.control.outfile = "nodir/points.txt"; },
         "*** cannot create nodir/points.txt: No such file or directory", 0},
        {"centre file in a missing folder", [](FixtureFlight& f) { f.control.centrefile = "nodir/centre.txt"; },
         "*** cannot create nodir/centre.txt: No such file or directory", 1},
        {"centre file named by a folder", [](FixtureFlight& f) { f.control.centrefile = "."; },
         "*** cannot create .: Is a directory", 1},
        {"a folder in the place of test_pcorr.out",
         [](FixtureFlight& f) { std::filesystem::create_directory(f.path("test_pcorr.out")); },
         "*** cannot create test_pcorr.out: Is a directory", 2},
        {"a folder in the place of test.out",
         [](FixtureFlight& f) { std::filesystem::create_directory(f.path("test.out")); },
         "*** cannot create test.out: Is a directory", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FixtureFlight f;
        c.setup(f);
        test::RunResult r = f.run();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.errors, std::string(c.message) + "\n");
        EXPECT_EQ(r.listing, "");
        for (int k = 0; k < 4; ++k) {
            if (k < c.created_before) {
                EXPECT_TRUE(std::filesystem::is_regular_file(f.path(order[k]))) << order[k];
                EXPECT_EQ(f.file(order[k]), "") << order[k];
            } else if (k > c.created_before) {
                EXPECT_FALSE(std::filesystem::exists(f.path(order[k]))) << order[k];
            }
        }
    }
}

// Permission denial cannot be shown when the tests run as root, who may write anywhere.
TEST(WriteFailures, PointFileInAFolderWithoutWritePermission)
{
    if (geteuid() == 0) GTEST_SKIP() << "running as root: permissions are not enforced";
    FixtureFlight f;
    ASSERT_EQ(mkdir(f.path("locked").c_str(), 0555), 0);
    f.control.outfile = "locked/points.txt";
    test::RunResult r = f.run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "*** cannot create locked/points.txt: Permission denied\n");
    EXPECT_EQ(r.listing, "");
}

}  // namespace
}  // namespace veska
