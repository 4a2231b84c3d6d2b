// veska-report: the campaign's report page, read back as a browser shows it (headless
// Chromium with the network shut off), and the overlap numbers held against the test's
// own computation from the lines' point files.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "las_shell.hpp"
#include "support/test_files.hpp"

namespace veska::test {
namespace {

namespace fs = std::filesystem;

const std::string report_tool = VESKA_TOOLS_DIR "/report/veska-report";
const std::string campaign_tool = VESKA_TOOLS_DIR "/campaign/veska-campaign";
const std::string simflight_tool = VESKA_TOOLS_DIR "/simflight/veska-simflight";
const std::string boresight_tool = VESKA_TOOLS_DIR "/boresight/veska-boresight";

// ---- The test's own overlap computation ------------------------------------------------

struct Point {
    double north, east, h;
};

/// One line's points by cell (row, column of 5 m squares about the first point of the
/// campaign's first line).
using Cells = std::map<std::pair<long, long>, std::vector<Point>>;

struct Origin {
    bool set = false;
    double lat0 = 0, lon0 = 0, coslat0 = 1;
};

/// Reads a text point file: latitude in columns 10-19, longitude 20-30, height 31-38.
Cells cells_of(const std::string& path, Origin& o, double cell)
{
    Cells cells;
    std::istringstream in(read_file(path));
    for (std::string l; std::getline(in, l);) {
        const double lat = std::stod(l.substr(9, 10)), lon = std::stod(l.substr(19, 11)), h = std::stod(l.substr(30, 8));
        if (!o.set) o = {true, lat, lon, std::cos(lat * M_PI / 180)};
        const double north = (lat - o.lat0) * 111120, east = (lon - o.lon0) * 111120 * o.coslat0;
        const long row = std::lround(std::floor(north / cell)), col = std::lround(std::floor(east / cell));
        cells[{row, col}].push_back({north - (row + 0.5) * cell, east - (col + 0.5) * cell, h});
    }
    return cells;
}

/// The points' spread across their narrowest direction.
double narrowest(const std::vector<Point>& p)
{
    double mn = 0, me = 0;
    for (const Point& q : p) mn += q.north, me += q.east;
    mn /= static_cast<double>(p.size()), me /= static_cast<double>(p.size());
    double a = 0, b = 0, d = 0;
    for (const Point& q : p) a += (q.north - mn) * (q.north - mn), b += (q.north - mn) * (q.east - me), d += (q.east - me) * (q.east - me);
    a /= static_cast<double>(p.size()), b /= static_cast<double>(p.size()), d /= static_cast<double>(p.size());
    const double l = (a + d) / 2 - std::sqrt((a - d) * (a - d) / 4 + b * b);
    return l > 0 ? std::sqrt(l) : 0;
}

/// The step of line b's points above line a's in the plane fitted to both: the unknowns
/// (a, gn, ge, step) solved from the points' normal equations.
double fitted_step(const std::vector<Point>& pa, const std::vector<Point>& pb)
{
    std::array<std::array<double, 5>, 4> m{};
    auto add = [&m](const Point& q, double in_b) {
        const double x[4] = {1, q.north, q.east, in_b};
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) m[r][c] += x[r] * x[c];
            m[r][4] += x[r] * q.h;
        }
    };
    for (const Point& q : pa) add(q, 0);
    for (const Point& q : pb) add(q, 1);
    for (int c = 0; c < 4; ++c) {
        int p = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(m[r][c]) > std::fabs(m[p][c])) p = r;
        std::swap(m[c], m[p]);
        for (int r = 0; r < 4; ++r) {
            if (r == c) continue;
            const double f = m[r][c] / m[c][c];
            for (int k = 0; k < 5; ++k) m[r][k] -= f * m[c][k];
        }
    }
    return m[3][4] / m[3][3];
}

struct PairRow {
    std::string a, b;
    long cells = 0;
    double mean = 0, rms = 0, largest = 0;
    std::string flag;
};

/// Every overlapping pair of the lines' point files, as the page should show it.
std::vector<PairRow> expected_pairs(const std::vector<std::pair<std::string, std::string>>& lines, double limit)
{
    Origin o;
    std::vector<Cells> cells;
    for (const auto& [name, path] : lines) cells.push_back(cells_of(path, o, 5));
    std::vector<PairRow> rows;
    for (std::size_t a = 0; a < lines.size(); ++a)
        for (std::size_t b = a + 1; b < lines.size(); ++b) {
            PairRow r{lines[a].first, lines[b].first, 0, 0, 0, 0, ""};
            double sum = 0, sq = 0;
            for (const auto& [key, pa] : cells[a]) {
                const auto other = cells[b].find(key);
                if (other == cells[b].end()) continue;
                const std::vector<Point>& pb = other->second;
                if (pa.size() < 3 || pb.size() < 3 || narrowest(pa) < 5.0 / 8 || narrowest(pb) < 5.0 / 8) continue;
                const double d = fitted_step(pa, pb);
                ++r.cells, sum += d, sq += d * d;
                if (std::fabs(d) > std::fabs(r.largest)) r.largest = d;
            }
            if (r.cells == 0) continue;
            r.mean = sum / static_cast<double>(r.cells);
            r.rms = std::sqrt(sq / static_cast<double>(r.cells));
            r.flag = r.rms > limit ? "over" : "ok";
            rows.push_back(r);
        }
    return rows;
}

/// The pairs of --overlaps' table, or of the page's overlap table.
std::vector<PairRow> table_pairs(const std::string& text, const std::regex& row)
{
    std::vector<PairRow> rows;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), row); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        rows.push_back({m[1], m[2], std::stol(m[3]), std::stod(m[4]), std::stod(m[5]), std::stod(m[6]), m[7]});
    }
    return rows;
}

const std::regex text_row(R"((\S+) +(\S+) +(\d+) +(-?[0-9.]+) +(-?[0-9.]+) +(-?[0-9.]+) +(over|ok)\n)");
const std::regex page_row(R"re(<tr class="pair (?:over|ok)"><td>([^<]+)</td><td>([^<]+)</td><td>(\d+)</td><td>(-?[0-9.]+)</td>)re"
                          R"re(<td>(-?[0-9.]+)</td><td>(-?[0-9.]+)</td><td>(over|ok)</td></tr>)re");

/// The rows shown equal the test's own, to the 4 decimals shown.
void expect_same_pairs(const std::vector<PairRow>& shown, const std::vector<PairRow>& expected)
{
    ASSERT_EQ(shown.size(), expected.size());
    for (std::size_t k = 0; k < shown.size(); ++k) {
        SCOPED_TRACE(expected[k].a + " " + expected[k].b);
        EXPECT_EQ(shown[k].a, expected[k].a);
        EXPECT_EQ(shown[k].b, expected[k].b);
        EXPECT_EQ(shown[k].cells, expected[k].cells);
        EXPECT_NEAR(shown[k].mean, expected[k].mean, 0.00006);
        EXPECT_NEAR(shown[k].rms, expected[k].rms, 0.00006);
        EXPECT_NEAR(shown[k].largest, expected[k].largest, 0.00006);
        EXPECT_EQ(shown[k].flag, expected[k].flag);
    }
}

// ---- The campaign ----------------------------------------------------------------------

/// A calibration pattern of four lines processed with wrong misalignments, a fifth line
/// whose scanner file is cut (it fails), gridded and reported by the campaign; and the
/// same four lines again after veska-boresight corrected their control inputs.
class ReportOfPattern : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        root = new TempDir;
        ShellResult sim = shell(quoted(simflight_tool) + " --out sim --preset pattern --control-misalign 0.05,0.2,0.2");
        ASSERT_EQ(sim.status, 0) << sim.err;
        ShellResult broken = shell("cp sim/pattern1.ctl sim/broken.ctl && sed -i 's/^pattern1\\.\\(pts\\|cen\\)/broken.\\1/' sim/broken.ctl"
                                   " && head -c 30 sim/pattern1.bin > sim/broken.bin && sed -i '1s/.*/broken.bin/' sim/broken.ctl");
        ASSERT_EQ(broken.status, 0) << broken.err;
        campaign = new ShellResult(shell(quoted(campaign_tool) + " --out camp --grid 5 --report " +
                                         "sim/pattern1.ctl sim/pattern2.ctl sim/broken.ctl sim/pattern3.ctl sim/pattern4.ctl"));
        ShellResult fixed = shell(quoted(boresight_tool) + " --write fixed sim/pattern1.ctl sim/pattern2.ctl sim/pattern3.ctl sim/pattern4.ctl");
        ASSERT_EQ(fixed.status, 0) << fixed.err;
        ShellResult again = shell(quoted(campaign_tool) + " --out calibrated fixed/pattern1.ctl fixed/pattern2.ctl fixed/pattern3.ctl fixed/pattern4.ctl");
        ASSERT_EQ(again.status, 0) << again.err;
    }
    static void TearDownTestSuite()
    {
        delete campaign;
        delete root;
    }

    static ShellResult shell(const std::string& command) { return run_shell(command, root->path().string()); }

    static std::vector<std::pair<std::string, std::string>> point_files(const std::string& camp)
    {
        std::vector<std::pair<std::string, std::string>> files;
        for (const char* name : {"pattern1", "pattern2", "pattern3", "pattern4"})
            files.emplace_back(name, root->file(camp + "/lines/" + name + "/" + name + ".pts"));
        return files;
    }

    static TempDir* root;
    static ShellResult* campaign;
};

TempDir* ReportOfPattern::root = nullptr;
ShellResult* ReportOfPattern::campaign = nullptr;

TEST_F(ReportOfPattern, TheCampaignWritesThePageWhenALineFails)
{
    // The broken line fails the campaign; the page is written all the same.
    EXPECT_EQ(campaign->status, 1) << campaign->err;
    EXPECT_NE(campaign->out.find("/camp/report/index.html: 5 lines, 6 overlapping pairs, 6 over the limit of 0.0800 m\n"),
              std::string::npos)
        << campaign->out;
    for (const char* file : {"index.html", "relief.png", "line-1.png", "line-5.png"})
        EXPECT_TRUE(fs::exists(root->file(std::string("camp/report/") + file))) << file;
    EXPECT_FALSE(fs::exists(root->file("camp/report/line-3.png")));  // the failed line has no quicklook
    // Nothing on the page is fetched from elsewhere: the only address is SVG's namespace,
    // every picture a file beside the page.
    std::string page = read_file(root->file("camp/report/index.html"));
    for (std::size_t at; (at = page.find("xmlns=\"http://www.w3.org/2000/svg\"")) != std::string::npos;) page.erase(at, 34);
    EXPECT_EQ(page.find("://"), std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);
    const std::regex picture(R"re((?:src|href)="([^"#]+)")re");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), picture); it != std::sregex_iterator(); ++it)
        EXPECT_TRUE(fs::exists(root->file("camp/report/" + (*it)[1].str()))) << (*it)[1];

    // The summary job of a cluster run writes it again from the folder as it stands.
    fs::remove(root->file("camp/report/index.html"));
    ShellResult summary = shell(quoted(campaign_tool) + " --out camp --summary --report");
    EXPECT_EQ(summary.status, 1) << summary.err;
    EXPECT_NE(read_file(root->file("camp/report/index.html")).find("Failed: broken."), std::string::npos);
}

TEST_F(ReportOfPattern, OverlapsAreFlaggedBeforeTheCalibrationAndPassAfterIt)
{
    struct Case {
        const char* camp;
        std::string options;
        double limit;
        const char* flags;
    };
    const Case cases[] = {
        {"camp", "", 0.08, "over"},
        {"calibrated", "", 0.08, "ok"},
        {"calibrated", "--limit-rms 0.004", 0.004, "over"},  // the limit given counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.camp) + " " + c.options);
        ShellResult r = shell(quoted(report_tool) + " --overlaps " + c.options + " " + c.camp);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::vector<PairRow> expected = expected_pairs(point_files(c.camp), c.limit);
        ASSERT_EQ(expected.size(), 6u);  // every pair of the pattern crosses
        for (const PairRow& p : expected) EXPECT_EQ(p.flag, c.flags) << p.a << " " << p.b << " rms " << p.rms;
        expect_same_pairs(table_pairs(r.out, text_row), expected);
    }
}

/// Runs headless Chromium on the page with the network shut off (a proxy to nowhere, no
/// name resolved), in a process group of its own that is killed when it is done; every
/// process it started is gone before this returns.
ShellResult run_browser(const std::string& browser, const std::string& args, const TempDir& dir)
{
    const std::string profile = dir.file("profile");
    const std::string command = "setsid sh -c 'echo $$ > group; exec timeout -k 5 90 \"$0\" \"$@\"' " + quoted(browser) +
                                " --headless --disable-gpu --no-sandbox --no-first-run --user-data-dir=" + quoted(profile) +
                                " --proxy-server=127.0.0.1:9 --host-resolver-rules='MAP * ~NOTFOUND'" + " " + args;
    ShellResult r = run_shell(command, dir.path().string());
    run_shell("kill -KILL -- -$(cat group) 2>/dev/null; true", dir.path().string());
    // No process of the browser's profile is left.
    for (const auto& p : fs::directory_iterator("/proc")) {
        const std::string pid = p.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(p.path() / "cmdline");
        const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(cmdline.find(profile), std::string::npos) << "left running: process " << pid;
    }
    return r;
}

std::string find_browser()
{
    for (const char* name : {"chromium-headless-shell", "chromium", "chromium-browser"})
        if (have_program(name)) return name;
    return {};
}

TEST_F(ReportOfPattern, TheBrowserShowsTheMapTheLinesAndTheOverlaps)
{
    const std::string browser = find_browser();
    if (browser.empty())
        GTEST_SKIP() << "no headless Chromium (Debian package chromium-headless-shell): the page is not viewed";
    if (!have_program("gdal_translate")) GTEST_SKIP() << "gdal_translate (Debian package gdal-bin) is needed to read the screenshot";
    TempDir view;
    const std::string page = "file://" + root->file("camp/report/index.html");

    // The page's text as the browser built it: a row per line, the failed one marked.
    ShellResult dom = run_browser(browser, "--dump-dom " + quoted(page), view);
    ASSERT_EQ(dom.status, 0) << dom.err;
    for (const char* line : {"pattern1", "pattern2", "pattern3", "pattern4"})
        EXPECT_NE(dom.out.find(std::string("<tr class=\"line complete\" data-line=\"") + line + "\">"), std::string::npos) << line;
    EXPECT_NE(dom.out.find("<tr class=\"line failed\" data-line=\"broken\">"), std::string::npos);
    EXPECT_NE(dom.out.find("<h1>Campaign report: camp</h1>"), std::string::npos);
    EXPECT_NE(dom.out.find("Failed: broken."), std::string::npos);
    EXPECT_NE(dom.out.find("<img class=\"quicklook\" src=\"line-1.png\""), std::string::npos);
    expect_same_pairs(table_pairs(dom.out, page_row), expected_pairs(point_files("camp"), 0.08));

    // The screenshot: the map's relief in the colours of its height ramp.
    ShellResult shot = run_browser(browser, "--window-size=1200,1000 --screenshot=" + quoted(view.file("shot.png")) + " " + quoted(page), view);
    ASSERT_EQ(shot.status, 0) << shot.err;
    ShellResult raw = run_shell("gdal_translate -q -of ENVI -co INTERLEAVE=BIP -b 1 -b 2 -b 3 shot.png shot.raw", view.path().string());
    ASSERT_EQ(raw.status, 0) << raw.err;
    const std::string pixels = read_file(view.file("shot.raw"));
    ASSERT_EQ(pixels.size(), 1200u * 1000u * 3u);
    // The height ramp from low to high ground: green, light green, yellow, brown, white.
    const int stops[5][3] = {{0x1a, 0x7a, 0x4a}, {0x8c, 0xc0, 0x4a}, {0xf2, 0xd0, 0x3a}, {0xb8, 0x6a, 0x2c}, {0xf4, 0xf0, 0xec}};
    std::vector<std::array<double, 3>> ramp;
    for (int k = 0; k < 4; ++k)
        for (int s = 0; s < 16; ++s) {
            const double f = s / 16.0;
            ramp.push_back({stops[k][0] + (stops[k + 1][0] - stops[k][0]) * f, stops[k][1] + (stops[k + 1][1] - stops[k][1]) * f,
                            stops[k][2] + (stops[k + 1][2] - stops[k][2]) * f});
        }
    std::size_t on_ramp = 0;
    std::set<int> colours;
    for (std::size_t k = 0; k + 2 < pixels.size(); k += 3) {
        const int r = static_cast<unsigned char>(pixels[k]), g = static_cast<unsigned char>(pixels[k + 1]),
                  b = static_cast<unsigned char>(pixels[k + 2]);
        colours.insert(r << 16 | g << 8 | b);
        if (std::max({r, g, b}) - std::min({r, g, b}) < 40) continue;  // greys and white are not relief
        for (const auto& c : ramp)
            if (std::fabs(r - c[0]) + std::fabs(g - c[1]) + std::fabs(b - c[2]) < 24) {
                ++on_ramp;
                break;
            }
    }
    EXPECT_GT(colours.size(), 200u);                         // not blank
    EXPECT_GT(on_ramp, static_cast<std::size_t>(1200 * 1000 / 5));  // the relief fills much of the map
}

// A new run of a campaign sets the report of the run before aside with its summary, so
// that no page of an earlier run looks current; the one of the run before that goes.
TEST(Report, ANewRunSetsTheEarlierReportAside)
{
    TempDir dir;
    const auto shell = [&](const std::string& command) { return run_shell(command, dir.path().string()); };
    ASSERT_EQ(shell(quoted(simflight_tool) + " --out s --preset sample").status, 0);
    const std::string campaign = quoted(campaign_tool) + " --jobs 1 --out camp ";
    ShellResult first = shell(campaign + "--report s/sample.ctl");
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string page = read_file(dir.file("camp/report/index.html"));
    ASSERT_FALSE(page.empty());

    ShellResult second = shell(campaign + "s/sample.ctl");
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_FALSE(fs::exists(dir.file("camp/report")));
    EXPECT_EQ(read_file(dir.file("camp/previous/report/index.html")), page);

    // Two runs on, with a report of its own again, the first one's is gone.
    ASSERT_EQ(shell(campaign + "--report s/sample.ctl").status, 0);
    ASSERT_EQ(shell(campaign + "s/sample.ctl").status, 0);
    EXPECT_TRUE(fs::exists(dir.file("camp/previous/report/index.html")));
    EXPECT_FALSE(fs::exists(dir.file("camp/previous/report/report")));
    EXPECT_FALSE(fs::exists(dir.file("camp/report")));
}

TEST(Report, TheReliefOfAMosaicOfAnyExtentIsDrawnInBoundedMemory)
{
    TempDir dir;
    const auto shell = [&](const std::string& command) { return run_shell(command, dir.path().string()); };
    // Two short lines at opposite corners of about 200 x 200 km, gridded at 2 m: a mosaic
    // of some 10 billion cells, nearly all of them in tiles that are not stored.
    for (const char* line : {"--name south --lat 60.0 --lon 10.0", "--name north --lat 61.8 --lon 13.6"}) {
        ShellResult sim = shell(quoted(simflight_tool) + " --out s --duration 12 --meas 40 --truth off " + line);
        ASSERT_EQ(sim.status, 0) << sim.err;
    }
    ShellResult campaign = shell(quoted(campaign_tool) + " --jobs 2 --out camp --grid 2 s/south.ctl s/north.ctl");
    ASSERT_EQ(campaign.status, 0) << campaign.err;
    // Read whole, the heights alone would take 40 GB; the page is made within 3 GB of
    // address space (not under AddressSanitizer, which reserves terabytes for itself).
#ifdef __SANITIZE_ADDRESS__
    const std::string bound;
#else
    const std::string bound = "ulimit -v 3000000; ";
#endif
    ShellResult report = shell(bound + "exec " + quoted(report_tool) + " camp");
    ASSERT_EQ(report.status, 0) << report.err;
    EXPECT_EQ(read_file(dir.file("camp/report/index.html")).find("No relief"), std::string::npos);
    // The relief shows both lines: opaque pixels near the south-west and north-east corners.
    ShellResult size = shell("gdalinfo camp/report/relief.png | sed -n 's/^Size is \\([0-9]*\\), \\([0-9]*\\)$/\\1 \\2/p'");
    std::size_t width = 0, height = 0;
    std::istringstream(size.out) >> width >> height;
    ASSERT_GT(width, 1000u) << size.out;
    ASSERT_EQ(shell("gdal_translate -q -of ENVI -b 4 camp/report/relief.png alpha.raw").status, 0);
    const std::string alpha = read_file(dir.file("alpha.raw"));
    ASSERT_EQ(alpha.size(), width * height);
    std::size_t south_west = 0, north_east = 0;
    for (std::size_t k = 0; k < alpha.size(); ++k) {
        if (alpha[k] == 0) continue;
        const bool west = k % width < width / 2, north = k / width < height / 2;
        south_west += west && !north;
        north_east += !west && north;
    }
    EXPECT_GT(south_west, 0u);
    EXPECT_GT(north_east, 0u);
}

TEST(Report, SaysWhatIsMissingAndFailsOnlyWhenThePageCannotBeWritten)
{
    struct Case {
        const char* name;
        std::string setup;
        int status;
        std::string said;  ///< on the page, or the line on standard error
    };
    const Case cases[] = {
        {"an empty folder", "mkdir camp", 0, "There is no campaign in this folder yet (lines.txt is missing)."},
        {"a campaign without lines", "mkdir camp && : > camp/lines.txt && echo r1 > camp/run", 0, "The campaign has no lines."},
        {"a line of an earlier run", "mkdir -p camp/lines/l1 && printf 'l1\\tx.ctl\\n' > camp/lines.txt && echo r2 > camp/run && "
                                     "printf 'run=r1\\nstatus=0\\npoints=5\\n' > camp/lines/l1/campaign.result",
         0, "Not run in the current run of the campaign: l1."},
        {"no grid", "mkdir camp && : > camp/lines.txt", 0, "No relief: there is no grid.tif: the campaign ran without --grid"},
        {"a grid that is no grid", "mkdir camp && : > camp/lines.txt && echo no > camp/grid.tif", 0, "No relief: grid.tif could not be read"},
        {"no campaign folder", "", 1, "veska-report: there is no campaign folder camp\n"},
        {"a file where the report folder goes", "mkdir camp && : > camp/report", 1, "veska-report: cannot create the folder camp/report"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (!c.setup.empty()) {
            ASSERT_EQ(run_shell(c.setup, dir.path().string()).status, 0);
        }
        ShellResult r = run_shell(quoted(report_tool) + " camp", dir.path().string());
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.err, "");
            EXPECT_NE(read_file(dir.file("camp/report/index.html")).find(c.said), std::string::npos);
        } else {
            EXPECT_EQ(r.err.substr(0, c.said.size()), c.said);
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
}

}  // namespace
}  // namespace veska::test
