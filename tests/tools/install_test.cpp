// `make install` into a temporary prefix: every installed program answers --help,
// --version and a usage error alike and has its man page, and the installed tools
// process the sample flight from the prefix alone, with nothing of the build tree on the
// path.
#include <gtest/gtest.h>

#include <filesystem>

#include "command_line.hpp"
#include "las_shell.hpp"
#include "support/run_veska.hpp"
#include "support/test_files.hpp"

namespace veska::test {
namespace {

namespace fs = std::filesystem;

const std::string build_dir = fs::path(VESKA_TOOLS_DIR).parent_path().string();

/// This build installed into `prefix`, as `make install PREFIX=...` does once the build
/// is done; false when the installation failed.
bool install_into(const fs::path& prefix)
{
    ShellResult inst = run_shell("cmake --install " + quoted(build_dir) + " --prefix " + quoted(prefix.string()));
    EXPECT_EQ(inst.status, 0) << inst.out << inst.err;
    return inst.status == 0;
}

/// The shell words that put only the prefix and the system on the path.
std::string prefix_path(const fs::path& prefix)
{
    return "export PATH=" + quoted((prefix / "bin").string()) + ":/usr/local/bin:/usr/bin:/bin; ";
}

TEST(Install, EveryProgramAnswersHelpVersionAndUsageErrorsAlikeAndHasItsManPage)
{
    struct Program {
        const char* name;
        const char* usage;    ///< how --help begins
        const char* summary;  ///< the NAME line of its man page
    };
    const Program programs[] = {
        {"veska", "usage: veska [CONTROL]\n", "veska - surface points from the records of an airborne laser"},
        {"veska-simflight", "Usage: veska-simflight [", "veska-simflight - simulates an airborne laser scanning"},
        {"veska-las", "Usage: veska-las [", "veska-las - converts a VESKA point file, or a flight line straight from its control input, into LAS 1.4"},
        {"veska-grid", "Usage: veska-grid [", "veska-grid - bins VESKA point files into an elevation grid"},
        {"veska-geoid", "Usage: veska-geoid (", "veska-geoid - cuts a geoid grid for VESKA out of a geoid model"},
        {"veska-traj", "Usage: veska-traj [", "veska-traj - converts INS trajectories into VESKA's trajectory text"},
        {"veska-boresight", "Usage: veska-boresight [", "veska-boresight - estimates the scanner's misalignments"},
        {"veska-quicklook", "Usage: veska-quicklook [", "veska-quicklook - draws a PNG quicklook picture"},
        {"veska-campaign", "Usage: veska-campaign [", "veska-campaign - processes many VESKA flight lines"},
        {"veska-report", "Usage: veska-report [", "veska-report - writes the report page of a VESKA campaign"},
        {"veska-write", "Usage: veska-write [", "veska-write - runs a command with its standard output"},
    };
    TempDir prefix_parent;
    const fs::path prefix = prefix_parent.path() / "opt veska";
    ASSERT_TRUE(install_into(prefix));
    const std::string env = prefix_path(prefix);
    // The tools' pages are made by help2man from --help and --version; veska's is written by hand.
    const bool made_pages = have_program("help2man");
    const bool read_pages = have_program("man");
    for (const Program& p : programs) {
        SCOPED_TRACE(p.name);
        const std::string name = p.name;
        ASSERT_TRUE(fs::exists(prefix / "bin" / name));

        const ShellResult help = run_shell(env + name + " --help");
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind(p.usage, 0), 0u) << help.out;
        EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
        EXPECT_EQ(help.err, "");

        const ShellResult version = run_shell(env + name + " --version");
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, name + " " + tools::veska_version() + "\n");
        EXPECT_EQ(version.err, "");

        // One line naming the option, with the hint; nothing run, nothing on standard output.
        const ShellResult unknown = run_shell(env + name + " --no-such-option x y");
        EXPECT_EQ(unknown.status, 2);
        EXPECT_EQ(unknown.err, name + ": unknown option '--no-such-option' (try '" + name + " --help')\n");
        EXPECT_EQ(unknown.out, "");

        const fs::path page = prefix / "share/man/man1" / (name + ".1");
        if (name != "veska" && !made_pages) continue;
        ASSERT_TRUE(fs::exists(page));
        if (!read_pages) continue;
        // Found by man in the prefix's man folder as well as read as a file.
        const ShellResult found = run_shell("MANPATH=" + quoted((prefix / "share/man").string()) +
                                            " MANWIDTH=200 MANPAGER=cat man " + name);
        EXPECT_EQ(found.status, 0) << found.err;
        EXPECT_EQ(found.err, "");
        EXPECT_NE(found.out.find(p.summary), std::string::npos) << found.out;
        EXPECT_NE(found.out.find("SYNOPSIS"), std::string::npos) << found.out;
        const ShellResult read = run_shell("MANWIDTH=200 MANPAGER=cat man -l " + quoted(page.string()));
        EXPECT_EQ(read.status, 0) << read.err;
        EXPECT_EQ(read.out, found.out);
        if (name == "veska") {
            // veska's own page tells its exit statuses and names every tool.
            EXPECT_NE(read.out.find("EXIT STATUS"), std::string::npos);
            for (const Program& tool : programs) {
                if (tool.name == name) continue;
                EXPECT_NE(read.out.find(std::string(tool.name) + "(1)"), std::string::npos) << tool.name;
            }
        } else {
            // Made from this build's program: its usage and its version.
            EXPECT_NE(read.out.find(name + " " + tools::veska_version()), std::string::npos) << read.out;
            EXPECT_NE(read.out.find("--help"), std::string::npos) << read.out;
        }
    }
}

TEST(Install, InstalledToolsProcessTheSampleFlight)
{
    TempDir prefix_parent, work;
    // A prefix with a blank in its name: every installed tool must find the others there.
    const fs::path prefix = prefix_parent.path() / "opt veska";
    ASSERT_TRUE(install_into(prefix));
    EXPECT_TRUE(fs::exists(prefix / "share/doc/veska/README.md"));

    // Only the prefix and the system on the path.
    const std::string env = prefix_path(prefix);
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
