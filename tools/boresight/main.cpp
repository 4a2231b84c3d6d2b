// veska-boresight: estimates the scanner's misalignments (control line 12) from flight
// lines that overlap. Every line is processed in this process by the library's own
// georeferencing; the height steps between lines in the overlap cells are made
// smallest by Ceres.
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <glog/logging.h>

#include "calibration.hpp"
#include "common/free_reader.hpp"
#include "common/out_file.hpp"
#include "common/stop.hpp"
#include "control_writer.hpp"
#include "flight_line.hpp"
#include "overlap.hpp"

namespace {

using namespace veska;
using namespace veska::boresight;

constexpr const char* usage_text =
    "usage: veska-boresight [--solve ANGLES] [--cell M] [--write DIR] CONTROL...\n"
    "\n"
    "Estimates the misalignments of the scanner (control line 12: dpitch droll dhead) that\n"
    "two or more overlapping flight lines share, from the height differences between the\n"
    "lines in the cells where they overlap. Each CONTROL is a line's control input; relative\n"
    "file names inside it are taken from its folder.\n"
    "  --solve ANGLES  misalignments to estimate, from pitch, roll, heading separated by\n"
    "                  commas, or none to report the height differences only\n"
    "                  (default pitch,roll,heading); the others stay as each line gives them\n"
    "  --cell M        side of the overlap cells, metres (default 5)\n"
    "  --write DIR     write each line's control input with the estimated line 12 into DIR\n";

// Indexed like Angles and Solved: 0 pitch, 1 roll, 2 heading.
const char* const angle_names[3] = {"dpitch", "droll", "dhead"};

/// Fewest overlap cells per misalignment estimated.
constexpr int cells_per_angle = 10;

struct Options {
    std::vector<std::string> controls;
    Solved solved{true, true, true};
    double cell = 5;
    std::optional<std::string> write_dir;
    bool help = false;
};

// Turns a comma-separated list into flags: "pitch,heading" gives {true, false, true}. The word
// none is accepted only on its own, and naming an angle twice changes nothing. False means an
// unknown name or an empty list; `solved` has been overwritten by then.
bool parse_solve(std::string_view s, Solved& solved)
{
    solved = {false, false, false};
    if (s == "none") return true;
    while (!s.empty()) {
        const std::size_t comma = std::min(s.find(','), s.size());
        const std::string_view name = s.substr(0, comma);
        if (name == "pitch" || name == "dpitch")
            solved[0] = true;
        else if (name == "roll" || name == "droll")
            solved[1] = true;
        else if (name == "heading" || name == "dhead")
            solved[2] = true;
        else
            return false;
        // Drops the name and its comma. The last name has no comma, so only the name goes and the
        // view ends up empty; stepping one further would run past its end.
        s.remove_prefix(comma < s.size() ? comma + 1 : comma);
    }
    return solved[0] || solved[1] || solved[2];
}

/// Reads the command line; false with `message` on an error.
bool parse_options(int argc, char** argv, Options& o, std::string& message)
{
    // Arguments are taken from left to right: --help ends the reading at once and skips the checks
    // after the loop, but an error in an earlier argument is reported first.
    for (int k = 1; k < argc; ++k) {
        const std::string_view a = argv[k];
        if (a == "--help" || a == "-h") {
            o.help = true;
            return true;
        }
        // Whatever does not start with two dashes is a control input, including a name with a
        // single dash other than -h.
        if (a.substr(0, 2) != "--") {
            o.controls.emplace_back(a);
            continue;
        }
        // The options from here on take a value, so this test comes before the name is looked at:
        // an unknown option in last place is reported as needing a value.
        if (k + 1 >= argc) {
            message = std::string(a) + " needs a value";
            return false;
        }
        const std::string_view v = argv[++k];
        if (a == "--solve") {
            if (!parse_solve(v, o.solved)) {
                message = "bad value '" + std::string(v) + "' for --solve (pitch, roll, heading separated by commas, or none)";
                return false;
            }
        } else if (a == "--cell") {
            // Written as a negated range so that a NaN, for which both comparisons are false, is
            // rejected too.
            if (!parse_real(v, o.cell) || !(o.cell >= 0.1 && o.cell <= 1000)) {
                message = "bad value '" + std::string(v) + "' for --cell (metres, 0.1 to 1000)";
                return false;
            }
        } else if (a == "--write") {
            o.write_dir = std::string(v);
        } else {
            message = "unknown option " + std::string(a) + " (see --help)";
            return false;
        }
    }
    if (o.controls.size() < 2) {
        message = "give the control inputs of two or more overlapping lines (see --help)";
        return false;
    }
    // A line paired with itself would have height steps of zero and would seem to agree perfectly.
    // Comparing the strings catches a repeated name even when the file does not exist; equivalent
    // catches two spellings of one file, such as a.ctl and ./a.ctl.
    for (std::size_t k = 0; k < o.controls.size(); ++k) {
        for (std::size_t j = 0; j < k; ++j) {
            std::error_code ec;
            if (o.controls[j] == o.controls[k] || std::filesystem::equivalent(o.controls[j], o.controls[k], ec)) {
                message = o.controls[k] + " is given twice";
                return false;
            }
        }
    }
    return true;
}

int count_solved(const Solved& solved) { return int{solved[0]} + int{solved[1]} + int{solved[2]}; }

/// Runs `work` on a line; a stop names the line's control input before its message.
template <class Work>
void on_line(const FlightLine& line, Work&& work)
{
    // Only RunStop is caught and raised again with the name in front; other exceptions pass
    // through unchanged to main.
    try {
        work();
    } catch (const RunStop& s) {
        stop(line.control + ": " + s.message());
    }
}

std::string extent_text(const FlightLine& line)
{
    // An extent without points still holds its infinite starting limits, which would be
    // meaningless in the message.
    if (line.extent.empty()) return line.control + " no ground points";
    char t[160];
    std::snprintf(t, sizeof t, " lat %.6f to %.6f, lon %.6f to %.6f", line.extent.lat_min, line.extent.lat_max,
                  line.extent.lon_min, line.extent.lon_max);
    return line.control + t;
}

/// Stops, with every line's extent, when a line shares no overlap cell with another.
void check_overlap(const std::vector<FlightLine>& lines, const std::vector<OverlapCell>& cells)
{
    // Counts, for each line, the cells in which it has a run; a line left at zero has nothing to
    // tie its heights to the others.
    std::vector<int> seen(lines.size(), 0);
    for (const OverlapCell& c : cells)
        for (int k = 0; k < c.nlines; ++k) ++seen[static_cast<std::size_t>(c.runs[static_cast<std::size_t>(k)].line)];
    std::string alone, extents;
    int nalone = 0;
    for (std::size_t l = 0; l < lines.size(); ++l) {
        extents += (l ? "; " : "") + extent_text(lines[l]);
        if (seen[l] == 0) alone += (nalone++ ? ", " : "") + lines[l].control;
    }
    // Tested first, because without cells every line would count as alone and the second message
    // would list them all.
    if (cells.empty()) stop("the lines do not overlap: " + extents);
    if (nalone) stop(alone + (nalone > 1 ? " overlap" : " overlaps") + " none of the other lines: " + extents);
}

/// Number and RMS of the height steps of one line pair, or of all pairs.
struct StepFigures {
    int cells = 0;
    double sum = 0;
    // A pair without cells has an RMS of 0 rather than a division by zero; the cell count printed
    // beside it tells the two cases apart.
    double rms() const { return cells ? std::sqrt(sum / cells) : 0; }
};

/// Line numbers of a pair from 0; {-1, -1} for all pairs.
using PairKey = std::pair<int, int>;

// Adds up the squared height steps per line pair and over all pairs. A cell with three lines at
// offsets 0, 0.1 and 0.3 m has steps of 0.1, 0.3 and 0.2 m: each goes to its own pair, and the
// total gains 3 entries and 0.14, an RMS of 0.216 m. The total therefore counts steps, not
// distinct cells. Without cells the map is empty and lacks the total as well.
std::map<PairKey, StepFigures> step_figures(const std::vector<OverlapCell>& cells)
{
    std::map<PairKey, StepFigures> f;
    for (const OverlapCell& c : cells) {
        for (std::size_t a = 0; a < static_cast<std::size_t>(c.nlines); ++a) {
            for (std::size_t b = a + 1; b < static_cast<std::size_t>(c.nlines); ++b) {
                const double step = c.offset[b] - c.offset[a];
                for (const PairKey& key : {PairKey{c.runs[a].line, c.runs[b].line}, PairKey{-1, -1}}) {
                    StepFigures& s = f[key];
                    ++s.cells;
                    s.sum += step * step;
                }
            }
        }
    }
    return f;
}

void print_lines(const std::vector<FlightLine>& lines)
{
    std::printf("\n line  control                          points  in overlap    latitude               longitude\n");
    for (std::size_t l = 0; l < lines.size(); ++l) {
        const FlightLine& line = lines[l];
        const Extent& x = line.extent;
        // The count under "in overlap" is of the kept shots, chosen by shared block, which is not
        // the same as lying in an overlap cell that is used.
        std::printf(" %4zu  %-30s %8lld  %10zu  %10.6f %10.6f  %11.6f %11.6f\n", l + 1, line.control.c_str(),
                    static_cast<long long>(line.placed), line.shots.size(), x.lat_min, x.lat_max, x.lon_min, x.lon_max);
    }
}

void print_angles(const Angles& given, bool differ, const Solved& solved, const Estimate& est)
{
    std::printf("\n misalignment    given   estimate    std dev  (degrees%s)\n",
                differ ? "; given: the mean of the control inputs" : "");
    for (int k = 0; k < 3; ++k) {
        if (!solved[k]) {
            // When the control inputs differ, the value shown is their mean, although each line
            // keeps its own value for an angle that is not solved.
            std::printf(" %-12s %8.4f       kept\n", angle_names[k], given[k]);
        } else if (est.determined) {
            std::printf(" %-12s %8.4f %10.5f %10.6f\n", angle_names[k], given[k], est.angles[k], est.sigma[k]);
        } else {
            std::printf(" %-12s %8.4f %10.5f  undetermined\n", angle_names[k], given[k], est.angles[k]);
        }
    }
}

// Prints one row per pair found in `before`, then the total. A null `after` means nothing was
// solved and leaves out the second pair of columns.
void print_steps(const std::map<PairKey, StepFigures>& before, const std::map<PairKey, StepFigures>* after)
{
    std::printf("\n height differences between lines, RMS (m)\n");
    std::printf(after ? " lines        before   cells       after   cells\n" : " lines        before   cells\n");
    for (const auto& [key, b] : before) {
        // The total is stored under {-1, -1}, which sorts ahead of the real pairs; it is held back
        // for the last row.
        if (key.first < 0) continue;
        char name[32];
        std::snprintf(name, sizeof name, "%d-%d", key.first + 1, key.second + 1);
        std::printf(" %-8s %10.4f %7d", name, b.rms(), b.cells);
        if (after) {
            // The cells are binned afresh with the new angles, so a pair present before may have
            // none left; it then shows 0 and 0 cells.
            const auto a = after->find(key);
            const StepFigures f = a == after->end() ? StepFigures{} : a->second;
            std::printf("  %10.4f %7d", f.rms(), f.cells);
        }
        std::printf("\n");
    }
    // Throws if the total is missing, so `before` must come from at least one cell with two lines.
    const StepFigures& all = before.at({-1, -1});
    std::printf(" %-8s %10.4f %7d", "all", all.rms(), all.cells);
    if (after) {
        const auto a = after->find({-1, -1});
        const StepFigures f = a == after->end() ? StepFigures{} : a->second;
        std::printf("  %10.4f %7d", f.rms(), f.cells);
    }
    std::printf("\n");
}

void print_heading(const Options& opt, int nsolved)
{
    std::printf("veska-boresight: %zu lines, overlap cells of %g m, ", opt.controls.size(), opt.cell);
    if (nsolved == 0) {
        std::printf("height differences only\n");
        return;
    }
    std::printf("solving");
    for (int k = 0; k < 3; ++k)
        if (opt.solved[k]) std::printf(" %s", angle_names[k]);
    std::printf("\n");
}

/// Reads every line and places all its measurements once with the control input's
/// misalignments: its extent and footprint. The grid starts at the first ground point.
void survey_lines(std::vector<FlightLine>& lines, std::vector<Footprint>& footprints, std::optional<CellGrid>& grid,
                  double cell, OutFile& quiet)
{
    // First of two passes over the scanner files. Only the set of blocks touched is stored for
    // each line, not its shots, since which blocks are shared is unknown until the last line has
    // been read.
    for (std::size_t l = 0; l < lines.size(); ++l) {
        FlightLine& line = lines[l];
        on_line(line, [&] {
            load_line(line, quiet);
            scan_line(line, quiet, [&](const Shot&, const Ground& g) {
                // All lines use this one grid, which makes their block numbers comparable. It
                // stays unset when no line reaches the ground.
                if (!grid) grid = grid_at(g.lat, g.lon, cell);
                ++line.placed;
                line.extent.add(g.lat, g.lon);
                footprints[l].insert(block_of(*grid, g));
            });
        });
    }
}

/// Goes through the lines again and keeps the measurements in blocks that two lines
/// share, with their ground points in `binning`.
void keep_overlap(std::vector<FlightLine>& lines, const std::vector<Footprint>& footprints, const CellGrid& grid,
                  Binning& binning, OutFile& quiet)
{
    const Footprint shared = shared_blocks(footprints);
    // One list for each line, so that the index stays the line number even for lines skipped
    // below.
    binning.placed.assign(lines.size(), {});
    for (std::size_t l = 0; l < lines.size(); ++l) {
        FlightLine& line = lines[l];
        bool any = false;
        for (std::uint64_t b : footprints[l]) any = any || shared.count(b);
        // Nothing of this line can be kept, so its scanner file is not read a second time.
        if (!any) continue;
        std::vector<Placed>& placed = binning.placed[l];
        // The number placed in the first pass is an upper limit for the shots kept here, so
        // neither list has to grow during the scan.
        line.shots.reserve(static_cast<std::size_t>(line.placed));
        placed.reserve(static_cast<std::size_t>(line.placed));
        on_line(line, [&] {
            scan_line(line, quiet, [&](const Shot& s, const Ground& g) {
                // The grid and the misalignments are those of the first pass, so a point falls
                // into the block recorded there.
                if (!shared.count(block_of(grid, g))) return;
                // The shot's index is its place in line.shots, taken before the shot is appended:
                // the first one kept gets 0. Swapping this with the next line would make every
                // index one too high.
                placed.push_back(placed_at(grid, g, static_cast<std::uint32_t>(line.shots.size())));
                line.shots.push_back(s);
            });
        });
    }
}

/// Where the solver starts: the control inputs' misalignments, their mean where they
/// differ (`differ` then set).
Angles starting_angles(const std::vector<FlightLine>& lines, bool& differ)
{
    Angles mean{};
    differ = false;
    for (const FlightLine& line : lines) {
        for (std::size_t k = 0; k < 3; ++k) {
            mean[k] += line.given[k] / static_cast<double>(lines.size());
            differ = differ || line.given[k] != lines[0].given[k];
        }
    }
    // Equal inputs are returned as they are, because a sum of quotients can differ from them in
    // the last digits.
    return differ ? mean : lines[0].given;
}

// The whole job in order: survey the lines, keep the shots in shared blocks, bin them, estimate,
// measure again, report and, if asked, write. Failures leave as exceptions, so the only value
// returned is 0.
int run(const Options& opt)
{
    // Done before the scanner files are read, so that a name clash shows at once and not after the
    // long passes.
    if (opt.write_dir) check_write_targets(opt.controls, *opt.write_dir);
    const int nsolved = count_solved(opt.solved);
    print_heading(opt, nsolved);
    std::fflush(stdout);

    // The library's listing lines and test lines go nowhere.
    OutFile quiet;
    quiet.create("/dev/null");

    // Sized once and not resized later: scan_line stores pointers into each FlightLine, which
    // would dangle if the vector moved its elements.
    std::vector<FlightLine> lines(opt.controls.size());
    for (std::size_t l = 0; l < lines.size(); ++l) lines[l].control = opt.controls[l];
    std::vector<Footprint> footprints(lines.size());
    std::optional<CellGrid> grid;
    survey_lines(lines, footprints, grid, opt.cell, quiet);
    Binning binning;
    std::vector<OverlapCell> before;
    // Without a single ground point there is no grid; `before` stays empty and check_overlap stops
    // with the extents.
    if (grid) {
        keep_overlap(lines, footprints, *grid, binning, quiet);
        before = bin(binning, *grid);
    }
    check_overlap(lines, before);
    // Solving all three angles needs 30 cells, one angle needs 10; a report of the differences
    // alone needs 1.
    const int needed = nsolved == 0 ? 1 : cells_per_angle * nsolved;
    if (static_cast<int>(before.size()) < needed)
        stop("too few overlap cells: " + std::to_string(before.size()) + " for " + std::to_string(nsolved) +
             " misalignments, " + std::to_string(needed) + " needed");
    // The runs of the cells refer to shots in binned order. calibrate reads line.shots through
    // those runs, so the reordering has to come first.
    for (std::size_t l = 0; l < lines.size(); ++l) reorder_shots(lines[l], binning.order[l]);

    print_lines(lines);
    std::printf("\n overlap cells used: %zu (needed: %d)\n", before.size(), needed);

    bool differ = false;
    const Angles start = starting_angles(lines, differ);
    Estimate est;
    // With nothing to solve, the estimate stays at the start and keeps its default of determined,
    // so the run passes the test below and any files written hold each line's own angles.
    est.angles = start;
    std::vector<OverlapCell> after;
    if (nsolved > 0) {
        est = calibrate(lines, before, *grid, opt.solved, start, binning);
        std::vector<Angles> calibrated(lines.size());
        for (std::size_t l = 0; l < lines.size(); ++l) calibrated[l] = line_angles(lines[l], opt.solved, est.angles);
        // Measured with the final angles on fresh cells. The shots are not reordered to match,
        // since nothing places them again after this.
        after = measure(lines, calibrated, *grid, binning);
        std::printf(" solver iterations: %d\n", est.iterations);
    }
    print_angles(start, differ, opt.solved, est);
    const auto figures_after = step_figures(after);
    print_steps(step_figures(before), nsolved > 0 ? &figures_after : nullptr);
    // The report goes out before the stop below, so an undetermined result can still be read; in
    // that case no control input is written.
    std::fflush(stdout);
    if (!est.determined)
        stop("the overlaps do not determine the misalignments asked for: solve fewer (--solve) or fly crossing "
             "lines over sloping ground");

    if (opt.write_dir) {
        // The solved angles are the same in each file, while the others keep the value from that
        // line's own control input.
        for (const FlightLine& line : lines)
            write_control(line, line_angles(line, opt.solved, est.angles), *opt.write_dir);
        std::printf("\n control inputs with the estimated misalignments written to %s\n", opt.write_dir->c_str());
    }
    return 0;
}

}  // namespace

// Returns 0 after a full run or the help text, and 1 for a bad command line, a stop or another
// standard exception, with the message on stderr.
int main(int argc, char** argv)
{
    Options opt;
    std::string message;
    if (!parse_options(argc, argv, opt, message)) {
        std::fprintf(stderr, "veska-boresight: %s\n", message.c_str());
        return 1;
    }
    if (opt.help) {
        std::fputs(usage_text, stdout);
        return 0;
    }
    // The solver's own log lines would mix with the report.
    FLAGS_minloglevel = google::GLOG_FATAL;
    try {
        return run(opt);
    } catch (const RunStop& s) {
        // Flushed first so that the part of the report already printed appears ahead of the
        // message when both streams go to one place.
        std::fflush(stdout);
        std::fprintf(stderr, "veska-boresight: %s\n", s.message().c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "veska-boresight: %s\n", e.what());
        return 1;
    }
}
