#include "overlaps.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "common/stop.hpp"

namespace veska::report {

namespace {

/// Sums over one line's points in a cell, positions from the cell's centre: the moments
/// of (1, north, east) and of the heights with them.
struct CellSum {
    std::uint64_t n = 0;
    double x = 0, y = 0, xx = 0, xy = 0, yy = 0;  ///< x north, y east
    double h = 0, xh = 0, yh = 0;

    void add(double px, double py, double ph)
    {
        ++n;
        x += px, y += py, xx += px * px, xy += px * py, yy += py * py;
        h += ph, xh += px * ph, yh += py * ph;
    }
    /// Standard deviation of the points across their narrowest direction, metres.
    double narrowest() const
    {
        const double c = static_cast<double>(n), mx = x / c, my = y / c;
        const double a = xx / c - mx * mx, b = xy / c - mx * my, d = yy / c - my * my;
        const double smallest = (a + d) / 2 - std::sqrt((a - d) * (a - d) / 4 + b * b);
        return smallest > 0 ? std::sqrt(smallest) : 0;
    }
};

using CellKey = std::uint64_t;
using LineCells = std::unordered_map<CellKey, CellSum>;

CellKey key_of(double north, double east, double size)
{
    const auto row = static_cast<std::int32_t>(std::floor(north / size));
    const auto col = static_cast<std::int32_t>(std::floor(east / size));
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(row)) << 32) | static_cast<std::uint32_t>(col);
}

void centre_of(CellKey key, double size, double& north, double& east)
{
    north = (static_cast<std::int32_t>(static_cast<std::uint32_t>(key >> 32)) + 0.5) * size;
    east = (static_cast<std::int32_t>(static_cast<std::uint32_t>(key)) + 0.5) * size;
}

/// Calls f(cell, north, east, h) for every point of a point file, the position from the
/// centre of its cell; the grid's origin is set by the first point of the first file read.
/// Returns the number of points.
template <class F>
std::uint64_t for_each_point(const PointSource& s, LocalCells& grid, bool& origin_set, F&& f)
{
    constexpr double deg_to_rad = 0.017453292519943295;
    formats::SurveyPointReader reader(s.path, s.format);
    formats::SurveyPoint p;
    while (reader.next(p)) {
        const double lat = static_cast<double>(p.lat_e7) * 1e-7, lon = static_cast<double>(p.lon_e7) * 1e-7;
        if (!origin_set) {
            grid.lat0 = lat;
            grid.lon0 = lon;
            grid.coslat0 = std::cos(lat * deg_to_rad);
            origin_set = true;
        }
        const double north = grid.north(lat), east = grid.east(lon);
        const CellKey key = key_of(north, east, grid.cell);
        double cn = 0, ce = 0;
        centre_of(key, grid.cell, cn, ce);
        f(key, north - cn, east - ce, static_cast<double>(p.h_mm) * 1e-3);
    }
    return reader.count();
}

/// For each block of cells_per_block cells a side, the cells of it that hold points: bit
/// row * cells_per_block + column within the block.
using BlockMasks = std::unordered_map<CellKey, std::uint64_t>;
static_assert(cells_per_block * cells_per_block <= 64);

/// The block that holds a cell, and the cell's bit in it.
CellKey block_of(CellKey cell, int& bit)
{
    const auto row = static_cast<std::int32_t>(static_cast<std::uint32_t>(cell >> 32));
    const auto col = static_cast<std::int32_t>(static_cast<std::uint32_t>(cell));
    const std::int32_t brow = row >= 0 ? row / cells_per_block : -((-row + cells_per_block - 1) / cells_per_block);
    const std::int32_t bcol = col >= 0 ? col / cells_per_block : -((-col + cells_per_block - 1) / cells_per_block);
    bit = (row - brow * cells_per_block) * cells_per_block + (col - bcol * cells_per_block);
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(brow)) << 32) | static_cast<std::uint32_t>(bcol);
}

std::uint64_t cells_in(const BlockMasks& masks)
{
    std::uint64_t n = 0;
    for (const auto& [block, mask] : masks) n += static_cast<std::uint64_t>(std::popcount(mask));
    return n;
}

/// The height of the second line's points above the first's in one cell: the plane
///     h = a + gn north + ge east + step (second line only)
/// fitted by least squares to both lines' points, so that on sloping ground the lines
/// are compared at the same place whatever part of the cell each covers. False when a
/// line's points do not span the cell (they lie along one scan) or leave the plane open.
bool cell_step(const CellSum& p, const CellSum& q, double cell, double& step)
{
    if (p.narrowest() < min_spread * cell || q.narrowest() < min_spread * cell) return false;
    const double np = static_cast<double>(p.n), nq = static_cast<double>(q.n);
    // Normal equations of (a, gn, ge, step).
    double m[4][5] = {
        {np + nq, p.x + q.x, p.y + q.y, nq, p.h + q.h},
        {p.x + q.x, p.xx + q.xx, p.xy + q.xy, q.x, p.xh + q.xh},
        {p.y + q.y, p.xy + q.xy, p.yy + q.yy, q.y, p.yh + q.yh},
        {nq, q.x, q.y, nq, q.h},
    };
    for (int c = 0; c < 4; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(m[r][c]) > std::fabs(m[pivot][c])) pivot = r;
        if (!(std::fabs(m[pivot][c]) > 1e-9 * (np + nq))) return false;
        if (pivot != c)
            for (int k = 0; k < 5; ++k) std::swap(m[c][k], m[pivot][k]);
        for (int r = c + 1; r < 4; ++r) {
            const double f = m[r][c] / m[c][c];
            for (int k = c; k < 5; ++k) m[r][k] -= f * m[c][k];
        }
    }
    double u[4];
    for (int c = 3; c >= 0; --c) {
        double v = m[c][4];
        for (int k = c + 1; k < 4; ++k) v -= m[c][k] * u[k];
        u[c] = v / m[c][c];
    }
    step = u[3];
    return std::isfinite(step);
}

PairOverlap compare_pair(int a, int b, const LineCells& first, const LineCells& second, const Overlaps& o)
{
    PairOverlap pair;
    pair.a = a;
    pair.b = b;
    // Cells in the order of the first line's keys sorted, so that the map and the sums
    // do not depend on the hash table's order.
    std::vector<CellKey> keys;
    for (const auto& [k, s] : first)
        if (s.n >= min_points) keys.push_back(k);
    std::sort(keys.begin(), keys.end());
    double sum = 0, sum_sq = 0;
    for (CellKey k : keys) {
        const auto other = second.find(k);
        if (other == second.end() || other->second.n < min_points) continue;
        CellDifference d;
        if (!cell_step(first.at(k), other->second, o.grid.cell, d.difference)) continue;
        centre_of(k, o.grid.cell, d.north, d.east);
        sum += d.difference;
        sum_sq += d.difference * d.difference;
        if (std::fabs(d.difference) > std::fabs(pair.largest)) pair.largest = d.difference;
        pair.cells.push_back(d);
    }
    if (!pair.cells.empty()) {
        const double n = static_cast<double>(pair.cells.size());
        pair.mean = sum / n;
        pair.rms = std::sqrt(sum_sq / n);
        pair.over_limit = pair.rms > o.limit_rms;
    }
    return pair;
}

}  // namespace

Overlaps compare_lines(const std::vector<PointSource>& sources, double cell, double limit_rms)
{
    Overlaps o;
    o.grid.cell = cell;
    o.limit_rms = limit_rms;
    o.lines.resize(sources.size());
    // First the blocks each line's points fall in, then the cells in full only inside the
    // blocks two or more lines share: a long line is held cell by cell only where
    // another line overlaps it.
    bool origin_set = false;
    std::vector<BlockMasks> footprints(sources.size());
    BlockMasks all;
    std::unordered_map<CellKey, int> lines_in_block;
    for (std::size_t k = 0; k < sources.size(); ++k) {
        BlockMasks& f = footprints[k];
        try {
            o.lines[k].points = for_each_point(sources[k], o.grid, origin_set, [&f](CellKey key, double, double, double) {
                int bit = 0;
                const CellKey block = block_of(key, bit);
                f[block] |= std::uint64_t{1} << bit;
            });
        } catch (const RunStop& e) {
            f.clear();
            o.lines[k].problem = e.message();
        }
        o.lines[k].cells = cells_in(f);
        for (const auto& [block, mask] : f) {
            all[block] |= mask;
            ++lines_in_block[block];
        }
    }
    o.covered_cells = cells_in(all);
    std::vector<CellKey> blocks;
    for (const auto& [block, mask] : all) blocks.push_back(block);
    std::sort(blocks.begin(), blocks.end());
    for (CellKey block : blocks) {
        double north = 0, east = 0;
        centre_of(block, cell * cells_per_block, north, east);
        o.covered_blocks.emplace_back(north, east);
    }

    std::vector<LineCells> cells(sources.size());
    for (std::size_t k = 0; k < sources.size(); ++k) {
        if (!o.lines[k].problem.empty()) continue;
        LineCells& c = cells[k];
        try {
            for_each_point(sources[k], o.grid, origin_set, [&c, &lines_in_block](CellKey key, double north, double east, double h) {
                int bit = 0;
                const auto shared = lines_in_block.find(block_of(key, bit));
                if (shared != lines_in_block.end() && shared->second >= 2) c[key].add(north, east, h);
            });
        } catch (const RunStop& e) {
            c.clear();
            o.lines[k].problem = e.message();
        }
    }
    for (std::size_t a = 0; a < sources.size(); ++a)
        for (std::size_t b = a + 1; b < sources.size(); ++b) {
            PairOverlap p = compare_pair(static_cast<int>(a), static_cast<int>(b), cells[a], cells[b], o);
            if (!p.cells.empty()) o.pairs.push_back(std::move(p));
        }
    return o;
}

std::string metres(double v)
{
    char s[32];
    // A value that shows as zero is written without a sign.
    std::snprintf(s, sizeof s, "%.4f", std::fabs(v) < 0.00005 ? 0.0 : v);
    return s;
}

std::string overlap_table(const std::vector<PointSource>& sources, const Overlaps& o)
{
    std::size_t width = 6;
    for (const PointSource& s : sources) width = std::max(width, s.name.size());
    const int w = static_cast<int>(width);
    std::string text;
    char row[512];
    std::snprintf(row, sizeof row, "%-*s  %-*s  %7s  %9s  %9s  %9s  %s\n", w, "line_a", w, "line_b", "cells", "mean_m",
                  "rms_m", "largest_m", "limit");
    text += row;
    for (const PairOverlap& p : o.pairs) {
        std::snprintf(row, sizeof row, "%-*s  %-*s  %7zu  %9s  %9s  %9s  %s\n", w, sources[static_cast<std::size_t>(p.a)].name.c_str(),
                      w, sources[static_cast<std::size_t>(p.b)].name.c_str(), p.cells.size(), metres(p.mean).c_str(),
                      metres(p.rms).c_str(), metres(p.largest).c_str(), p.over_limit ? "over" : "ok");
        text += row;
    }
    std::snprintf(row, sizeof row, "# %zu overlapping pairs on cells of %g m, %zu over the RMS limit of %g m\n", o.pairs.size(),
                  o.grid.cell, static_cast<std::size_t>(std::count_if(o.pairs.begin(), o.pairs.end(),
                                                                       [](const PairOverlap& p) { return p.over_limit; })),
                  o.limit_rms);
    text += row;
    return text;
}

}  // namespace veska::report
