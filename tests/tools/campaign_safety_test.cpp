// veska-campaign keeps the user's data and its own products honest: campaigns killed
// mid-line, resumed, run twice on one folder, on a full disk, on folders it did not
// make, with lines naming the campaign's own files, and a summary of many lines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "campaign_summary.hpp"
#include "las_shell.hpp"
#include "support/test_files.hpp"

namespace veska::test {
namespace {

namespace fs = std::filesystem;

const std::string campaign_tool = VESKA_TOOLS_DIR "/campaign/veska-campaign";
const std::string simflight_tool = VESKA_TOOLS_DIR "/simflight/veska-simflight";
const std::string grid_tool = VESKA_TOOLS_DIR "/grid/veska-grid";

/// Waits until `done` holds, at most `seconds`; its last answer.
bool wait_until(const std::function<bool()>& done, double seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

/// The processes alive in session `sid` (zombies are dead and left out).
std::vector<pid_t> session_members(pid_t sid)
{
    std::vector<pid_t> members;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_file(entry.path().string() + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        char state = 0;
        long ppid = 0, pgrp = 0, session = 0;
        fields >> state >> ppid >> pgrp >> session;
        if (session == sid && state != 'Z' && state != 'X') members.push_back(std::stoi(pid));
    }
    return members;
}

/// True when a veska process runs with folder `dir` as its working folder.
bool veska_running_in(const fs::path& dir)
{
    const fs::path veska = fs::canonical(VESKA_BINARY);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        if (fs::read_symlink(entry.path() / "exe", ec) != veska || ec) continue;
        if (fs::read_symlink(entry.path() / "cwd", ec) == dir && !ec) return true;
    }
    return false;
}

/// A campaign started in the background as the leader of a session of its own, with
/// the signal dispositions of a terminal's command; every process left in its session
/// is killed when the object dies.
class Background {
public:
    Background(const std::vector<std::string>& args, const std::string& dir, const std::string& log)
        : out_(log + ".out"), err_(log + ".err")
    {
        std::vector<std::string> argv = {campaign_tool};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = ::fork();
        if (pid_ != 0) return;
        ::setsid();
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD}) ::signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, 0), ::dup2(out, 1), ::dup2(err, 2);
        std::vector<char*> cargs;
        for (std::string& a : argv) cargs.push_back(a.data());
        cargs.push_back(nullptr);
        ::execv(cargs[0], cargs.data());
        ::_exit(127);
    }
    ~Background()
    {
        for (pid_t p : session_members(pid_)) ::kill(p, SIGKILL);
        if (!ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Background(const Background&) = delete;

    pid_t pid() const { return pid_; }
    /// The wait status once the campaign has ended, within `seconds`; -1 if it has not.
    int wait_end(double seconds)
    {
        wait_until([&] { return ended_ || (ended_ = ::waitpid(pid_, &status_, WNOHANG) == pid_); }, seconds);
        return ended_ ? status_ : -1;
    }
    /// True once no process of the campaign's session is left, within `seconds`.
    bool session_gone(double seconds) const
    {
        return wait_until([&] { return session_members(pid_).empty(); }, seconds);
    }
    std::string out() const { return read_file(out_); }
    std::string err() const { return read_file(err_); }

private:
    std::string out_, err_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
};

/// Everything below `dir` by relative name: a file's bytes, a link's target, a folder.
std::map<std::string, std::string> tree(const fs::path& dir)
{
    std::map<std::string, std::string> entries;
    if (!fs::exists(fs::symlink_status(dir))) return entries;
    if (!fs::is_directory(dir)) return {{".", "file " + read_file(dir.string())}};
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(e.path(), dir).string();
        if (e.is_symlink())
            entries[name] = "link to " + fs::read_symlink(e.path()).string();
        else if (e.is_directory())
            entries[name] = "folder";
        else if (e.is_fifo())
            entries[name] = "fifo";
        else
            entries[name] = "file " + read_file(e.path().string());
    }
    return entries;
}

/// A line's folder as the products compare: without its result (run and times) and the
/// campaign's marker (the campaign's identity).
std::map<std::string, std::string> products_of(const fs::path& line_dir)
{
    auto t = tree(line_dir);
    t.erase("campaign.result");
    t.erase(".veska-campaign");
    return t;
}

std::string describe(const std::map<std::string, std::string>& t)
{
    std::string s;
    for (const auto& [name, what] : t) s += name + ": " + what.substr(0, 40) + "\n";
    return s;
}

/// Three short simulated lines in folder in/: lineA, lineF and lineB. lineF's scanner
/// file can be swapped for a FIFO nobody writes, which holds its veska mid-line (open
/// and waiting for data) as long as the test wants.
class CampaignSafety : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_program("parallel")) GTEST_SKIP() << "GNU parallel is not installed (Debian package parallel)";
        if (!have_program("setpriv")) GTEST_SKIP() << "setpriv is not installed (Debian package util-linux)";
        if (!have_program("flock")) GTEST_SKIP() << "flock is not installed (Debian package util-linux)";
        int seed = 0;
        for (const char* name : {"lineA", "lineF", "lineB"}) ASSERT_NO_FATAL_FAILURE(simulate("in", name, ++seed));
        fs::copy_file(root.file("in/lineF.bin"), root.file("lineF.bin.real"));
    }

    void simulate(const std::string& folder, const std::string& name, int seed, const std::string& more = "")
    {
        ShellResult sim = run_shell(quoted(simflight_tool) + " --out " + folder + " --name " + name +
                                        " --duration 12 --meas 40 --icalib 1 --seed " + std::to_string(seed) + more,
                                    root.path().string());
        ASSERT_EQ(sim.status, 0) << sim.err;
    }

    void block_line_f()
    {
        fs::remove(root.file("in/lineF.bin"));
        ASSERT_EQ(::mkfifo(root.file("in/lineF.bin").c_str(), 0644), 0);
    }
    void unblock_line_f()
    {
        fs::remove(root.file("in/lineF.bin"));
        fs::copy_file(root.file("lineF.bin.real"), root.file("in/lineF.bin"));
    }

    std::string campaign(const std::string& args) const
    {
        return quoted(campaign_tool) + " --veska " + quoted(VESKA_BINARY) + " " + args;
    }
    ShellResult run(const std::string& args) const { return run_shell(campaign(args), root.path().string()); }

    /// The campaign of lineA, lineF and lineB one at a time into `camp`, in the
    /// background; returns once lineA is done and lineF's veska runs.
    std::unique_ptr<Background> start_held_campaign(const std::string& camp, const std::string& more = "")
    {
        std::vector<std::string> args = {"--veska", VESKA_BINARY, "--jobs", "1", "--out", camp};
        std::istringstream extra(more);
        for (std::string a; extra >> a;) args.push_back(a);
        for (const char* c : {"in/lineA.ctl", "in/lineF.ctl", "in/lineB.ctl"}) args.push_back(c);
        auto bg = std::make_unique<Background>(args, root.path().string(), root.file(camp + "-log"));
        const fs::path work = root.path() / camp / "lines";
        EXPECT_TRUE(wait_until([&] { return fs::exists(work / "lineA/campaign.result") && veska_running_in(work / "lineF"); },
                               60))
            << bg->err();
        return bg;
    }

    const std::string lines = "in/lineA.ctl in/lineF.ctl in/lineB.ctl";
    TempDir root;
};

TEST_F(CampaignSafety, KilledCampaignLeavesNoLineRunningAndNoLineComplete)
{
    struct Case {
        int signal;
        const char* name;
    };
    for (const Case c : {Case{SIGTERM, "TERM"}, Case{SIGINT, "INT"}, Case{SIGHUP, "HUP"}, Case{SIGKILL, "KILL"}}) {
        SCOPED_TRACE(c.name);
        const std::string camp = std::string("camp-") + c.name;
        ASSERT_NO_FATAL_FAILURE(block_line_f());
        auto bg = start_held_campaign(camp);
        ASSERT_FALSE(HasFailure());
        ASSERT_EQ(::kill(bg->pid(), c.signal), 0);
        const int status = bg->wait_end(30);
        ASSERT_NE(status, -1) << "the campaign did not end after SIG" << c.name;
        // GNU parallel, the line's job and its veska end with the campaign, even when
        // it was killed outright.
        EXPECT_TRUE(bg->session_gone(15)) << session_members(bg->pid()).size() << " processes left";
        EXPECT_FALSE(veska_running_in(root.path() / camp / "lines/lineF"));

        if (c.signal == SIGKILL) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            EXPECT_FALSE(fs::exists(root.file(camp + "/summary.txt")));
        } else {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 1);
            EXPECT_NE(bg->err().find(std::string("stopped by SIG") + c.name), std::string::npos) << bg->err();
            EXPECT_EQ(bg->out(), read_file(root.file(camp + "/summary.txt")));
        }
        // The summary as it stands: the line killed mid-run and the one never started
        // are not-run.
        ShellResult summary = run("--out " + camp + " --summary");
        EXPECT_EQ(summary.status, 1);
        auto rows = read_summary(summary.out);
        EXPECT_EQ(rows["lineA"].state, "complete") << summary.out;
        EXPECT_EQ(rows["lineF"].state, "not-run") << summary.out;
        EXPECT_EQ(rows["lineB"].state, "not-run") << summary.out;
        EXPECT_NE(summary.out.find("# 3 lines: 1 complete, 0 failed, 2 not run"), std::string::npos) << summary.out;
    }
}

TEST_F(CampaignSafety, ResumeAfterAKillGivesTheProductsOfAnUndisturbedCampaign)
{
    ASSERT_NO_FATAL_FAILURE(block_line_f());
    {
        auto bg = start_held_campaign("camp");
        ASSERT_FALSE(HasFailure());
        ::kill(bg->pid(), SIGTERM);
        ASSERT_NE(bg->wait_end(30), -1);
    }
    unblock_line_f();
    const std::string run_id = read_file(root.file("camp/run"));
    const std::string result_a = read_file(root.file("camp/lines/lineA/campaign.result"));
    ShellResult resumed = run("--out camp --resume");
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_NE(resumed.out.find("# 3 lines: 3 complete, 0 failed, 0 not run"), std::string::npos) << resumed.out;
    // The same run, lineA not processed again.
    EXPECT_EQ(read_file(root.file("camp/run")), run_id);
    EXPECT_EQ(read_file(root.file("camp/lines/lineA/campaign.result")), result_a);

    ShellResult undisturbed = run("--out ref " + lines);
    ASSERT_EQ(undisturbed.status, 0) << undisturbed.err;
    for (const char* name : {"lineA", "lineF", "lineB"}) {
        SCOPED_TRACE(name);
        const auto ref = products_of(root.path() / "ref/lines" / name);
        EXPECT_TRUE(ref.count(std::string(name) + ".pts"));
        EXPECT_TRUE(products_of(root.path() / "camp/lines" / name) == ref)
            << describe(products_of(root.path() / "camp/lines" / name)) << "---\n" << describe(ref);
    }

    // Resumed again, a complete campaign processes nothing; run again, every line is
    // processed anew into the same products.
    ShellResult again = run("--out camp --resume " + lines);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(read_file(root.file("camp/lines/lineA/campaign.result")), result_a);
    ShellResult rerun = run("--out camp " + lines);
    EXPECT_EQ(rerun.status, 0) << rerun.err;
    EXPECT_NE(read_file(root.file("camp/run")), run_id);
    for (const char* name : {"lineA", "lineF", "lineB"})
        EXPECT_TRUE(products_of(root.path() / "camp/lines" / name) == products_of(root.path() / "ref/lines" / name))
            << name;
}

TEST_F(CampaignSafety, OneCampaignAtATimePerFolder)
{
    ASSERT_NO_FATAL_FAILURE(block_line_f());
    {
        auto bg = start_held_campaign("camp");
        ASSERT_FALSE(HasFailure());
        const auto before = tree(root.path() / "camp");
        const std::string holder = "is in use by another veska-campaign (pid " + std::to_string(bg->pid()) + " on ";
        for (const char* args : {"--out camp --jobs 1 in/lineA.ctl", "--out camp --prepare in/lineB.ctl",
                                       "--out camp --line 1", "--out camp --summary", "--out camp --resume"}) {
            SCOPED_TRACE(args);
            ShellResult r = run(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(holder), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_TRUE(tree(root.path() / "camp") == before) << "a refused campaign changed the folder";
        }
        ::kill(bg->pid(), SIGTERM);
        ASSERT_NE(bg->wait_end(30), -1);
    }

    // The tasks of a job array share the folder: one held mid-line does not stop
    // another, while a campaign of its own or a new --prepare is refused.
    ASSERT_EQ(run("--out camp --prepare " + lines).status, 0);
    Background task({"--veska", VESKA_BINARY, "--out", "camp", "--line", "2"}, root.path().string(), root.file("task"));
    ASSERT_TRUE(wait_until([&] { return veska_running_in(root.path() / "camp/lines/lineF"); }, 30)) << task.err();
    ShellResult other = run("--out camp --line 1");
    EXPECT_EQ(other.status, 0) << other.err;
    for (const std::string& args : {"--out camp --prepare " + lines, "--out camp " + lines}) {
        ShellResult r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("is in use by the tasks of a job array"), std::string::npos) << r.err;
    }
    ::kill(task.pid(), SIGTERM);
    EXPECT_NE(task.wait_end(30), -1);
    EXPECT_TRUE(task.session_gone(15));
    ShellResult summary = run("--out camp --summary");
    EXPECT_NE(summary.out.find("# 3 lines: 1 complete, 0 failed, 2 not run"), std::string::npos) << summary.out;
}

/// gdalinfo's view of a grid: size, geotransform, and per band its checksum.
nlohmann::json grid_info(const std::string& tif, bool checksums = true)
{
    ShellResult r = run_shell("gdalinfo -json " + std::string(checksums ? "-checksum " : "") + quoted(tif));
    EXPECT_EQ(r.status, 0) << r.err;
    return nlohmann::json::parse(r.out, nullptr, false);
}

TEST_F(CampaignSafety, MosaicHoldsOnlyTheLinesCompleteInTheCurrentRun)
{
    if (!fs::exists(grid_tool)) GTEST_SKIP() << "veska-grid is not built (Debian package libgdal-dev)";
    if (!have_program("gdalinfo")) GTEST_SKIP() << "gdalinfo is not installed (Debian package gdal-bin)";
    // Both lines complete in a first run; in the second, only line 1 runs.
    ASSERT_EQ(run("--out camp --prepare in/lineA.ctl in/lineB.ctl").status, 0);
    ASSERT_EQ(run("--out camp --line 1").status, 0);
    ASSERT_EQ(run("--out camp --line 2").status, 0);
    ASSERT_EQ(run("--out camp --summary --grid 25").status, 0);
    ASSERT_EQ(run("--out camp --prepare in/lineA.ctl in/lineB.ctl").status, 0);
    ASSERT_EQ(run("--out camp --line 1").status, 0);
    ShellResult summary = run("--out camp --summary --grid 25");
    EXPECT_EQ(summary.status, 1);
    EXPECT_EQ(read_summary(summary.out)["lineB"].state, "not-run") << summary.out;

    ASSERT_EQ(run_shell(quoted(grid_tool) + " --cell 25 camp/lines/lineA/lineA.pts alone.tif", root.path().string()).status,
              0);
    const nlohmann::json mosaic = grid_info(root.file("camp/grid.tif")), alone = grid_info(root.file("alone.tif"));
    ASSERT_FALSE(mosaic.is_discarded() || alone.is_discarded());
    EXPECT_EQ(mosaic["size"], alone["size"]);
    EXPECT_EQ(mosaic["geoTransform"], alone["geoTransform"]);
    for (std::size_t b = 0; b < 2; ++b) EXPECT_EQ(mosaic["bands"][b]["checksum"], alone["bands"][b]["checksum"]);
}

TEST_F(CampaignSafety, AMosaicOverPartFilesStandsAsideWithItsPartsAndLeavesNoneBehind)
{
    if (!fs::exists(grid_tool)) GTEST_SKIP() << "veska-grid is not built (Debian package libgdal-dev)";
    if (!have_program("gdalinfo")) GTEST_SKIP() << "gdalinfo is not installed (Debian package gdal-bin)";
    // Half a degree of longitude apart at 60 N, about 28 km: in cells of 10 cm more than
    // 262144 columns, so the mosaic is a VRT over part files.
    ASSERT_NO_FATAL_FAILURE(simulate("in", "lineE", 4, " --lon 10.5"));
    ASSERT_EQ(run("--out camp --grid 0.1 in/lineA.ctl in/lineE.ctl").status, 0);
    ASSERT_EQ(grid_info(root.file("camp/grid.tif"), false)["driverShortName"], "VRT");
    const std::string vrt = read_file(root.file("camp/grid.tif"));
    const std::map<std::string, std::string> parts = folder_state(root.file("camp/grid.tif-parts"));
    ASSERT_EQ(parts.size(), 2u);

    // The next run's mosaic, of line A alone, is one file: the VRT of the run before and
    // its parts stand in previous/, where GDAL opens them as one raster, and no part file
    // of it is left beside the new mosaic.
    ASSERT_EQ(run("--out camp --grid 0.1 in/lineA.ctl").status, 0);
    EXPECT_EQ(grid_info(root.file("camp/grid.tif"), false)["driverShortName"], "GTiff");
    EXPECT_FALSE(fs::exists(root.file("camp/grid.tif-parts")));
    EXPECT_EQ(read_file(root.file("camp/previous/grid.tif")), vrt);
    EXPECT_TRUE(folder_state(root.file("camp/previous/grid.tif-parts")) == parts);
    const nlohmann::json previous = grid_info(root.file("camp/previous/grid.tif"), false);
    ASSERT_FALSE(previous.is_discarded());
    EXPECT_EQ(previous["files"].size(), 3u) << previous["files"];
}

TEST_F(CampaignSafety, KilledRunLeavesNoSummaryOrMosaicOfTheRunBeforeLookingCurrent)
{
    if (!fs::exists(grid_tool)) GTEST_SKIP() << "veska-grid is not built (Debian package libgdal-dev)";
    ASSERT_EQ(run("--out camp --grid 10 in/lineA.ctl in/lineB.ctl").status, 0);
    const std::string summary = read_file(root.file("camp/summary.txt")), grid = read_file(root.file("camp/grid.tif"));
    ASSERT_FALSE(summary.empty() || grid.empty());

    ASSERT_NO_FATAL_FAILURE(block_line_f());
    auto bg = start_held_campaign("camp", "--grid 10");
    ASSERT_FALSE(HasFailure());
    // While the lines run, and after the run was killed before its summary, the table
    // and the mosaic of the run before stand aside in previous/.
    EXPECT_FALSE(fs::exists(root.file("camp/summary.txt")));
    ::kill(bg->pid(), SIGKILL);
    ASSERT_NE(bg->wait_end(30), -1);
    EXPECT_TRUE(bg->session_gone(15));
    EXPECT_FALSE(fs::exists(root.file("camp/summary.txt")));
    EXPECT_FALSE(fs::exists(root.file("camp/grid.tif")));
    EXPECT_EQ(read_file(root.file("camp/previous/summary.txt")), summary);
    EXPECT_EQ(read_file(root.file("camp/previous/grid.tif")), grid);
}

TEST_F(CampaignSafety, FoldersTheCampaignDidNotMakeAreLeftAsTheyAre)
{
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> setup;  ///< makes c/lines/lineA
        std::string control, message;                ///< lineA's control file, from folder c
    };
    const Case cases[] = {
        {"the user's inputs in the line's folder",
         [](const TempDir& d) {
             fs::create_directories(d.path() / "c/lines");
             fs::copy(d.path() / "in", d.path() / "c/lines/lineA");
         },
         "lines/lineA/lineA.ctl", "holds files veska-campaign did not write"},
        {"a file in place of the folder",
         [](const TempDir& d) {
             fs::create_directories(d.path() / "c/lines");
             write_file(d.file("c/lines/lineA"), "notes\n");
         },
         "../in/lineA.ctl", "holds files veska-campaign did not write"},
        {"another campaign's line folder",
         [](const TempDir& d) {
             ASSERT_EQ(run_shell(quoted(campaign_tool) + " --veska " + quoted(VESKA_BINARY) +
                                     " --out other --jobs 1 in/lineA.ctl",
                                 d.path().string())
                           .status,
                       0);
             fs::create_directories(d.path() / "c/lines");
             fs::copy(d.path() / "other/lines/lineA", d.path() / "c/lines/lineA", fs::copy_options::recursive |
                                                                                      fs::copy_options::copy_symlinks);
         },
         "../in/lineA.ctl", "was made by another campaign"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        fs::copy(root.path() / "in", d.path() / "in");
        fs::remove(d.path() / "in/lineF.bin");
        fs::copy_file(root.file("lineF.bin.real"), d.file("in/lineF.bin"));
        ASSERT_NO_FATAL_FAILURE(c.setup(d));
        const auto before = tree(d.path() / "c/lines/lineA");
        const auto inputs = tree(d.path() / "in");
        ShellResult r = run_shell(campaign("--out . " + c.control + " ../in/lineB.ctl"), d.file("c"));
        EXPECT_EQ(r.status, 1) << r.err;
        auto rows = read_summary(r.out);
        EXPECT_EQ(rows["lineA"].state, "failed") << r.out;
        EXPECT_NE(rows["lineA"].message.find(c.message), std::string::npos) << r.out;
        EXPECT_EQ(rows["lineB"].state, "complete") << r.out;
        EXPECT_TRUE(tree(d.path() / "c/lines/lineA") == before) << describe(tree(d.path() / "c/lines/lineA"));
        EXPECT_TRUE(tree(d.path() / "in") == inputs);
        // The line stays refused on a rerun and in a job array's summary.
        ShellResult again = run_shell(campaign("--out . " + c.control + " ../in/lineB.ctl"), d.file("c"));
        EXPECT_EQ(read_summary(again.out)["lineA"].state, "failed");
        EXPECT_TRUE(tree(d.path() / "c/lines/lineA") == before);
    }

    // A campaign folder holding a summary, table or grid the campaign did not write is
    // refused as a whole.
    for (const char* name : {"summary.txt", "lines.txt", "grid.tif", "run"}) {
        SCOPED_TRACE(name);
        TempDir d;
        write_file(d.file(name), "the user's own\n");
        const auto before = tree(d.path());
        ShellResult r = run_shell(campaign("--out . " + root.file("in/lineA.ctl")), d.path().string());
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(std::string(name) + " was not written by veska-campaign"), std::string::npos) << r.err;
        EXPECT_TRUE(tree(d.path()) == before) << describe(tree(d.path()));
    }
}

TEST_F(CampaignSafety, RerunRemovesOnlyWhatTheCampaignWroteInItsLineFolder)
{
    ASSERT_EQ(run("--out camp --jobs 1 in/lineA.ctl").status, 0);
    const fs::path work = root.path() / "camp/lines/lineA";
    write_file((work / "notes.txt").string(), "the user's notes\n");
    fs::create_directories(work / "mine");
    write_file((work / "mine/lineA.pts").string(), "kept\n");
    // The rerun writes its point file under another name, in a folder of its own.
    const std::string ctl = root.file("in/lineA.ctl");
    write_file(ctl, with_line(read_file(ctl), 4, "sub/lineA2.pts"));
    ShellResult r = run("--out camp --jobs 1 in/lineA.ctl");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(work / "lineA.pts"));  // the product of the run before
    EXPECT_TRUE(fs::exists(work / "sub/lineA2.pts"));
    EXPECT_EQ(read_file((work / "notes.txt").string()), "the user's notes\n");
    EXPECT_EQ(read_file((work / "mine/lineA.pts").string()), "kept\n");
    // Back to the first name: the folder the campaign made for the second goes again.
    write_file(ctl, with_line(read_file(ctl), 4, "lineA.pts"));
    EXPECT_EQ(run("--out camp --jobs 1 in/lineA.ctl").status, 0);
    EXPECT_FALSE(fs::exists(work / "sub"));
    EXPECT_TRUE(fs::exists(work / "lineA.pts"));
    EXPECT_EQ(read_file((work / "notes.txt").string()), "the user's notes\n");
    // A product named like the user's file fails the line and leaves the file as it is.
    write_file(ctl, with_line(read_file(ctl), 5, "notes.txt"));
    ShellResult clash = run("--out camp --jobs 1 in/lineA.ctl");
    EXPECT_EQ(clash.status, 1);
    EXPECT_NE(read_summary(clash.out)["lineA"].message.find("notes.txt, which the line's run would write, was not written"),
              std::string::npos)
        << clash.out;
    EXPECT_EQ(read_file((work / "notes.txt").string()), "the user's notes\n");
}

TEST_F(CampaignSafety, LinesNamingTheCampaignsOwnFilesAreRefused)
{
    struct Case {
        int control_line;
        std::string name;
    };
    const Case cases[] = {{4, "campaign.result"}, {4, "campaign.listing"}, {4, "./campaign.control"},
                          {5, "campaign.errors"}, {5, ".veska-campaign"},  {2, "campaign.listing"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " on line " + std::to_string(c.control_line));
        TempDir d;
        fs::copy(root.path() / "in", d.path() / "in");
        const std::string ctl = d.file("in/lineB.ctl");
        if (c.control_line == 2) fs::rename(d.file("in/lineB.traj"), d.file("in/" + c.name));
        write_file(ctl, with_line(read_file(ctl), c.control_line, c.name));
        const auto inputs = tree(d.path() / "in");
        ShellResult r = run_shell(campaign("--out camp --jobs 2 in/lineA.ctl in/lineB.ctl"), d.path().string());
        EXPECT_EQ(r.status, 1) << r.err;
        auto rows = read_summary(r.out);
        EXPECT_EQ(rows["lineA"].state, "complete") << r.out;
        EXPECT_EQ(rows["lineB"].state, "failed") << r.out;
        EXPECT_NE(rows["lineB"].message.find("is one of the campaign's own file names"), std::string::npos) << r.out;
        EXPECT_TRUE(tree(d.path() / "in") == inputs);
        EXPECT_FALSE(fs::exists(d.file("camp/lines/lineB/test.out"))) << "veska ran";
    }
}

/// A small tmpfs for the life of the object; unmounted when it dies.
class SmallDisk {
public:
    SmallDisk(const std::string& dir, const char* size) : dir_(dir)
    {
        fs::create_directories(dir);
        mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, size) == 0;
    }
    ~SmallDisk()
    {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string dir_;
    bool mounted_ = false;
};

TEST_F(CampaignSafety, FullDiskGivesOneLineAndNoTruncatedSummary)
{
    SmallDisk disk(root.file("disk"), "size=200k");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    // A first campaign of short lines fits; the second's lines fill the disk.
    for (const char* name : {"shortA", "shortB"}) ASSERT_NO_FATAL_FAILURE(simulate("short", name, 7, " --duration 1 --meas 10"));
    ShellResult first = run("--out disk/camp short/shortA.ctl short/shortB.ctl");
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string summary = read_file(root.file("disk/camp/summary.txt"));
    ASSERT_EQ(summary, first.out);
    unblock_line_f();
    const auto inputs = tree(root.path() / "in");

    ShellResult r = run("--out disk/camp " + lines);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("veska-campaign: ", 0), 0u) << r.err;
    EXPECT_FALSE(fs::exists(root.file("disk/camp/summary.txt")));
    EXPECT_EQ(read_file(root.file("disk/camp/previous/summary.txt")), summary);
    EXPECT_TRUE(tree(root.path() / "in") == inputs);
}

TEST_F(CampaignSafety, RegressionWithoutPointsShowsNoBiasOrRoll)
{
    // 10 m above the geoid, no point lies within the regression's 3 m of it.
    ASSERT_NO_FATAL_FAILURE(simulate("in", "lineH", 4, " --surface-height 10"));
    ShellResult r = run("--out camp --jobs 2 in/lineA.ctl in/lineH.ctl");
    EXPECT_EQ(r.status, 0) << r.err;
    auto rows = read_summary(r.out);
    EXPECT_EQ(rows["lineH"].state, "complete") << r.out;
    EXPECT_EQ(rows["lineH"].bias, "-") << r.out;
    EXPECT_EQ(rows["lineH"].roll, "-") << r.out;
    EXPECT_NE(rows["lineH"].message.find("used no point"), std::string::npos) << r.out;
    EXPECT_NE(rows["lineA"].bias, "-") << r.out;
    EXPECT_NE(rows["lineA"].roll, "-") << r.out;
}

TEST(CampaignSummary, ThousandLinesInAFewSeconds)
{
    TempDir d;
    const fs::path camp = d.path() / "camp";
    fs::create_directories(camp);
    write_file((camp / ".veska-campaign").string(), "veska-campaign folder\ncampaign=c1\n");
    write_file((camp / "run").string(), "r2\n");
    std::string table;
    for (int k = 1; k <= 1000; ++k) {
        const std::string name = "line" + std::to_string(k);
        table += name + "\t/data/" + name + ".ctl\n";
        fs::create_directories(camp / "lines" / name);
        // Every 10th line failed, every 7th comes from the run before.
        const bool failed = k % 10 == 0;
        write_file((camp / "lines" / name / "campaign.result").string(),
                   std::string("run=") + (k % 7 == 0 ? "r1" : "r2") + "\nstatus=" + (failed ? "1" : "0") +
                       "\npoints=" + (failed ? "-" : "9576") + "\nscans=241\nseconds=0.31\nbias=0.35\nroll=-0.00\n" +
                       "message=" + (failed ? "*** end of file met in header" : "") + "\n");
    }
    write_file((camp / "lines.txt").string(), table);
    const auto start = std::chrono::steady_clock::now();
    ShellResult r = run_shell(quoted(campaign_tool) + " --out camp --summary", d.path().string());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    RecordProperty("summary_seconds", std::to_string(seconds));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_LT(seconds, 5.0);
    // 142 lines of the run before; of the other 858, 86 failed (multiples of 10, not of 70).
    EXPECT_NE(r.out.find("# 1000 lines: 772 complete, 86 failed, 142 not run; 7392672 points"), std::string::npos)
        << r.out.substr(r.out.size() - 200);
    auto rows = read_summary(r.out);
    EXPECT_EQ(rows["line10"].message, "*** end of file met in header");
    EXPECT_EQ(rows["line14"].state, "not-run");
    EXPECT_EQ(rows["line999"].points, "9576");
}

}  // namespace
}  // namespace veska::test
