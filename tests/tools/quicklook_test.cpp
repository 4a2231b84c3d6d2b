// veska-quicklook: the PNG picture of a processed flight, drawn by gnuplot.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "las_shell.hpp"
#include "support/run_veska.hpp"
#include "support/test_files.hpp"

namespace veska::test {
namespace {

// Runs the picture tool as a shell command, each case in its own temporary directory, and judges
// it by exit status, error text and the file it leaves. The drawing test needs a flight simulated
// and then processed first, since each step reads what the one before wrote; the refusal test
// writes its input directly.
const std::string quicklook_tool = VESKA_TOOLS_DIR "/quicklook/veska-quicklook";
const std::string simflight_tool = VESKA_TOOLS_DIR "/simflight/veska-simflight";

// Big-endian, as PNG stores its integers: bytes 00 00 06 40 give 6 * 256 + 64 = 1600. The caller
// makes sure that four bytes exist at the offset.
std::uint32_t be32(const std::string& s, std::size_t at)
{
    // Going through unsigned char keeps a byte of 0x80 or more from sign-extending into the higher
    // bits.
    auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + k])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

TEST(Quicklook, DrawsTheSampleFlightAtTheRequestedSize)
{
    if (!have_program("gnuplot")) GTEST_SKIP() << "gnuplot is not installed (Debian package gnuplot-nox)";
    struct Case {
        const char* name;
        std::string sim_options, point_file, quicklook_options;
        std::uint32_t width, height;
    };
    const Case cases[] = {
        {"text points, default size", "", "sample.pts", "", 1600, 700},
        {"binary points, chosen size", "--output binary", "sample.bpts", "--format binary --size 900x500", 900, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string d = dir.path().string();
        ShellResult sim = run_shell(quoted(simflight_tool) + " --out . --preset sample " + c.sim_options, d);
        ASSERT_EQ(sim.status, 0) << sim.err;
        RunResult run = run_veska(d, read_file(dir.file("sample.ctl")));
        ASSERT_EQ(run.status, 0) << run.errors;
        ASSERT_TRUE(std::filesystem::exists(dir.file(c.point_file)));

        ShellResult r = run_shell(quoted(quicklook_tool) + " " + c.quicklook_options + " " + c.point_file + " look.png", d);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string png = read_file(dir.file("look.png"));
        // The signature (8 bytes), chunk length (4), chunk type (4), width (4) and height (4) fill
        // 24 bytes, so this must hold before the reads below.
        ASSERT_GT(png.size(), 24u);
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(png.substr(12, 4), "IHDR");
        EXPECT_EQ(be32(png, 16), c.width);
        EXPECT_EQ(be32(png, 20), c.height);
        // Thousands of coloured points and two labelled frames; an empty canvas of that
        // size compresses to a few kilobytes.
        EXPECT_GT(png.size(), 30000u);
    }
}

TEST(Quicklook, RefusesInputItCannotDraw)
{
    struct Case {
        const char* name;
        std::string options, content;
        // 1 where the file's content is refused, 2 where an option is.
        int status;
        std::string message;
    };
    // Twenty bytes are one whole record and two left over. The "x" is no valid point either, yet
    // the message must be about the option.
    const Case cases[] = {
        {"empty point file", "", "", 1, "holds no points"},
        {"binary file cut inside a record", "--format binary", std::string(20, '\0'), 1,
         "is not a multiple of the 18-byte record"},
        {"malformed size", "--size 1600", "x", 2, "the size must be WIDTHxHEIGHT"},
        {"unknown format", "--format csv", "x", 2, "unknown format 'csv'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("line.pts"), c.content);
        ShellResult r = run_shell(quoted(quicklook_tool) + " " + c.options + " line.pts look.png", dir.path().string());
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // A refused run must not leave a picture behind, not even an empty one.
        EXPECT_FALSE(std::filesystem::exists(dir.file("look.png")));
    }
}

}  // namespace
}  // namespace veska::test
