// veska-report: the report page of a campaign folder, CAMPAIGN/report/index.html, and the
// table of the overlapping lines' height differences as text (--overlaps).
#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "campaign_folder.hpp"
#include "command_line.hpp"
#include "common/stop.hpp"
#include "overlaps.hpp"
#include "quicklooks.hpp"
#include "relief.hpp"
#include "report_page.hpp"
#include "tool_output.hpp"
#include "tool_process.hpp"

namespace {

using namespace veska::report;
namespace fs = std::filesystem;

constexpr const char* tool = "veska-report";

struct Options {
    std::string folder;
    bool overlaps_only = false;
    bool quicklooks = true;
    double limit_rms = 0.08;
    double cell = 5;
    int jobs = 0;  ///< 0: the number of cores
};

/// A positive number of metres within [lo, hi]; what is wrong with it, or nothing.
std::string take_metres(const std::string& name, const std::string& v, double lo, double hi, double& to)
{
    // The range test is written as a negated "inside" test so that NaN, for which both comparisons
    // are false, is refused along with values outside [lo, hi]. The bounds themselves are
    // accepted: --cell 0.5 and --cell 100 both pass.
    if (!veska::tools::parse_number(v, to) || !(to >= lo && to <= hi))
        return "--" + name + " must be a number of metres from " + metres(lo) + " to " + metres(hi) + ", found '" + v + "'";
    return {};
}

Options parse_options(int argc, char** argv)
{
    Options o;
    // The handlers hold o by reference and fill it while read_command_line works through the
    // arguments, so o has to be declared before the table. A handler returns an empty string when
    // it accepts its value and the complaint otherwise.
    const veska::tools::OptionTable table{
        tool,
        {
            {"overlaps", 0, "", "print the table of overlapping pairs on standard output instead of writing the page",
             [&o](const std::string&) {
                 o.overlaps_only = true;
                 return std::string();
             }},
            {"limit-rms", 0, "M", "RMS height difference above which a pair is flagged, metres (default 0.08)",
             [&o](const std::string& v) { return take_metres("limit-rms", v, 0.0001, 100, o.limit_rms); }},
            {"cell", 0, "M", "side of the cells the lines are compared on, metres, 0.5 to 100 (default 5)",
             [&o](const std::string& v) { return take_metres("cell", v, 0.5, 100, o.cell); }},
            {"no-quicklooks", 0, "", "leave out the lines' quicklook pictures (veska-quicklook, gnuplot)",
             [&o](const std::string&) {
                 o.quicklooks = false;
                 return std::string();
             }},
            {"jobs", 'j', "N", "quicklooks drawn at once, 1 to 64 (default: the number of cores, at most 64)",
             [&o](const std::string& v) {
                 // An explicit 0 is refused here, which leaves o.jobs == 0 after parsing to mean
                 // only that --jobs was not given.
                 if (!veska::tools::parse_number(v, o.jobs) || o.jobs < 1 || o.jobs > 64)
                     return "--jobs must be a whole number from 1 to 64, found '" + v + "'";
                 return std::string();
             }},
        }};
    const std::string usage =
        "Usage: veska-report [options] CAMPAIGN\n"
        "\n"
        "Writes the report page of the campaign folder CAMPAIGN (veska-campaign's --out):\n"
        "CAMPAIGN/report/index.html, with the pictures beside it, a page that a browser\n"
        "shows from the folder with no network: the map of the lines' tracks (from their\n"
        "centre files) coloured by state over the heights of CAMPAIGN/grid.tif, the table\n"
        "of lines with their warnings, the height differences of every pair of overlapping\n"
        "lines flagged against --limit-rms with their map, and each line's height profile\n"
        "and quicklook.\n"
        "\n" +
        veska::tools::options_help(table) +
        "\n"
        "Two lines are compared in the cells of --cell metres where each has at least 3\n"
        "points spread across the cell (not along one scan): the difference is the step\n"
        "from line a's points to line b's in one plane fitted to both lines' points, so\n"
        "that sloping ground compares the lines at the same place; a pair's mean, RMS and\n"
        "largest difference are over its cells. --overlaps prints the same numbers.\n"
        "A failed or missing line, an empty campaign and a missing grid are said on the page.\n"
        "\n"
        "Exit status: 0 when the page (or the table) was written, 1 when it could not be\n"
        "(one line on standard error), 2 on a usage error.\n";
    veska::tools::ParsedArguments p = veska::tools::read_command_line(table, argc, argv, usage);
    if (p.positional.size() > 1) veska::tools::usage_error(tool, "too many arguments");
    if (p.positional.empty()) veska::tools::usage_error(tool, "a campaign folder is needed");
    o.folder = p.positional[0];
    // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into 1,
    // and 128 cores into 64, so the result keeps the range that --jobs accepts. draw_quicklooks
    // relies on it being at least 1.
    if (o.jobs == 0) o.jobs = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 64u));
    return o;
}

// Joins the names of the lines in state s in campaign order, as in "L1, L4"; empty when no line is
// in that state, which page_notes takes as "no note".
std::string names_of(const Campaign& c, LineState s)
{
    std::string names;
    for (const CampaignLine& l : c.lines)
        if (l.state == s) names += (names.empty() ? "" : ", ") + l.name;
    return names;
}

/// The point files of the complete lines, and for each campaign line its source.
std::vector<PointSource> point_sources(const Campaign& c, std::vector<int>& source_of)
{
    std::vector<PointSource> sources;
    for (const CampaignLine& l : c.lines) {
        // One entry is pushed for every campaign line before the line can be skipped, so source_of
        // stays parallel to c.lines, provided the caller passes it empty. With three lines of
        // which the second failed and the others have point files, source_of becomes 0, -1, 1 and
        // two sources are returned.
        source_of.push_back(-1);
        if (l.state != LineState::complete || l.point_file.empty()) continue;
        source_of.back() = static_cast<int>(sources.size());
        sources.push_back({l.name, l.point_file, l.format});
    }
    return sources;
}

// Collects the sentences about what the page lacks, from the campaign as a whole down to single
// lines and the relief. It indexes o.lines by source, so o must come from compare_lines on this
// same sources vector.
std::vector<std::string> page_notes(const Campaign& c, const Overlaps& o, const std::vector<PointSource>& sources,
                                    const Relief& relief)
{
    std::vector<std::string> notes;
    // A folder without lines.txt also has no lines; the else keeps it from getting both notes.
    if (!c.has_table) notes.push_back("There is no campaign in this folder yet (lines.txt is missing).");
    else if (c.lines.empty()) notes.push_back("The campaign has no lines.");
    const std::string failed = names_of(c, LineState::failed), not_run = names_of(c, LineState::not_run);
    if (!failed.empty()) notes.push_back("Failed: " + failed + ".");
    if (!not_run.empty()) notes.push_back("Not run in the current run of the campaign: " + not_run + ".");
    for (std::size_t k = 0; k < sources.size(); ++k)
        if (!o.lines[k].problem.empty()) notes.push_back(sources[k].name + ": its points could not be read: " + o.lines[k].problem);
    for (const CampaignLine& l : c.lines)
        if (!l.problem.empty()) notes.push_back(l.name + ": " + l.problem);
    if (!relief.present) notes.push_back("No relief: " + relief.problem + ".");
    return notes;
}

// Gathers everything the page shows, then writes relief.png and index.html. The order matters: the
// relief decides the map frame, the tracks are read in that frame, and the quicklooks must have
// finished before report_page so that the page can tell which were drawn.
int write_report(const Options& o, const Campaign& c, const std::vector<PointSource>& sources, std::vector<int> source_of,
                 const Overlaps& overlaps)
{
    // Keeps GDAL's own messages off standard error; trouble with the grid reaches the reader
    // through relief.problem and the notes instead.
    CPLSetErrorHandler(CPLQuietErrorHandler);
    GDALAllRegister();
    Relief relief = read_relief(o.folder + "/grid.tif", 1600);
    MapFrame frame;
    // The frame starts on the same origin as the comparison cells, so the map has a frame even
    // without a grid. When no point was read that origin is still 0, 0.
    frame.use_local(overlaps.grid.lat0, overlaps.grid.lon0);
    if (relief.present && !frame.use_crs(relief.wkt)) {
        // A grid whose CRS cannot be used is treated as if there were none: this gives the "No
        // relief" note and skips relief.png below.
        relief.present = false;
        relief.problem = "the CRS of grid.tif cannot be reached from WGS 84";
    }
    const std::string dir = o.folder + "/report";
    std::error_code ec;
    fs::create_directories(dir, ec);
    // Success is judged by the folder being there, not by ec, so a report folder left by an
    // earlier run is accepted. ec only adds the system's reason to the message.
    if (!fs::is_directory(dir)) veska::stop("cannot create the folder " + dir + (ec ? ": " + ec.message() : std::string()));

    PageInput in;
    in.campaign = &c;
    in.sources = sources;
    in.source_of = std::move(source_of);
    // The input keeps pointers to the campaign, the overlaps and the local relief and frame, so it
    // must not be used after this function returns.
    in.overlaps = &overlaps;
    in.relief = &relief;
    in.frame = &frame;
    for (std::size_t k = 0; k < c.lines.size(); ++k) {
        const CampaignLine& l = c.lines[k];
        // Each campaign line gets one entry in tracks and one in quicklooks, empty where it has
        // nothing to show, so that both share the index of c.lines.
        in.tracks.push_back(l.state == LineState::complete && !l.centre_file.empty() ? read_track(l.centre_file, frame, 1500) : Track{});
        QuicklookJob q;
        if (o.quicklooks && l.state == LineState::complete && !l.point_file.empty()) {
            q.points = l.point_file;
            q.format = l.format == veska::formats::PointFormat::binary ? "binary" : "text";
            // Numbered by place in the campaign, not by job: the second line draws line-2.png even
            // when the first failed. That makes the names unique, and an empty output marks a line
            // without a picture.
            q.output = dir + "/line-" + std::to_string(k + 1) + ".png";
            q.title = l.name;
        }
        in.quicklooks.push_back(q);
    }
    in.notes = page_notes(c, overlaps, sources, relief);
    if (o.quicklooks) {
        // The jobs are a compact copy without the empty entries; the outcomes are copied back
        // below, matched by output name.
        std::vector<QuicklookJob> jobs;
        for (const QuicklookJob& q : in.quicklooks)
            if (!q.output.empty()) jobs.push_back(q);
        const std::string quicklook = find_quicklook_tool();
        // A missing tool is only worth a note when there was something to draw; with no jobs,
        // draw_quicklooks returns at once.
        if (quicklook.empty() && !jobs.empty()) in.notes.push_back("No quicklooks: veska-quicklook was not found beside veska-report.");
        else draw_quicklooks(quicklook, jobs, o.jobs);
        for (QuicklookJob& q : in.quicklooks)
            for (const QuicklookJob& j : jobs)
                if (!q.output.empty() && j.output == q.output) q = j;
    }

    veska::tools::ToolOutput picture, page;
    if (relief.present) {
        in.relief_picture = "relief.png";
        picture.open(dir + "/relief.png", veska::tools::Writing::seekable);
        write_png(picture.write_path(), relief.width, relief.height, relief.rgba);
    }
    const std::string html = report_page(in);
    page.open(dir + "/index.html", veska::tools::Writing::sequential);
    page.write(html.data(), html.size());
    // Called only after both files have been written in full, so that the page is not put in place
    // ahead of the picture it refers to. Without relief, picture was never opened.
    veska::tools::commit_together({&picture, &page});
    std::size_t over = 0;
    for (const PairOverlap& p : overlaps.pairs) over += p.over_limit;
    std::printf("%s/index.html: %zu lines, %zu overlapping pairs, %zu over the limit of %s m\n", dir.c_str(), c.lines.size(),
                overlaps.pairs.size(), over, metres(o.limit_rms).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    veska::tools::prepare_tool_process();
    const Options o = parse_options(argc, argv);
    try {
        if (!fs::is_directory(o.folder)) veska::stop("there is no campaign folder " + o.folder);
        const Campaign c = read_campaign(o.folder);
        std::vector<int> source_of;
        const std::vector<PointSource> sources = point_sources(c, source_of);
        // Done before the choice of output, so the text table and the page rest on the same
        // numbers.
        const Overlaps overlaps = compare_lines(sources, o.cell, o.limit_rms);
        if (o.overlaps_only) {
            // Unreadable point files are named on standard error, which leaves standard output to
            // the table alone; the page says the same in its notes.
            for (std::size_t k = 0; k < sources.size(); ++k)
                if (!overlaps.lines[k].problem.empty())
                    std::fprintf(stderr, "%s: %s: its points could not be read: %s\n", tool, sources[k].name.c_str(),
                                 overlaps.lines[k].problem.c_str());
            const std::string table = overlap_table(sources, overlaps);
            std::fwrite(table.data(), 1, table.size(), stdout);
            // Flushing here brings out a failure to write buffered text, such as on a full disk,
            // while the exit status can still report it.
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        return write_report(o, c, sources, std::move(source_of), overlaps);
    } catch (const veska::RunStop& e) {
        std::fprintf(stderr, "%s: %s\n", tool, e.message().c_str());
        return 1;
    }
}
