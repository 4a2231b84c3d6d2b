// The README's Slurm job array, run as printed there on a single-node cluster that
// tests/cluster/slurm-node brings up on this machine: simulated lines, one of them broken
// on purpose, processed by the tools as `make install` puts them; the summary and every
// product are compared with a campaign of the same lines run on this machine alone.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_files.hpp"
#include "tools/campaign_summary.hpp"
#include "tools/las_shell.hpp"

namespace veska::test {
namespace {

namespace fs = std::filesystem;

const std::string slurm_node = VESKA_SOURCE_DIR "/tests/cluster/slurm-node";
/// The programs' search path of a fresh login, with the folders of the Slurm and munge daemons.
const std::string system_path = "/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin";
const char* const readme_section = "### A cluster: a Slurm job array";

bool slurm_installed()
{
    return run_shell("PATH=" + system_path + " command -v munged slurmctld slurmd sbatch sinfo").status == 0;
}

/// The fenced code blocks of the README section under `heading`, in order.
std::vector<std::string> section_blocks(const std::string& readme, const std::string& heading)
{
    std::vector<std::string> blocks;
    std::istringstream in(readme);
    std::string line;
    bool in_section = false, in_block = false;
    while (std::getline(in, line)) {
        if (line.rfind("```", 0) == 0) {
            if (in_section && !in_block) blocks.emplace_back();
            in_block = !in_block;
        } else if (in_block) {
            if (in_section) blocks.back() += line + "\n";
        } else if (line.rfind("#", 0) == 0) {
            if (in_section) break;
            in_section = line == heading;
        }
    }
    return blocks;
}

/// The one block of `blocks` that contains `text`; empty when there is not exactly one.
std::string block_with(const std::vector<std::string>& blocks, const std::string& text)
{
    std::string found;
    int n = 0;
    for (const std::string& b : blocks)
        if (b.find(text) != std::string::npos) found = b, ++n;
    return n == 1 ? found : std::string();
}

/// The records of Slurm's job completion log by job id: each a map of its Key=Value fields.
using JobRecord = std::map<std::string, std::string>;
std::map<std::string, JobRecord> job_records(const std::string& log)
{
    std::map<std::string, JobRecord> jobs;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        JobRecord record;
        std::istringstream fields(line);
        std::string field;
        while (fields >> field) {
            const std::size_t eq = field.find('=');
            if (eq != std::string::npos) record[field.substr(0, eq)] = field.substr(eq + 1);
        }
        if (record.count("JobId")) jobs[record["JobId"]] = record;
    }
    return jobs;
}

/// A single-node Slurm cluster for the life of the object, its state in folder `dir`;
/// every daemon is stopped again, by its process id, when the object dies.
class SlurmCluster {
public:
    explicit SlurmCluster(const std::string& dir) : dir_(dir)
    {
        ShellResult r = run_shell(test::quoted(slurm_node) + " up " + test::quoted(dir_));
        up_ = r.status == 0;
        error_ = r.err;
    }
    ~SlurmCluster() { run_shell(test::quoted(slurm_node) + " down " + test::quoted(dir_)); }
    SlurmCluster(const SlurmCluster&) = delete;

    bool up() const { return up_; }
    const std::string& error() const { return error_; }
    std::string conf() const { return dir_ + "/slurm.conf"; }
    std::string job_log() const { return read_file(dir_ + "/log/jobcomp.log"); }

    /// Waits until job `id` has ended, at most `seconds`; false on time-out.
    bool wait_for_job(const std::string& id, int seconds) const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!job_records(job_log()).count(id)) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    }

private:
    std::string dir_, error_;
    bool up_ = false;
};

/// The regular files below `dir`, as names relative to it (links to inputs are left out).
std::set<std::string> files_below(const fs::path& dir)
{
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file() && !entry.is_symlink()) files.insert(fs::relative(entry.path(), dir).string());
    return files;
}

/// Line `name`'s folder in two campaigns holds the same files, byte for byte, but for its
/// result (which names the run and its times) and the campaign's marker (which names the
/// campaign).
void expect_same_line_folder(const fs::path& a, const fs::path& b, const std::string& name, bool complete)
{
    std::set<std::string> files = files_below(b / name);
    EXPECT_EQ(files_below(a / name), files);
    if (complete) {
        EXPECT_TRUE(files.count(name + ".pts"));
        EXPECT_TRUE(files.count(name + ".cen"));
    }
    files.erase("campaign.result");
    files.erase(".veska-campaign");
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        EXPECT_TRUE(read_file((a / name / f).string()) == read_file((b / name / f).string()));
    }
}

/// Four short simulated lines in work/lines, listed in work/flightlines.txt; lineD's
/// scanner file is cut inside its header. `env` runs the installed tools.
void simulate_lines(const std::string& env, const std::string& work)
{
    std::string list;
    fs::create_directories(work + "/lines");
    for (int k = 0; k < 4; ++k) {
        const std::string name = std::string("line") + char('A' + k);
        ShellResult sim = run_shell(env + " veska-simflight --out lines --name " + name +
                                        " --duration 12 --meas 40 --icalib 1 --seed " + std::to_string(k + 1),
                                    work);
        ASSERT_EQ(sim.status, 0) << sim.err;
        list += "lines/" + name + ".ctl\n";
    }
    write_file(work + "/lines/lineD.bin", read_file(work + "/lines/lineD.bin").substr(0, 30));
    write_file(work + "/flightlines.txt", list);
}

TEST(SlurmJobArray, ReadmeCampaignMatchesARunOnOneMachine)
{
    if (!slurm_installed())
        GTEST_SKIP() << "skipped: Slurm is not installed (Debian packages slurmctld slurmd slurm-client munge)";

    const auto blocks = section_blocks(read_file(VESKA_SOURCE_DIR "/README.md"), readme_section);
    const std::string install = block_with(blocks, "make install");
    const std::string job_script = block_with(blocks, "#SBATCH");
    const std::string submission = block_with(blocks, "sbatch --parsable");
    ASSERT_FALSE(job_script.empty() || submission.empty())
        << "README.md: the section '" << readme_section << "' needs one block with the job script (#SBATCH) "
        << "and one with the commands that submit it (sbatch --parsable)";
    // `make install` builds, which is done for this test, then runs cmake --install: here
    // into the README's prefix, with HOME a temporary folder.
    ASSERT_EQ(install, "make install PREFIX=\"$HOME/veska\"\n");

    TempDir root;
    fs::permissions(root.path(), fs::perms(0755));  // munge's socket lies below it
    const std::string home = root.file("home"), work = root.file("work");
    ShellResult installed = run_shell(test::quoted(VESKA_CMAKE_COMMAND) + " --install " + test::quoted(VESKA_BUILD_DIR) +
                                      " --prefix " + test::quoted(home + "/veska"));
    ASSERT_EQ(installed.status, 0) << installed.err;
    const std::string env = "env HOME=" + test::quoted(home) + " PATH=" + test::quoted(home + "/veska/bin:" + system_path);

    ASSERT_NO_FATAL_FAILURE(simulate_lines(env, work));
    write_file(work + "/lines.sbatch", job_script);
    write_file(work + "/submit.sh", submission);

    SlurmCluster cluster(root.file("slurm"));
    ASSERT_TRUE(cluster.up()) << cluster.error();

    // The commands as a user types them: the tools come only from the PATH they set.
    const auto start = std::chrono::steady_clock::now();
    ShellResult submitted = run_shell("env HOME=" + test::quoted(home) + " PATH=" + test::quoted(system_path) +
                                          " SLURM_CONF=" + test::quoted(cluster.conf()) + " bash submit.sh",
                                      work);
    ASSERT_EQ(submitted.status, 0) << submitted.out << submitted.err;
    const std::string prefix = "Submitted batch job ";
    ASSERT_EQ(submitted.out.rfind(prefix, 0), 0u) << submitted.out;
    const std::string summary_job = submitted.out.substr(prefix.size(), submitted.out.find('\n') - prefix.size());
    ASSERT_TRUE(cluster.wait_for_job(summary_job, 120)) << "the summary job did not end\n" << cluster.job_log();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << "job array of 4 lines and summary job: " << seconds << " s from submission to the summary\n";
    RecordProperty("array_seconds", std::to_string(seconds));

    // Slurm's records: each task exits with its line's status, the summary job with the
    // campaign's (1, as a line failed) after writing the summary.
    const auto jobs = job_records(cluster.job_log());
    std::map<std::string, JobRecord> tasks;
    for (const auto& [id, job] : jobs)
        if (job.count("ArrayTaskId") && id != summary_job) tasks[job.at("ArrayTaskId")] = job;
    ASSERT_EQ(tasks.size(), 4u) << cluster.job_log();
    for (const auto& [task, job] : tasks) {
        SCOPED_TRACE("task " + task);
        EXPECT_EQ(job.at("JobState"), task == "4" ? "FAILED" : "COMPLETED");
        EXPECT_EQ(job.at("ExitCode"), task == "4" ? "1:0" : "0:0");
    }
    EXPECT_EQ(jobs.at(summary_job).at("ExitCode"), "1:0") << cluster.job_log();

    // The same lines on this machine, with the same installed tools, into another folder.
    ShellResult local = run_shell(env + " veska-campaign --out local --list flightlines.txt", work);
    EXPECT_EQ(local.status, 1) << local.err;

    const std::string summary = read_file(work + "/campaign/summary.txt");
    EXPECT_EQ(read_file(work + "/campaign/slurm-" + summary_job + ".out"), summary);
    EXPECT_NE(summary.find("# 4 lines: 3 complete, 1 failed, 0 not run"), std::string::npos) << summary;
    auto on_cluster = read_summary(summary), here = read_summary(local.out);
    ASSERT_EQ(on_cluster.size(), 4u) << summary;
    for (const auto& [name, row] : here) {
        SCOPED_TRACE(name);
        const SummaryRow& c = on_cluster[name];
        EXPECT_EQ(c.state, name == "lineD" ? "failed" : "complete");
        EXPECT_EQ(c.state, row.state);
        EXPECT_EQ(c.exit, row.exit);
        EXPECT_EQ(c.points, row.points);
        EXPECT_EQ(c.scans, row.scans);
        EXPECT_EQ(c.bias, row.bias);
        EXPECT_EQ(c.roll, row.roll);
        EXPECT_EQ(c.message, row.message);
        expect_same_line_folder(fs::path(work) / "campaign/lines", fs::path(work) / "local/lines", name,
                                name != "lineD");
    }

    // The task logs: one line each, the failed line's with VESKA's message.
    const std::string array = tasks.at("1").at("ArrayJobId");
    const std::string failed_log = read_file(work + "/campaign/slurm-" + array + "_4.out");
    EXPECT_FALSE(on_cluster["lineD"].message.empty());
    EXPECT_EQ(failed_log, "veska-campaign: line 4, lineD: failed, exit status 1: " + on_cluster["lineD"].message + "\n");
    EXPECT_EQ(read_file(work + "/campaign/slurm-" + array + "_1.out"),
              "veska-campaign: line 1, lineA: complete, " + on_cluster["lineA"].points + " points\n");
}

}  // namespace
}  // namespace veska::test
