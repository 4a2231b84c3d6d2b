#pragma once
// Height differences between overlapping flight lines, from their point files: the
// points binned into square cells of local metres, and for every pair of lines the
// cells where each has at least `min_points` points spread across the cell; in such a
// cell the difference is the step between the lines in one plane fitted to both lines'
// points (the second line's points above the first's at the same place). The page's overlap
// table and map and the text of --overlaps both come from compare_lines().
#include <cstdint>
#include <string>
#include <vector>

#include "formats/point_records.hpp"

namespace veska::report {

/// A line's point file to compare; lines without one take no part.
struct PointSource {
    std::string name, path;
    formats::PointFormat format = formats::PointFormat::text;
};

/// Local level metres north and east of the first point read, and cells on them.
struct LocalCells {
    double lat0 = 0, lon0 = 0, coslat0 = 1;
    double cell = 5;  ///< side of a cell, metres
    static constexpr double metres_per_degree = 111120;

    double north(double lat) const { return (lat - lat0) * metres_per_degree; }
    double east(double lon) const { return (lon - lon0) * metres_per_degree * coslat0; }
    double lat(double north) const { return lat0 + north / metres_per_degree; }
    double lon(double east) const { return lon0 + east / (metres_per_degree * coslat0); }
};

/// Fewest points of each line in a cell compared.
constexpr std::uint64_t min_points = 3;

/// Narrowest spread of each line's points in a cell compared, as a part of the cell's side.
constexpr double min_spread = 1.0 / 8;

/// One cell two lines share: its centre (local metres) and the height difference.
struct CellDifference {
    double north = 0, east = 0;
    double difference = 0;  ///< height of line b's points above line a's, metres
};

/// Two lines that overlap on at least one cell.
struct PairOverlap {
    int a = 0, b = 0;  ///< indices into the sources, a < b
    std::vector<CellDifference> cells;
    double mean = 0, rms = 0;
    double largest = 0;  ///< the difference of largest size, with its sign
    bool over_limit = false;  ///< rms above the limit
};

struct LineCoverage {
    std::uint64_t points = 0, cells = 0;
    std::string problem;  ///< why the point file could not be read
};

/// Cells a side of a block of the coverage map.
constexpr int cells_per_block = 8;

struct Overlaps {
    LocalCells grid;
    std::vector<LineCoverage> lines;  ///< per source
    std::uint64_t covered_cells = 0;  ///< cells of any line's points
    /// Centres (local metres north, east) of the blocks of cells_per_block cells a side
    /// that hold any line's points: the coverage on the map.
    std::vector<std::pair<double, double>> covered_blocks;
    std::vector<PairOverlap> pairs;   ///< by a, then b
    double limit_rms = 0.08;
};

/// Compares every pair of the lines' point files on cells of side `cell` metres. A point
/// file that cannot be read is named in its line's coverage and takes no part.
Overlaps compare_lines(const std::vector<PointSource>& sources, double cell, double limit_rms);

/// The pair table as text: a heading, then one row per pair.
std::string overlap_table(const std::vector<PointSource>& sources, const Overlaps& o);

/// A value in metres as the table and the page show it (4 decimals).
std::string metres(double v);

}  // namespace veska::report
