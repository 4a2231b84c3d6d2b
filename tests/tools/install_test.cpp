// `make install` into a temporary prefix: the installed program reports its version,
// its man page renders, and the installed tools process the sample flight from the
// prefix alone, with nothing of the build tree on the path.
#include <gtest/gtest.h>

#include <filesystem>

#include "las_shell.hpp"
#include "support/run_veska.hpp"
#include "support/test_files.hpp"

namespace veska::test {
namespace {

namespace fs = std::filesystem;

const std::string build_dir = fs::path(VESKA_TOOLS_DIR).parent_path().string();

TEST(Install, InstalledToolsProcessTheSampleFlight)
{
    TempDir prefix_parent, work;
    // A prefix with a blank in its name: every installed tool must find the others there.
    const fs::path prefix = prefix_parent.path() / "opt veska";
    // What `make install PREFIX=...` runs once the build is done.
    ShellResult inst = run_shell("cmake --install " + quoted(build_dir) + " --prefix " + quoted(prefix.string()));
    ASSERT_EQ(inst.status, 0) << inst.out << inst.err;
    const std::string bin = (prefix / "bin").string();
    for (const char* tool : {"veska", "veska-simflight", "veska-las", "veska-quicklook", "veska-campaign", "veska-boresight",
                             "veska-grid", "veska-write"})
        EXPECT_TRUE(fs::exists(bin + "/" + tool)) << tool;
    EXPECT_TRUE(fs::exists(prefix / "share/doc/veska/README.md"));

    // Only the prefix and the system on the path.
    const std::string env = "export PATH=" + quoted(bin) + ":/usr/local/bin:/usr/bin:/bin; ";
    ShellResult version = run_shell(env + "veska --version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("veska 1.0.0", 0), 0u) << version.out;

    if (have_program("man")) {
        ShellResult man = run_shell("MANWIDTH=80 MANPAGER=cat man -l " + quoted((prefix / "share/man/man1/veska.1").string()));
        EXPECT_EQ(man.status, 0) << man.err;
        EXPECT_NE(man.out.find("veska - surface points from the records of an airborne laser"), std::string::npos)
            << man.out;
        EXPECT_EQ(man.err, "");
        EXPECT_NE(man.out.find("EXIT STATUS"), std::string::npos);
    }

    // The sample flight, as the README's quick start does it, by the installed tools.
    ShellResult sample = run_shell(env + "veska-simflight --out . --preset sample >/dev/null && veska sample.ctl",
                                   work.path().string());
    ASSERT_EQ(sample.status, 0) << sample.err;
    EXPECT_EQ(sample.err, "");
    EXPECT_NE(sample.out.find(" Total number of points output:  3802\n"), std::string::npos) << sample.out;
    // The same as the build tree's program gives.
    const std::string points = read_file(work.file("sample.pts"));
    fs::remove(work.file("sample.pts"));
    RunResult built = run_veska(work.path().string(), read_file(work.file("sample.ctl")));
    EXPECT_EQ(built.listing, sample.out);
    EXPECT_EQ(read_file(work.file("sample.pts")), points);

    ShellResult las = run_shell(env + "veska-las sample.pts sample.las", work.path().string());
    EXPECT_EQ(las.status, 0) << las.err;
    EXPECT_GT(fs::file_size(work.file("sample.las")), 3802u * 28);
    if (have_program("parallel")) {
        ShellResult campaign = run_shell(env + "veska-campaign --out campaign sample.ctl", work.path().string());
        EXPECT_EQ(campaign.status, 0) << campaign.out << campaign.err;
        EXPECT_NE(campaign.out.find("complete"), std::string::npos) << campaign.out;
    }
    if (have_program("gnuplot")) {
        ShellResult look = run_shell(env + "veska-quicklook sample.pts sample.png", work.path().string());
        EXPECT_EQ(look.status, 0) << look.err;
        EXPECT_TRUE(fs::exists(work.file("sample.png")));
    }
}

}  // namespace
}  // namespace veska::test
