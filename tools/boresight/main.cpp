// veska-boresight: estimates the scanner's misalignments (control line 12) from flight
// lines that overlap. Every line is processed in this process by the library's own
// georeferencing; the height steps between lines in the overlap cells are made
// smallest by Ceres.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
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
#include "command_line.hpp"
#include "common/stop.hpp"
#include "control_writer.hpp"
#include "flight_line.hpp"
#include "overlap.hpp"
#include "tool_output.hpp"
#include "tool_process.hpp"

namespace {

using namespace veska;
using namespace veska::boresight;

constexpr const char* tool = "veska-boresight";

// Indexed like Angles and Solved: 0 pitch, 1 roll, 2 heading.
const char* const angle_names[3] = {"dpitch", "droll", "dhead"};

/// Fewest overlap cells per misalignment estimated.
constexpr int cells_per_angle = 10;

/// Sides of the overlap cells accepted, metres. One plane is fitted to the ground in a
/// cell, and each line's points must spread across an eighth of it: beyond 100 m the
/// ground is seldom a plane and few swaths are wide enough.
constexpr double least_cell = 0.1, most_cell = 100;

struct Options {
    std::vector<std::string> controls;
    Solved solved{true, true, true};
    double cell = 5;
    std::optional<std::string> write_dir;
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

/// Reads the command line; false with `message` when the control inputs are not two or
/// more different ones. --help, --version and an option's usage error end the process.
bool parse_options(int argc, char** argv, Options& o, std::string& message)
{
    const tools::OptionTable table{
        tool,
        {
            {"solve", 0, "ANGLES",
             "misalignments to estimate, from pitch, roll, heading separated by commas, or none to report the "
             "height differences only (default pitch,roll,heading); the others stay as each line gives them",
             [&o](const std::string& v) {
                 if (parse_solve(v, o.solved)) return std::string();
                 return "bad value '" + v + "' for --solve (pitch, roll, heading separated by commas, or none)";
             }},
            {"cell", 0, "M", "side of the overlap cells, metres, 0.1 to 100 (default 5)",
             [&o](const std::string& v) {
                 if (parse_real(v, o.cell) && o.cell >= least_cell && o.cell <= most_cell) return std::string();
                 return "bad value '" + v +
                        "' for --cell (metres, 0.1 to 100: one plane is fitted to the ground in a cell, and each "
                        "line's points must spread across an eighth of it)";
             }},
            {"write", 0, "DIR", "write each line's control input with the estimated line 12 into DIR",
             [&o](const std::string& v) {
                 o.write_dir = v;
                 return std::string();
             }},
        }};
    const std::string usage =
        "Usage: veska-boresight [--solve ANGLES] [--cell M] [--write DIR] CONTROL...\n"
        "\n"
        "Estimates the misalignments of the scanner (control line 12: dpitch droll dhead) that\n"
        "two or more overlapping flight lines share, from the height differences between the\n"
        "lines in the cells where they overlap. Each CONTROL is a line's control input; relative\n"
        "file names inside it are taken from its folder.\n"
        "\n" +
        tools::options_help(table) +
        "\n"
        "Exit status: 0 after a calibration or a report, 1 after a failure (one line on\n"
        "standard error), 2 on a usage error.\n";
    tools::ParsedArguments p = tools::read_command_line(table, argc, argv, usage);
    o.controls = std::move(p.positional);
    if (o.controls.size() < 2) {
        message = "give the control inputs of two or more overlapping lines";
        return false;
    }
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
void on_line(const CalibrationLine& line, Work&& work)
{
    try {
        work();
    } catch (const RunStop& s) {
        stop(line.control + ": " + s.message());
    }
}

std::string extent_text(const CalibrationLine& line)
{
    if (line.extent.empty()) return line.control + " no ground points";
    char t[160];
    std::snprintf(t, sizeof t, " lat %.6f to %.6f, lon %.6f to %.6f", line.extent.lat_min, line.extent.lat_max,
                  line.extent.lon_min, line.extent.lon_max);
    return line.control + t;
}

/// True when the latitude and longitude ranges of two lines' ground points meet.
bool extents_meet(const Extent& a, const Extent& b)
{
    return !a.empty() && !b.empty() && a.lat_min <= b.lat_max && b.lat_min <= a.lat_max && a.lon_min <= b.lon_max &&
           b.lon_min <= a.lon_max;
}

/// What the survey and the binning tell of where the lines' points lie, for saying why
/// lines share no overlap cell.
struct OverlapEvidence {
    std::vector<double> per_cell;       ///< per line: its points in a cell that holds any, on average
    std::vector<SharedCells> shared;    ///< per line: the cells it shares with another line
    double cell = 0;

    /// Enough points of the line in a cell for a cell to count.
    bool dense(std::size_t l) const { return per_cell[l] >= min_points; }
};

OverlapEvidence overlap_evidence(const std::vector<CalibrationLine>& lines, const std::vector<Footprint>& footprints,
                                 const Binning& binning, const std::optional<CellGrid>& grid, double cell)
{
    OverlapEvidence ev;
    ev.cell = cell;
    if (grid && binning.placed.size() == lines.size()) ev.shared = shared_cells(binning, *grid);
    ev.shared.resize(lines.size());
    for (std::size_t l = 0; l < lines.size(); ++l) {
        // From the points kept near the other lines; a line that comes near none, from
        // its footprint blocks of cells_per_block cells a side (at most one point a
        // block where the cells are far smaller than the points' spacing).
        const double held = ev.shared[l].held;
        const double blocks = static_cast<double>(footprints[l].size());
        if (held > 0)
            ev.per_cell.push_back(static_cast<double>(binning.placed[l].size()) / held);
        else
            ev.per_cell.push_back(blocks > 0 ? static_cast<double>(lines[l].placed) /
                                                   (blocks * cells_per_block * cells_per_block)
                                             : 0);
    }
    return ev;
}

/// True when line l truly overlaps none of the others: its extent meets none of theirs,
/// or it shares no cell with any of them while its points and theirs are dense enough
/// that ground seen by two lines would give them a shared cell.
bool overlaps_none(const std::vector<CalibrationLine>& lines, const OverlapEvidence& ev, std::size_t l)
{
    for (std::size_t m = 0; m < lines.size(); ++m) {
        if (m == l || !extents_meet(lines[l].extent, lines[m].extent)) continue;
        if (ev.shared[l].any > 0 || !ev.dense(l) || !ev.dense(m)) return false;
    }
    return true;
}

std::string number_text(const char* format, double v)
{
    char t[64];
    std::snprintf(t, sizeof t, format, v);
    return t;
}

/// Why no cell counts although the lines may overlap.
std::string no_cell_reason(const std::vector<CalibrationLine>& lines, const OverlapEvidence& ev)
{
    const std::string cells = "cells of " + number_text("%g", ev.cell) + " m";
    double fewest = INFINITY, most = 0;
    bool sparse = false, enough = false, spanning = false;
    for (std::size_t l = 0; l < lines.size(); ++l) {
        fewest = std::min(fewest, ev.per_cell[l]);
        most = std::max(most, ev.per_cell[l]);
        sparse = sparse || !ev.dense(l);
        enough = enough || ev.shared[l].enough > 0;
        spanning = spanning || ev.shared[l].spanning > 0;
    }
    if (sparse) {
        const std::string low = number_text("%.2g", fewest), high = number_text("%.2g", most);
        return cells + " are too small for the lines' points: a cell that holds points of a line holds " +
               (low == high ? low : low + " to " + high) + " of them on average, and a cell needs 3 of each of two "
               "lines; choose a larger --cell";
    }
    if (!enough) return "the lines only touch: none of the " + cells + " holds 3 points of each of two lines";
    if (!spanning)
        return "in none of the " + cells + " do the points of two lines each spread across an eighth of the cell: "
               "the cells are narrower than the spacing of the lines' scans, or wider than their swaths";
    return "in the " + cells + " that two lines' points span, the points do not fix the plane and the lines' offsets";
}

/// Why line l, which may overlap others, shares no overlap cell with them.
std::string lone_line_reason(const OverlapEvidence& ev, std::size_t l)
{
    const std::string cells = "cells of " + number_text("%g", ev.cell) + " m";
    const SharedCells& s = ev.shared[l];
    if (!ev.dense(l))
        return "a cell of " + number_text("%g", ev.cell) + " m that holds its points holds " +
               number_text("%.2g", ev.per_cell[l]) + " of them on average, and a cell needs 3; choose a larger --cell";
    if (s.enough == 0) return "it only touches them: none of the " + cells + " holds 3 points of it and of another line";
    if (s.spanning == 0)
        return "in none of the " + cells + " do its points and another line's each spread across an eighth of the cell";
    return "in the " + std::to_string(s.spanning) + " cells it shares, eight other lines are compared (at most " +
           std::to_string(max_lines_per_cell) + " lines a cell) or the points do not fix the plane";
}

/// Stops, with every line's extent, when a line shares no overlap cell with another:
/// "do not overlap" only when the lines truly do not, otherwise why no cell counts.
/// `evidence` gathers what tells the two apart, only then.
template <class Evidence>
void check_overlap(const std::vector<CalibrationLine>& lines, const std::vector<OverlapCell>& cells, Evidence&& evidence)
{
    std::vector<int> seen(lines.size(), 0);
    for (const OverlapCell& c : cells)
        for (int k = 0; k < c.nlines; ++k) ++seen[static_cast<std::size_t>(c.runs[static_cast<std::size_t>(k)].line)];
    if (!cells.empty() && std::find(seen.begin(), seen.end(), 0) == seen.end()) return;
    const OverlapEvidence ev = evidence();
    std::string extents;
    for (std::size_t l = 0; l < lines.size(); ++l) extents += (l ? "; " : "") + extent_text(lines[l]);
    if (cells.empty()) {
        bool apart = true;
        for (std::size_t l = 0; l < lines.size(); ++l) apart = apart && overlaps_none(lines, ev, l);
        if (apart) stop("the lines do not overlap: " + extents);
        stop("no overlap cells: " + no_cell_reason(lines, ev) + ": " + extents);
    }
    std::string alone;
    int nalone = 0;
    std::optional<std::size_t> unexplained;
    for (std::size_t l = 0; l < lines.size(); ++l) {
        if (seen[l] > 0) continue;
        if (overlaps_none(lines, ev, l))
            alone += (nalone++ ? ", " : "") + lines[l].control;
        else if (!unexplained)
            unexplained = l;
    }
    if (nalone) stop(alone + (nalone > 1 ? " overlap" : " overlaps") + " none of the other lines: " + extents);
    if (unexplained)
        stop(lines[*unexplained].control + " shares no overlap cell with the other lines: " +
             lone_line_reason(ev, *unexplained) + ": " + extents);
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

void print_lines(const std::vector<CalibrationLine>& lines)
{
    std::printf("\n line  control                          points  in overlap    latitude               longitude\n");
    for (std::size_t l = 0; l < lines.size(); ++l) {
        const CalibrationLine& line = lines[l];
        const Extent& x = line.extent;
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

/// The warning a run of the line gives when its scanner file ends inside a scan record.
void warn_cut_file(const CalibrationLine& line)
{
    auto count = [](std::int64_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    const std::string text = line.control + ": the scanner file ended inside a scan record after " +
                             count(line.records, "complete scan", "complete scans") + " (" +
                             count(static_cast<std::int64_t>(line.cut_record_bytes), "byte", "bytes") +
                             " of the cut record ignored)";
    std::fflush(stdout);
    std::fprintf(stderr, "veska-boresight: warning: %s\n", text.c_str());
}

/// Reads every line's control input, geoid grid and trajectory.
void load_lines(std::vector<CalibrationLine>& lines)
{
    for (CalibrationLine& line : lines) on_line(line, [&] { load_line(line); });
}

/// The files the lines are read from: control inputs, scanner files, trajectories and
/// geoid grids.
std::vector<std::string> input_files(const std::vector<CalibrationLine>& lines)
{
    std::vector<std::string> files;
    for (const CalibrationLine& line : lines) {
        files.push_back(line.control);
        for (const std::string* field : {&line.run->rc.scanfile, &line.run->rc.gpsfile, &line.run->rc.geoidfile})
            if (!is_no_file_mark(*field)) files.push_back(file_name(*field));
    }
    return files;
}

/// Stops before anything is written when the report or a control input written by
/// --write would land on an input, through any link, or two control inputs on one file.
void check_outputs_of(const Options& opt, const std::vector<CalibrationLine>& lines)
{
    std::vector<std::string> targets;
    if (opt.write_dir) {
        check_write_folder(*opt.write_dir);
        for (std::size_t k = 0; k < opt.controls.size(); ++k) {
            targets.push_back(control_target(opt.controls[k], *opt.write_dir));
            for (std::size_t j = 0; j < k; ++j)
                if (targets[j] == targets[k])
                    stop("--write would write " + opt.controls[j] + " and " + opt.controls[k] + " to one file " +
                         targets[k]);
        }
    }
    tools::check_outputs(input_files(lines), targets);
}

/// Stops when the report could not be written whole to standard output.
void check_report_written()
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        stop(std::string("cannot write the report to standard output: ") + std::strerror(errno));
}

/// Places all the measurements of every line once with the control input's
/// misalignments: its extent and footprint. The grid starts at the first ground point.
void survey_lines(std::vector<CalibrationLine>& lines, std::vector<Footprint>& footprints, std::optional<CellGrid>& grid,
                  double cell)
{
    for (std::size_t l = 0; l < lines.size(); ++l) {
        CalibrationLine& line = lines[l];
        on_line(line, [&] {
            scan_line(line, [&](const Shot&, const Ground& g) {
                if (!grid) grid = grid_at(g.lat, g.lon, cell);
                ++line.placed;
                line.extent.add(g.lat, g.lon);
                footprints[l].insert(block_of(*grid, g));
            });
        });
        if (line.cut_record_bytes > 0) warn_cut_file(line);
    }
}

/// Goes through the lines again and keeps the measurements in blocks that two lines
/// share, with their ground points in `binning`.
void keep_overlap(std::vector<CalibrationLine>& lines, const std::vector<Footprint>& footprints, const CellGrid& grid,
                  Binning& binning)
{
    const Footprint shared = shared_blocks(footprints);
    binning.placed.assign(lines.size(), {});
    for (std::size_t l = 0; l < lines.size(); ++l) {
        CalibrationLine& line = lines[l];
        bool any = false;
        for (std::uint64_t b : footprints[l]) any = any || shared.count(b);
        if (!any) continue;
        std::vector<Placed>& placed = binning.placed[l];
        line.shots.reserve(static_cast<std::size_t>(line.placed));
        placed.reserve(static_cast<std::size_t>(line.placed));
        on_line(line, [&] {
            scan_line(line, [&](const Shot& s, const Ground& g) {
                if (!shared.count(block_of(grid, g))) return;
                placed.push_back(placed_at(grid, g, static_cast<std::uint32_t>(line.shots.size())));
                line.shots.push_back(s);
            });
        });
    }
}

/// Where the solver starts: the control inputs' misalignments, their mean where they
/// differ (`differ` then set).
Angles starting_angles(const std::vector<CalibrationLine>& lines, bool& differ)
{
    Angles mean{};
    differ = false;
    for (const CalibrationLine& line : lines) {
        for (std::size_t k = 0; k < 3; ++k) {
            mean[k] += line.given[k] / static_cast<double>(lines.size());
            differ = differ || line.given[k] != lines[0].given[k];
        }
    }
    return differ ? mean : lines[0].given;
}

int run(const Options& opt)
{
    // The library's listing lines and test lines go nowhere.

    std::vector<CalibrationLine> lines(opt.controls.size());
    for (std::size_t l = 0; l < lines.size(); ++l) lines[l].control = opt.controls[l];
    load_lines(lines);
    check_outputs_of(opt, lines);

    const int nsolved = count_solved(opt.solved);
    print_heading(opt, nsolved);
    std::fflush(stdout);

    std::vector<Footprint> footprints(lines.size());
    std::optional<CellGrid> grid;
    survey_lines(lines, footprints, grid, opt.cell);
    Binning binning;
    std::vector<OverlapCell> before;
    if (grid) {
        keep_overlap(lines, footprints, *grid, binning);
        before = bin(binning, *grid);
    }
    check_overlap(lines, before, [&] { return overlap_evidence(lines, footprints, binning, grid, opt.cell); });
    const int needed = nsolved == 0 ? 1 : cells_per_angle * nsolved;
    if (static_cast<int>(before.size()) < needed)
        stop("too few overlap cells: " + std::to_string(before.size()) + " for " + std::to_string(nsolved) +
             " misalignments, " + std::to_string(needed) + " needed");
    for (std::size_t l = 0; l < lines.size(); ++l) reorder_shots(lines[l], binning.order[l]);

    print_lines(lines);
    std::printf("\n overlap cells used: %zu (needed: %d)\n", before.size(), needed);

    bool differ = false;
    const Angles start = starting_angles(lines, differ);
    Estimate est;
    est.angles = start;
    std::vector<OverlapCell> after;
    if (nsolved > 0) {
        est = calibrate(lines, before, *grid, opt.solved, start, binning);
        std::vector<Angles> calibrated(lines.size());
        for (std::size_t l = 0; l < lines.size(); ++l) calibrated[l] = line_angles(lines[l], opt.solved, est.angles);
        after = measure(lines, calibrated, *grid, binning);
        std::printf(" solver iterations: %d\n", est.iterations);
    }
    print_angles(start, differ, opt.solved, est);
    const auto figures_after = step_figures(after);
    print_steps(step_figures(before), nsolved > 0 ? &figures_after : nullptr);
    check_report_written();
    if (!est.determined)
        stop("the overlaps do not determine the misalignments asked for: solve fewer (--solve) or fly crossing "
             "lines over sloping ground");

    if (opt.write_dir) {
        // Every text made, and every refusal met, before the first file is written.
        std::vector<ControlText> texts;
        for (const CalibrationLine& line : lines)
            texts.push_back(control_text(line, line_angles(line, opt.solved, est.angles), *opt.write_dir));
        write_controls(texts, *opt.write_dir);
        std::printf("\n control inputs with the estimated misalignments written to %s\n", opt.write_dir->c_str());
        check_report_written();
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    tools::prepare_tool_process();
    Options opt;
    std::string message;
    if (!parse_options(argc, argv, opt, message)) tools::usage_error(tool, message);
    // The solver's own log lines would mix with the report.
    FLAGS_minloglevel = google::GLOG_FATAL;
    try {
        return run(opt);
    } catch (const RunStop& s) {
        std::fflush(stdout);
        std::fprintf(stderr, "veska-boresight: %s\n", s.message().c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "veska-boresight: %s\n", e.what());
        return 1;
    }
}
