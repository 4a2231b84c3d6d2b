// veska-simflight refuses what it cannot simulate before it allocates or writes
// anything, and a run that fails while writing leaves the output folder as it was:
// every file goes to a temporary name and all of them are put in place together.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_veska.hpp"
#include "support/test_files.hpp"

namespace veska::test {
namespace {

namespace fs = std::filesystem;

const std::string simflight = VESKA_TOOLS_DIR "/simflight/veska-simflight";

RunResult run_simflight(const std::vector<std::string>& args, rlim_t file_limit = RLIM_INFINITY, int output_fd = -1)
{
    RunSetup setup;
    setup.args = args;
    setup.file_size_limit = file_limit;
    setup.output_fd = output_fd;
    setup.timeout_seconds = 120;
    return run_program(simflight, "", setup);
}

/// Every file of a folder with its bytes: what a failed run must leave as it found it,
/// temporary files included.
std::map<std::string, std::string> folder_contents(const fs::path& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir))
        files[e.path().filename().string()] = e.is_regular_file() ? read_file(e.path().string()) : "(not a file)";
    return files;
}

/// Earlier files of a flight named `name` in `dir`, each with its own content.
void write_earlier_flight(const fs::path& dir, const std::string& name)
{
    for (const char* ext : {".bin", ".truth", ".traj", ".geoid", ".ctl"})
        write_file((dir / (name + ext)).string(), std::string("earlier ") + name + ext + "\n");
}

TEST(SimFlightRefusal, OptionsOutOfRangeAreUsageErrorsNamingOptionValueAndRange)
{
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"--duration", "-5"}, "--duration -5 is out of range: must be more than 0 and at most 86400"},
        {{"--duration", "nan"}, "bad value 'nan' for --duration (SEC, more than 0 and at most 86400)"},
        {{"--scans", "-5"}, "--scans -5 is out of range: must be 0 (from --duration) or between 1 and 1000000000"},
        {{"--navg", "-3"}, "--navg -3 is out of range: must be between 1 and 1000"},
        {{"--range-unit", "1e-300"}, "--range-unit 1e-300 is out of range: must be between 1e-05 and 1"},
        {{"--traj-rate", "1e9"}, "--traj-rate 1e9 is out of range: must be between 2 and 1000"},
        {{"--scan-rate", "inf"}, "bad value 'inf' for --scan-rate (HZ, between 0.01 and 10000)"},
        {{"--scan-rate", "0"}, "--scan-rate 0 is out of range: must be between 0.01 and 10000"},
        {{"--timer-unit", "1e-9"},
         "--timer-unit 1e-9 is out of range: must be 0 (chosen by the timing) or at least 6e-08 and less than 0.5"},
        {{"--angle-unit", "0"}, "--angle-unit 0 is out of range: must be between 1e-04 and 1"},
        {{"--fov", "160"}, "--fov 160 is out of range: must be strictly between 0 and 160"},
        {{"--height", "-400"}, "--height -400 is out of range: must be more than 2 and at most 50000"},
        {{"--start", "100"}, "--start 100 is out of range: must be at least 0 and less than 100"},
        {{"--roll-period", "0"}, "--roll-period 0 is out of range: must be between 0.1 and 100000"},
        {{"--pitch-amp", "-1"}, "--pitch-amp -1 is out of range: must be between 0 and 45"},
        {{"--dtsec", "-20000000"}, "--dtsec -20000000 is out of range: must be between -86400 and 86400"},
        {{"--counter-start", "65336"}, "--counter-start 65336 is out of range: must be between 0 and 65335"},
        {{"--geoid-spacing", "0"}, "--geoid-spacing 0 is out of range: must be between 1e-04 and 10"},
        {{"--hill-wavelength", "0"}, "--hill-wavelength 0 is out of range: must be between 10 and 1000000"},
        {{"--surface-height", "1e6"}, "--surface-height 1e6 is out of range: must be between -1000 and 10000"},
        {{"--icalib", "6"}, "--icalib 6 is out of range: must be between 0 and 5"},
        {{"--lever", "0,0,500"}, "--lever 0,0,500 is out of range: each value must be between -100 and 100"},
        {{"--misalign", "0,nan,0"}, "bad value '0,nan,0' for --misalign (DP,DR,DH, between -180 and 180)"},
        {{"--terrain-origin", "60,200"},
         "--terrain-origin 60,200 is out of range: the longitude must be between -180 and 180"},
        {{"--name", "a/b"}, "--name a/b is not a plain name of at most 30 characters"},
        {{"--preset", "pattern", "--name", std::string(30, 'p')},
         "--name pppppppppppppppppppppppppppppp is not a plain name of at most 29 characters (a pattern adds the "
         "line's digit)"},
    };
    TempDir dir;
    const std::string out = dir.file("new");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--out", out});
        const RunResult r = run_simflight(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.errors, std::string("veska-simflight: ") + c.message + " (try 'veska-simflight --help')\n");
        EXPECT_FALSE(fs::exists(out));  // not even the folder made
    }
}

TEST(SimFlightRefusal, LinesBeyondTheLimitsStopBeforeAnythingIsWritten)
{
    // Each of these would take minutes, gigabytes or a trajectory the processing cannot
    // hold: they stop at once, the folder as it was.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"--traj-rate", "1000", "--duration", "600"},
         "the trajectory of the line flight would hold more than the processing's limit of 487999 records; lower "
         "--traj-rate"},
        {{"--scans", "100000", "--scan-rate", "1"}, "the line flight scans for 99999.8 s, more than the limit of 86400 s"},
        {{"--scans", "2000000", "--meas", "1000", "--scan-rate", "10000", "--truth", "off"},
         "the line flight has 2000000000 measurements (20022000000 bytes of scan records), more than the limit of "
         "1000000000"},
        {{"--scans", "1000000", "--meas", "200", "--scan-rate", "10000"},
         "the truth file of the line flight would hold 200000000 shots, more than the limit of 100000000; use --truth "
         "off"},
        {{"--geoid-spacing", "0.0001", "--duration", "600"},
         "geoid grid of 4051 x 489 heights is more than the limit of 500000; use a larger --geoid-spacing"},
        // The pattern's third line starts after 99:59 hours: none of the four is written.
        {{"--preset", "pattern", "--start", "99.97"}, "--start must lie between 00:01 and 99:59 hours with --timing sync"},
    };
    TempDir dir;
    write_earlier_flight(dir.path(), "flight");
    write_earlier_flight(dir.path(), "pattern1");
    const auto before = folder_contents(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--out", dir.path().string()});
        const RunResult r = run_simflight(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.errors, std::string("veska-simflight: ") + c.message + "\n");
        EXPECT_EQ(folder_contents(dir.path()), before);
    }
}

TEST(SimFlightRefusal, OutputFolderMustBeAFolder)
{
    TempDir dir;
    write_file(dir.file("afile"), "a file\n");
    // A failure of the run, as a folder that cannot be made is, not a usage error.
    const RunResult named = run_simflight({"--scans", "3", "--out", dir.file("afile")});
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.errors, "veska-simflight: --out " + dir.file("afile") + " is not a folder\n");
    const RunResult below = run_simflight({"--scans", "3", "--out", dir.file("afile/lines")});
    EXPECT_EQ(below.status, 1);
    EXPECT_EQ(below.errors,
              "veska-simflight: cannot create the folder " + dir.file("afile/lines") + ": Not a directory\n");
    EXPECT_EQ(read_file(dir.file("afile")), "a file\n");
}

TEST(SimFlightRefusal, OutputsMayNotBeOneAnotherOrStandardOutput)
{
    TempDir dir;
    write_earlier_flight(dir.path(), "flight");
    {
        // Standard output goes to the control input the run would write.
        const int fd = ::open(dir.file("flight.ctl").c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        const auto before = folder_contents(dir.path());
        const RunResult r = run_simflight({"--scans", "20", "--out", dir.path().string()}, RLIM_INFINITY, fd);
        ::close(fd);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.errors.find("the output " + dir.file("flight.ctl") + " is the file standard output goes to"),
                  std::string::npos)
            << r.errors;
        EXPECT_EQ(folder_contents(dir.path()), before);
    }
    {
        // The truth file is the scanner file under another name.
        fs::remove(dir.path() / "flight.truth");
        fs::create_symlink("flight.bin", dir.path() / "flight.truth");
        const RunResult r = run_simflight({"--scans", "20", "--out", dir.path().string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.errors.find("two outputs name the same file: " + dir.file("flight.bin") + " and " +
                                dir.file("flight.truth")),
                  std::string::npos)
            << r.errors;
        EXPECT_EQ(read_file(dir.file("flight.bin")), "earlier flight.bin\n");
    }
}

TEST(SimFlightRefusal, FailedWritesLeaveTheEarlierFilesAsTheyWere)
{
    // The file size limit stops the scanner file, or with a short line the truth file
    // after the scanner file was written whole; a folder in place of the trajectory
    // stops the run before either. Each time every earlier file stays, byte for byte,
    // and no temporary file is left.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        rlim_t file_limit;
        const char* message;
    };
    const Case cases[] = {
        {"scanner file past the limit", {"--scans", "200", "--meas", "100"}, 50 * 1024,
         "cannot write DIR/flight.bin: File too large"},
        {"truth file past the limit", {"--scans", "40", "--meas", "100"}, 50 * 1024,
         "cannot write DIR/flight.truth: File too large"},
        {"a folder where the trajectory goes", {"--scans", "40", "--meas", "100", "--name", "folded"}, RLIM_INFINITY,
         "DIR/folded.traj is a folder, not a file"},
    };
    TempDir dir;
    write_earlier_flight(dir.path(), "flight");
    write_earlier_flight(dir.path(), "folded");
    fs::remove(dir.path() / "folded.traj");
    fs::create_directory(dir.path() / "folded.traj");
    const auto before = folder_contents(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--out", dir.path().string()});
        const RunResult r = run_simflight(args, c.file_limit);
        EXPECT_EQ(r.status, 1);
        std::string message = c.message;
        message.replace(message.find("DIR"), 3, dir.path().string());
        EXPECT_NE(r.errors.find(message), std::string::npos) << r.errors;
        EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << r.errors;
        EXPECT_TRUE(r.listing.empty()) << r.listing;
        EXPECT_EQ(folder_contents(dir.path()), before);
    }
    // Without the limit the same line replaces all five files, and only them.
    const RunResult r = run_simflight({"--scans", "40", "--meas", "100", "--out", dir.path().string()});
    ASSERT_EQ(r.status, 0) << r.errors;
    const auto after = folder_contents(dir.path());
    EXPECT_EQ(after.size(), before.size());
    for (const char* ext : {".bin", ".truth", ".traj", ".geoid", ".ctl"}) {
        EXPECT_NE(after.at(std::string("flight") + ext), before.at(std::string("flight") + ext)) << ext;
        EXPECT_EQ(after.at(std::string("folded") + ext), before.at(std::string("folded") + ext)) << ext;
    }
}

/// A small tmpfs mounted on a folder while the object lives; skipped where mounting is
/// not allowed.
class SmallDisk {
public:
    SmallDisk(const fs::path& at, const char* size) : at_(at)
    {
        fs::create_directory(at_);
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    fs::path at_;
    bool mounted_ = false;
};

TEST(SimFlightRefusal, FullDiskDuringAPatternLeavesEveryLineAsItWas)
{
    // The pattern's four scanner files take 630 KB each: the disk fills while the fourth
    // line is written, and the three lines written before it are not put in place either.
    TempDir dir;
    SmallDisk disk(dir.path() / "disk", "2200k");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    const fs::path out = dir.path() / "disk";
    write_file((out / "pattern1.ctl").string(), "earlier pattern1.ctl\n");
    write_file((out / "pattern4.bin").string(), "earlier pattern4.bin\n");
    const auto before = folder_contents(out);
    const RunResult r = run_simflight({"--preset", "pattern", "--out", out.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "veska-simflight: cannot write " + (out / "pattern4.bin").string() +
                            ": No space left on device\n");
    EXPECT_TRUE(r.listing.empty()) << r.listing;
    EXPECT_EQ(folder_contents(out), before);
}

}  // namespace
}  // namespace veska::test
