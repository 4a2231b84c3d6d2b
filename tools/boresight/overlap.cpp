/*
 * Bins the ground points of several flight lines into square cells and fits, in each cell, one
 * plane with a height offset per line. measure places the shots and hands them to bin, which sorts
 * them by cell, drops weak runs and lets CellFit solve the rest from summed LineMoments. The
 * Binning carries the state between steps: shared_cells reads the order that bin leaves in it, and
 * reorder_shots applies that order to a line's shots.
 */
#include "overlap.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <unordered_map>

namespace veska::boresight {

namespace {

/// The shots of one line in one cell, while the lines are binned.
struct LineInCell {
    std::uint64_t cell;
    CellRun run;
};

/// Below this reciprocal condition the lines' points leave the plane or an offset open.
constexpr double min_rcond = 1e-6;

}  // namespace

// Floor, not truncation, keeps cells the same size on both sides of the origin, and the cast
// through uint32 stops a negative column from spilling into the row's bits. With size 5, north -3
// and east 7 give row -1 and column 1, key 0xFFFFFFFF00000001. Both quotients must fit in 32
// signed bits.
std::uint64_t CellGrid::key(double north, double east, double size)
{
    const auto row = static_cast<std::int32_t>(std::floor(north / size));
    const auto col = static_cast<std::int32_t>(std::floor(east / size));
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(row)) << 32) | static_cast<std::uint32_t>(col);
}

void CellGrid::centre(std::uint64_t key, double& north, double& east) const
{
    const auto row = static_cast<std::int32_t>(static_cast<std::uint32_t>(key >> 32));
    const auto col = static_cast<std::int32_t>(static_cast<std::uint32_t>(key));
    north = (row + 0.5) * cell;
    east = (col + 0.5) * cell;
}

CellGrid grid_at(double lat, double lon, double cell)
{
    constexpr double deg_to_rad = 0.017453292519943295;
    return {lat, lon, std::cos(lat * deg_to_rad), cell};
}

std::uint64_t block_of(const CellGrid& grid, const Ground& g)
{
    return CellGrid::key(grid.north(g.lat), grid.east(g.lon), grid.cell * cells_per_block);
}

Footprint shared_blocks(const std::vector<Footprint>& footprints)
{
    std::unordered_map<std::uint64_t, int> seen;
    // A footprint is a set, so a block counts once per footprint however many points fell in it.
    for (const Footprint& f : footprints)
        for (std::uint64_t b : f) ++seen[b];
    Footprint shared;
    for (const auto& [b, count] : seen)
        if (count >= 2) shared.insert(b);
    return shared;
}

double LineMoments::narrowest() const
{
    const double c = count();
    if (!(c > 0)) return 0;
    const Eigen::Vector2d mean = xx.block<2, 1>(1, 0) / c;
    const Eigen::Matrix2d cov = xx.block<2, 2>(1, 1) / c - mean * mean.transpose();
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix2d> eigen;
    eigen.computeDirect(cov, Eigen::EigenvaluesOnly);
    const double smallest = eigen.eigenvalues()(0);
    // Rounding can leave the eigenvalue of collinear points slightly below zero, where the root
    // would be NaN.
    return smallest > 0 ? std::sqrt(smallest) : 0;
}

bool CellFit::solve(double min_rcond)
{
    constexpr int most = max_lines_per_cell + 2;
    using Matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, 0, most, most>;
    using Vector = Eigen::Matrix<double, Eigen::Dynamic, 1, 0, most, 1>;
    // Unknowns: a, gn, ge, then the offsets of the lines after the first.
    const int m = lines_ + 2;
    // Three lines give m = 5: the plane's three unknowns, then two offsets at indices 3 and 4.
    Matrix normal = Matrix::Zero(m, m);
    Vector rhs = Vector::Zero(m);
    for (int k = 0; k < lines_; ++k) {
        const LineMoments& s = moments_[static_cast<std::size_t>(k)];
        normal.topLeftCorner<3, 3>() += s.xx;
        rhs.head<3>() += s.xh;
        // The first line is the reference; an offset of its own would trade freely against a and
        // make the matrix singular.
        if (k == 0) continue;
        const int o = k + 2;
        // An offset's regressor is 1 for its line's points and 0 elsewhere, so its products with
        // (1, north, east) are already the first column of xx.
        normal.block<3, 1>(0, o) += s.xx.col(0);
        normal.block<1, 3>(o, 0) += s.xx.row(0);
        normal(o, o) += s.count();
        rhs(o) += s.xh(0);
    }
    const Eigen::LDLT<Matrix> ldlt(normal);
    // The negated comparison refuses a NaN condition too. With the default min_rcond of 0 the
    // condition is not tested. On this return offset_ keeps its former values.
    if (ldlt.info() != Eigen::Success || (min_rcond > 0 && !(ldlt.rcond() > min_rcond))) return false;
    const Vector u = ldlt.solve(rhs);
    offset_[0] = 0;
    for (int k = 1; k < lines_; ++k) offset_[static_cast<std::size_t>(k)] = u(k + 2);
    return u.allFinite();
}

Placed placed_at(const CellGrid& grid, const Ground& g, std::uint32_t shot)
{
    const double n = grid.north(g.lat), e = grid.east(g.lon);
    return {CellGrid::key(n, e, grid.cell), shot, n, e, g.h};
}

void place_line(CalibrationLine& line, const Angles& angles, const CellGrid& grid, std::vector<Placed>& placed)
{
    set_angles(line, angles);
    placed.clear();
    for (std::uint32_t k = 0; k < line.shots.size(); ++k) placed.push_back(placed_at(grid, place_shot(line, line.shots[k]), k));
}

std::vector<OverlapCell> bin(Binning& binning, const CellGrid& grid)
{
    std::vector<std::vector<Placed>>& placed = binning.placed;
    std::vector<LineInCell> runs;
    binning.order.resize(placed.size());
    for (std::size_t l = 0; l < placed.size(); ++l) {
        std::vector<Placed>& p = placed[l];
        std::sort(p.begin(), p.end(),
                  [](const Placed& a, const Placed& b) { return std::tie(a.cell, a.shot) < std::tie(b.cell, b.shot); });
        std::vector<std::uint32_t>& order = binning.order[l];
        order.clear();
        for (const Placed& q : p) order.push_back(q.shot);
        // Cells 7, 7, 7, 9 split into [0, 3) and [3, 4); the second has fewer than min_points and
        // yields no run.
        for (std::uint32_t b = 0, e = 0; b < p.size(); b = e) {
            for (e = b + 1; e < p.size() && p[e].cell == p[b].cell;) ++e;
            if (e - b >= min_points) runs.push_back({p[b].cell, {static_cast<int>(l), b, e}});
        }
    }
    // A line has at most one run per cell, so this lists a cell's runs by rising line number and
    // makes the lowest kept line the reference.
    std::sort(runs.begin(), runs.end(), [](const LineInCell& a, const LineInCell& b) {
        return std::tie(a.cell, a.run.line) < std::tie(b.cell, b.run.line);
    });

    std::vector<OverlapCell> cells;
    cells.reserve(runs.size() / 2);
    for (std::size_t b = 0, e = 0; b < runs.size(); b = e) {
        for (e = b + 1; e < runs.size() && runs[e].cell == runs[b].cell;) ++e;
        if (e - b < 2) continue;
        OverlapCell c;
        c.cell = runs[b].cell;
        grid.centre(c.cell, c.north, c.east);
        std::array<LineMoments, max_lines_per_cell> kept{};
        // Lines refused for their spread take no place, but once eight are kept the
        // higher-numbered ones are left out of the cell.
        for (std::size_t r = b; r < e && c.nlines < max_lines_per_cell; ++r) {
            const CellRun& run = runs[r].run;
            LineMoments m;
            for (std::uint32_t k = run.begin; k < run.end; ++k) {
                const Placed& q = placed[static_cast<std::size_t>(run.line)][k];
                // Positions relative to the centre stay within about half a cell, which keeps the
                // sums well scaled for the solver.
                m.add(q.north - c.north, q.east - c.east, q.h);
            }
            // A line whose points lie along one scan does not span the cell.
            if (m.narrowest() < min_spread * grid.cell) continue;
            // Moments, run and later the offset share one index, so position k means the same line
            // in all three. With 5 m cells the spread needed to get here is 0.625 m.
            kept[static_cast<std::size_t>(c.nlines)] = m;
            c.runs[static_cast<std::size_t>(c.nlines++)] = run;
        }
        if (c.nlines < 2) continue;
        CellFit fit(c.nlines);
        for (int k = 0; k < c.nlines; ++k) fit.line(k) = kept[static_cast<std::size_t>(k)];
        if (!fit.solve(min_rcond)) continue;
        for (int k = 0; k < c.nlines; ++k) c.offset[static_cast<std::size_t>(k)] = fit.step(0, k);
        cells.push_back(c);
    }
    return cells;
}

std::vector<OverlapCell> measure(std::vector<CalibrationLine>& lines, const std::vector<Angles>& angles,
                                 const CellGrid& grid, Binning& binning)
{
    binning.placed.resize(lines.size());
    for (std::size_t l = 0; l < lines.size(); ++l) place_line(lines[l], angles[l], grid, binning.placed[l]);
    return bin(binning, grid);
}

std::vector<SharedCells> shared_cells(const Binning& binning, const CellGrid& grid)
{
    // Each line's points in each cell, by how far they go towards an overlap cell:
    // 1 points, 2 enough points, 3 enough points spanning the cell.
    struct Seen {
        std::uint64_t cell;
        int line;
        int level;
    };
    std::vector<Seen> seen;
    const std::vector<std::vector<Placed>>& placed = binning.placed;
    std::vector<SharedCells> shared(placed.size());
    for (std::size_t l = 0; l < placed.size(); ++l) {
        const std::vector<Placed>& p = placed[l];
        // Equal cells are found only as neighbours, so placed must still be in the order bin gave
        // it.
        for (std::size_t b = 0, e = 0; b < p.size(); b = e) {
            for (e = b + 1; e < p.size() && p[e].cell == p[b].cell;) ++e;
            int level = 1;
            if (static_cast<double>(e - b) >= min_points) {
                level = 2;
                double north = 0, east = 0;
                grid.centre(p[b].cell, north, east);
                LineMoments m;
                for (std::size_t k = b; k < e; ++k) m.add(p[k].north - north, p[k].east - east, p[k].h);
                if (m.narrowest() >= min_spread * grid.cell) level = 3;
            }
            seen.push_back({p[b].cell, static_cast<int>(l), level});
            ++shared[l].held;
        }
    }
    std::sort(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) { return a.cell < b.cell; });

    for (std::size_t b = 0, e = 0; b < seen.size(); b = e) {
        for (e = b + 1; e < seen.size() && seen[e].cell == seen[b].cell;) ++e;
        // Levels are cumulative: lines at levels 3, 2 and 1 give counts of 3, 2 and 1. All three
        // lines then score any, the first two enough and none spanning, since a count includes the
        // line itself and needs a second.
        int at_level[4] = {0, 0, 0, 0};  // lines in the cell that reach each level
        for (std::size_t k = b; k < e; ++k)
            for (int v = 1; v <= seen[k].level; ++v) ++at_level[v];
        for (std::size_t k = b; k < e; ++k) {
            SharedCells& s = shared[static_cast<std::size_t>(seen[k].line)];
            const int level = seen[k].level;
            if (at_level[1] >= 2) ++s.any;
            if (level >= 2 && at_level[2] >= 2) ++s.enough;
            if (level >= 3 && at_level[3] >= 2) ++s.spanning;
        }
    }
    return shared;
}

// order must name every current shot exactly once. Afterwards a CellRun's [begin, end) indexes
// line.shots directly, while the shot numbers in the Binning still mean the old positions, so the
// same order must not be applied twice.
void reorder_shots(CalibrationLine& line, const std::vector<std::uint32_t>& order)
{
    line.spare.clear();
    for (std::uint32_t k : order) line.spare.push_back(line.shots[k]);
    line.shots.swap(line.spare);
}

}  // namespace veska::boresight
