// veska-quicklook: the PNG picture of a processed flight, drawn by gnuplot and put in
// place by veska-write: never over an input, never a truncated picture, one line on failure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "las_shell.hpp"
#include "support/run_veska.hpp"
#include "support/test_files.hpp"

namespace veska::test {
namespace {

namespace fs = std::filesystem;

const std::string quicklook_tool = VESKA_TOOLS_DIR "/quicklook/veska-quicklook";
const std::string simflight_tool = VESKA_TOOLS_DIR "/simflight/veska-simflight";
const std::string png_signature("\x89PNG\r\n\x1a\n", 8);

// Big-endian, as PNG stores its integers: bytes 00 00 06 40 give 6 * 256 + 64 = 1600. The caller
// makes sure that four bytes exist at the offset.
std::uint32_t be32(const std::string& s, std::size_t at)
{
    // Going through unsigned char keeps a byte of 0x80 or more from sign-extending into the higher
    // bits.
    auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + k])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

/// The names in a folder, sorted: nothing may be left there but what a case expects.
std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

/// The text point file of the sample flight, simulated and processed once for all tests.
const std::string& sample_points()
{
    static const std::string points = [] {
        TempDir dir;
        const std::string d = dir.path().string();
        ShellResult sim = run_shell(quoted(simflight_tool) + " --out . --preset sample", d);
        EXPECT_EQ(sim.status, 0) << sim.err;
        RunResult run = run_veska(d, read_file(dir.file("sample.ctl")));
        EXPECT_EQ(run.status, 0) << run.errors;
        return read_file(dir.file("sample.pts"));
    }();
    return points;
}

/// Runs the quicklook tool with `args` (shell words) in `dir`.
ShellResult quicklook(const std::string& args, const TempDir& dir)
{
    return run_shell(quoted(quicklook_tool) + " " + args, dir.path().string());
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
        EXPECT_EQ(r.out, "look.png: 3802 points\n");
        EXPECT_EQ(r.err, "");
        const std::string png = read_file(dir.file("look.png"));
        ASSERT_GT(png.size(), 24u);
        EXPECT_EQ(png.substr(0, 8), png_signature);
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
    if (!have_program("gnuplot")) GTEST_SKIP() << "gnuplot is not installed (Debian package gnuplot-nox)";
    const std::string text = sample_points();
    // The sample's first 1000 records as 18-byte binary records would be, in bytes: text cut
    // at a multiple of 18 is what a text point file given with --format binary looks like.
    const std::string text_in_records = text.substr(0, 18 * 1000);
    std::string binary;
    for (int k = 0; k < 50; ++k) binary += std::string("\x40\x0b\x0f\x07\xb4\x3c\x40\x25\x7c\x55\x52\x04\x5e\x01\x00\x00\x38\x01", 18);
    struct Case {
        const char* name;
        std::string options, content;
        int status;
        std::string line;  ///< on standard error; a usage error's ends with the hint to --help
    };
    const Case cases[] = {
        {"empty point file", "", "", 1, "veska-quicklook: line.pts holds no points"},
        {"empty binary point file", "--format binary", "", 1, "veska-quicklook: line.pts holds no points"},
        {"binary file cut inside a record", "--format binary", std::string(20, '\0'), 1,
         "veska-quicklook: line.pts: the size 20 is not a multiple of the 18-byte record"},
        {"text point file given as binary", "--format binary", text_in_records, 1,
         "veska-quicklook: line.pts holds text, not 18-byte binary point records (a text point file needs --format "
         "text)"},
        {"binary records out of the range of a position", "--format binary", std::string(36, '\x7f'), 1,
         "veska-quicklook: line.pts: the first record is not a binary point record (latitude and longitude out of "
         "range)"},
        {"binary point file given as text", "", binary, 1,
         "veska-quicklook: line.pts is not a text point file (binary point records need --format binary)"},
        {"a record cut short", "", text.substr(0, 47 * 3) + text.substr(47 * 3, 20) + "\n", 1,
         "veska-quicklook: line.pts line 4 is not a point record of 46 or 49 characters in fixed columns"},
        {"no number in any column", "", std::string(46, '*') + "\n" + std::string(46, '*') + "\n", 1,
         "veska-quicklook: line.pts: no point has a valid position"},
        {"malformed size", "--size 1600", "x", 2, "veska-quicklook: the size must be WIDTHxHEIGHT, found '1600'"},
        {"unknown format", "--format csv", "x", 2, "veska-quicklook: unknown format 'csv'"},
        {"unknown option", "--colour red", "x", 2, "veska-quicklook: unknown option '--colour'"},
        {"point count not a number", "--max-points=many", "x", 2,
         "veska-quicklook: --max-points must be a positive integer, found 'many'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("line.pts"), c.content);
        ShellResult r = quicklook(c.options + " line.pts look.png", dir);
        EXPECT_EQ(r.status, c.status);
        // One line, and no usage after it.
        EXPECT_EQ(r.err, c.line + (c.status == 2 ? " (try 'veska-quicklook --help')" : "") + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_file(dir.file("line.pts")), c.content);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"line.pts"});
    }
    // A folder is no point file.
    TempDir dir;
    fs::create_directory(dir.path() / "line.pts");
    ShellResult r = quicklook("line.pts look.png", dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "veska-quicklook: line.pts is a folder, not a point file\n");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"line.pts"});
}

// Every refused or failed run leaves the point file and an earlier picture byte for byte,
// and nothing new in the folder: one line on standard error, exit status 1.
TEST(Quicklook, RefusedOrFailedRunsLeaveThePointsAndTheEarlierPicture)
{
    if (!have_program("gnuplot")) GTEST_SKIP() << "gnuplot is not installed (Debian package gnuplot-nox)";
    const std::string earlier = png_signature + "the earlier picture";
    struct Case {
        const char* name;
        std::string command;  ///< the tool's arguments, or a shell command with TOOL for the tool
        std::string errors;
    };
    const Case cases[] = {
        {"the output is the point file", "points.pts points.pts",
         "veska-quicklook: the output points.pts would overwrite the input file points.pts\n"},
        {"the output is a symbolic link to the point file", "points.pts soft.pts",
         "veska-quicklook: the output soft.pts would overwrite the input file points.pts\n"},
        {"the output is a hard link to the point file", "points.pts hard.pts",
         "veska-quicklook: the output hard.pts would overwrite the input file points.pts\n"},
        {"standard output appended to the point file", "points.pts new.png >>points.pts",
         "veska-quicklook: standard output would overwrite the input file points.pts\n"},
        {"the picture goes to standard output, redirected to a file", "points.pts /dev/stdout >>earlier.png",
         "veska-quicklook: the output /dev/stdout is the file standard output goes to\n"},
        {"past the file size limit", "ulimit -f 20; exec TOOL points.pts earlier.png",
         "veska-quicklook: cannot write earlier.png: File too large\n"},
        {"gnuplot refuses the size", "--size 0x0 points.pts earlier.png",
         "veska-quicklook: gnuplot could not draw earlier.png: size: out of range\n"},
        {"the output is a folder", "points.pts folder", "veska-quicklook: folder is a folder, not a file\n"},
        {"the output's folder is missing", "points.pts missing/new.png",
         "veska-quicklook: cannot create missing/new.png: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("points.pts"), sample_points());
        write_file(dir.file("earlier.png"), earlier);
        fs::create_symlink("points.pts", dir.path() / "soft.pts");
        fs::create_hard_link(dir.path() / "points.pts", dir.path() / "hard.pts");
        fs::create_directory(dir.path() / "folder");
        const std::vector<std::string> before = names_in(dir.path());

        std::string command = c.command;
        if (const auto at = command.find("TOOL"); at != std::string::npos)
            command.replace(at, 4, quoted(quicklook_tool));
        else
            command = quoted(quicklook_tool) + " " + command;
        ShellResult r = run_shell(command, dir.path().string());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.errors);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_file(dir.file("points.pts")), sample_points());
        EXPECT_EQ(read_file(dir.file("earlier.png")), earlier);
        EXPECT_TRUE(fs::is_symlink(dir.path() / "soft.pts"));
        EXPECT_TRUE(fs::is_empty(dir.path() / "folder"));
        EXPECT_EQ(names_in(dir.path()), before);
    }
}

/// A tmpfs of a few kilobytes mounted on a folder for the life of the object; mounted()
/// false when mounting is refused (not root, or no right to mount here).
class SmallDisk {
public:
    explicit SmallDisk(const std::string& path) : path_(path)
    {
        fs::create_directory(path_);
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") == 0;
    }
    ~SmallDisk()
    {
        if (mounted_) ::umount(path_.c_str());
    }
    SmallDisk(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string path_;
    bool mounted_ = false;
};

TEST(Quicklook, AFullDiskLeavesTheEarlierPicture)
{
    if (!have_program("gnuplot")) GTEST_SKIP() << "gnuplot is not installed (Debian package gnuplot-nox)";
    TempDir dir;
    write_file(dir.file("points.pts"), sample_points());
    SmallDisk disk(dir.file("disk"));
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    // Room for the earlier picture, not for the new one of about 75 kB.
    const std::string earlier = png_signature + "the earlier picture";
    write_file(dir.file("disk/look.png"), earlier);
    ShellResult r = quicklook("points.pts disk/look.png", dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "veska-quicklook: cannot write disk/look.png: No space left on device\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(dir.file("disk/look.png")), earlier);
    EXPECT_EQ(names_in(dir.path() / "disk"), std::vector<std::string>{"look.png"});
    EXPECT_EQ(read_file(dir.file("points.pts")), sample_points());
}

// An output that is not a regular file receives the picture in place and stays what it is.
TEST(Quicklook, DevicesFifosAndPipesReceiveThePictureInPlace)
{
    if (!have_program("gnuplot")) GTEST_SKIP() << "gnuplot is not installed (Debian package gnuplot-nox)";
    TempDir dir;
    write_file(dir.file("points.pts"), sample_points());
    ShellResult drawn = quicklook("points.pts look.png", dir);
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    const std::string picture = read_file(dir.file("look.png"));
    ASSERT_EQ(picture.substr(0, 8), png_signature);

    // A FIFO, read while the tool writes it.
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = read_file(dir.file("pipe")); });
    ShellResult fifo = quicklook("points.pts pipe", dir);
    // Should the tool have failed before opening the FIFO, the reader is let go.
    if (const int fd = ::open(dir.file("pipe").c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
    reader.join();
    EXPECT_EQ(fifo.status, 0) << fifo.err;
    EXPECT_EQ(fifo.out, "pipe: 3802 points\n");
    EXPECT_EQ(received, picture);
    struct stat st;
    ASSERT_EQ(::lstat(dir.file("pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // Standard output into a pipe: the picture alone goes down it, the line saying what was
    // drawn to standard error.
    ShellResult piped = quicklook("points.pts /dev/stdout | cat >piped.png", dir);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err, "/dev/stdout: 3802 points\n");
    EXPECT_EQ(read_file(dir.file("piped.png")), picture);

    // A null device made here, never /dev/null itself.
    if (::mknod(dir.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        ShellResult null = quicklook("points.pts null", dir);
        EXPECT_EQ(null.status, 0) << null.err;
        EXPECT_EQ(null.out, "null: 3802 points\n");
        ASSERT_EQ(::lstat(dir.file("null").c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        EXPECT_EQ(st.st_rdev, makedev(1, 3));
    }
    EXPECT_EQ(read_file(dir.file("points.pts")), sample_points());
    std::vector<std::string> expected{"look.png", "piped.png", "pipe", "points.pts"};
    if (fs::exists(dir.path() / "null")) expected.push_back("null");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir.path()), expected);
}

/// A synthetic line flown north for `records` points, a scan of 1000 points every 50 ms
/// across a swath of about 1 km, heights rising along it: 18-byte binary records or text
/// lines of 46 characters.
std::string long_line(std::size_t records, bool binary)
{
    std::string out;
    out.reserve(records * (binary ? 18 : 47));
    char line[64];
    for (std::size_t k = 0; k < records; ++k) {
        const double scan = static_cast<double>(k / 1000), across = static_cast<double>(k % 1000) / 999.0 - 0.5;
        const double thr = 10.5 + scan * 0.05 / 3600, lat = 60 + scan * 0.05 * 60 / 111120, lon = 10 + across * 0.018;
        const double h = 100 + scan * 0.01 + 5 * across;
        if (binary) {
            const std::int32_t words[4] = {static_cast<std::int32_t>(std::lround(thr * 1e7)), static_cast<std::int32_t>(std::lround(lat * 1e7)),
                                           static_cast<std::int32_t>(std::lround(lon * 1e7)), static_cast<std::int32_t>(std::lround(h * 1e3))};
            out.append(reinterpret_cast<const char*>(words), sizeof words);  // little-endian machine
            out += '\x40';
            out += static_cast<char>(k % 256);
        } else {
            std::snprintf(line, sizeof line, "%9.6f%10.6f%11.6f%8.2f%4d%4d\n", thr, lat, lon, h, 64, static_cast<int>(k % 1000));
            out += line;
        }
    }
    return out;
}

// A long line is thinned to about --max-points before gnuplot sees it, its records read by
// their place, and a stretch from its middle drawn in full beside the map; gnuplot says
// nothing on the terminal, also where it warns (a line of one point has no extent).
TEST(Quicklook, LongLinesAreThinnedAndAStretchIsShownInFull)
{
    if (!have_program("gnuplot")) GTEST_SKIP() << "gnuplot is not installed (Debian package gnuplot-nox)";
    struct Case {
        const char* name;
        std::string content, options, out;
    };
    std::string one_point = long_line(1, false);
    std::string cut_at_a_drawn_record = long_line(30000, false);
    cut_at_a_drawn_record.replace(47 * 20, 5, "xxxxx");
    const Case cases[] = {
        {"binary, 3 million points", long_line(3000000, true), "--format binary", "look.png: 3000000 points, 1 in 15 drawn\n"},
        {"text, 3 million points", long_line(3000000, false), "", "look.png: 3000000 points, 1 in 15 drawn\n"},
        {"text, 2 in 3 points drawn", long_line(3000, false), "--max-points 2000", "look.png: 3000 points, 1 in 2 drawn\n"},
        {"a single point", one_point, "", "look.png: 1 points\n"},
        {"a broken record among those drawn", cut_at_a_drawn_record, "--max-points 3000", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("line.pts"), c.content);
        const auto start = std::chrono::steady_clock::now();
        ShellResult r = quicklook(c.options + " line.pts look.png", dir);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (c.out.empty()) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "veska-quicklook: line.pts line 21 is not a point record of 46 or 49 characters in fixed columns\n");
            EXPECT_FALSE(fs::exists(dir.file("look.png")));
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        const std::string png = read_file(dir.file("look.png"));
        ASSERT_GT(png.size(), 24u);
        EXPECT_EQ(png.substr(0, 8), png_signature);
        EXPECT_EQ(be32(png, 16), 1600u);
        // The points drawn, not the size of the file, set the time it takes.
        EXPECT_LT(seconds, 30) << "drawn in " << seconds << " s";
    }
}

// File names reach gnuplot as data file names and as the title, whatever they hold: quotes,
// spaces, a backslash, non-ASCII letters, a line end, and the names gnuplot reads specially
// ('-' standard input, '+' a sampled range, '<' a command to run).
TEST(Quicklook, PointFilesOfAnyNameAreDrawn)
{
    if (!have_program("gnuplot")) GTEST_SKIP() << "gnuplot is not installed (Debian package gnuplot-nox)";
    const std::string names[] = {
        "it's a \"line\".pts", "back\\slash @form $HOME.pts", "Høyde på linje ø.pts", "two\nlines.pts", "-", "+",
        "<touch ran",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        TempDir dir;
        write_file(dir.file(name), sample_points());
        ShellResult r = quicklook(quoted(name) + " look.png", dir);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "look.png: 3802 points\n");
        EXPECT_EQ(r.err, "");
        const std::string png = read_file(dir.file("look.png"));
        EXPECT_EQ(png.substr(0, 8), png_signature);
        EXPECT_GT(png.size(), 30000u);
        std::vector<std::string> expected{name, "look.png"};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names_in(dir.path()), expected);
    }
}

}  // namespace
}  // namespace veska::test
