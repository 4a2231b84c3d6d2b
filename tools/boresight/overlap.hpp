#pragma once
// The overlap of flight lines: square cells in local metres, the footprint of each
// line, and the height offsets between the lines in every cell that two or more see.
#include <array>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include <Eigen/Dense>

#include "flight_line.hpp"

namespace veska::boresight {

/// Local level metres north and east of an origin, with the metres per degree of the
/// georeferencing, and square cells on them.
struct CellGrid {
    double lat0 = 0, lon0 = 0, coslat0 = 1;
    double cell = 5;  ///< side of a cell, metres

    double north(double lat) const { return (lat - lat0) * metres_per_degree; }
    double east(double lon) const { return (lon - lon0) * metres_per_degree * coslat0; }
    /// The square of side `size` that holds a position: row and column in one key.
    static std::uint64_t key(double north, double east, double size);
    /// The centre of the cell with key `cell`, local metres.
    void centre(std::uint64_t cell, double& north, double& east) const;

    static constexpr double metres_per_degree = 111120;
};

/// A grid whose origin is the given position.
CellGrid grid_at(double lat, double lon, double cell);

/// The blocks of cells a line's ground points fall in; a block is eight cells a side.
using Footprint = std::unordered_set<std::uint64_t>;
constexpr int cells_per_block = 8;

/// The block that holds a ground point.
std::uint64_t block_of(const CellGrid& grid, const Ground& g);

/// The blocks that two or more footprints share.
Footprint shared_blocks(const std::vector<Footprint>& footprints);

/// Sums over one line's points in a cell: the moments of (1, north, east), and of the
/// heights with them.
struct LineMoments {
    Eigen::Matrix3d xx = Eigen::Matrix3d::Zero();
    Eigen::Vector3d xh = Eigen::Vector3d::Zero();

    /// A point at north, east (metres from the cell's centre) and height h.
    void add(double north, double east, double h)
    {
        const Eigen::Vector3d x(1, north, east);
        xx.noalias() += x * x.transpose();
        xh.noalias() += x * h;
    }
    double count() const { return xx(0, 0); }
    /// Standard deviation of the points across their narrowest direction, metres: a
    /// line whose points lie along one scan does not span the cell.
    double narrowest() const;
};

/// Most lines one cell compares.
constexpr int max_lines_per_cell = 8;

/// Fewest points of each line in a cell.
constexpr double min_points = 3;

/// Narrowest spread of each line's points in a cell, as a part of the cell's side.
constexpr double min_spread = 1.0 / 8;

/// Least-squares plane through the points of the lines in a cell, each line's points
/// standing at an offset of their own above the first line's:
///     h = a + gn north + ge east + offset(line),   offset(first line) = 0.
/// The shared slope takes out where each line's points lie in the cell, so that the
/// offsets compare the lines at the same place on sloping ground.
class CellFit {
public:
    explicit CellFit(int lines) : lines_(lines) {}
    LineMoments& line(int k) { return moments_[static_cast<std::size_t>(k)]; }
    /// Solves for the offsets; false when the points do not determine them to a
    /// reciprocal condition of at least `min_rcond`.
    bool solve(double min_rcond = 0);
    /// Height of line b's points above line a's (positions in the cell), metres.
    double step(int a, int b) const { return offset_[static_cast<std::size_t>(b)] - offset_[static_cast<std::size_t>(a)]; }

private:
    int lines_;
    std::array<LineMoments, max_lines_per_cell> moments_{};
    std::array<double, max_lines_per_cell> offset_{};
};

/// The shots of one line in one cell: [begin, end) of the line's shots in cell order.
struct CellRun {
    int line = 0;
    std::uint32_t begin = 0, end = 0;
};

/// A cell seen by two or more lines with enough points of each, and its offsets.
struct OverlapCell {
    std::uint64_t cell = 0;
    double north = 0, east = 0;  ///< the cell's centre, local metres
    int nlines = 0;
    std::array<CellRun, max_lines_per_cell> runs{};    ///< by line number
    std::array<double, max_lines_per_cell> offset{};   ///< metres above the first line's points

    /// Pairs of lines compared: the steps offset(b) - offset(a), a < b.
    int pairs() const { return nlines * (nlines - 1) / 2; }
};

/// A kept shot on the ground: its cell and its position in local metres.
struct Placed {
    std::uint64_t cell = 0;
    std::uint32_t shot = 0;  ///< index in the line's kept shots
    double north = 0, east = 0, h = 0;
};

/// A ground point of shot `shot` in the grid.
Placed placed_at(const CellGrid& grid, const Ground& g, std::uint32_t shot);

/// Every kept shot of a line placed with the misalignments `angles`, into `placed`.
void place_line(CalibrationLine& line, const Angles& angles, const CellGrid& grid, std::vector<Placed>& placed);

/// The lines' placed shots and their order by cell, kept from one binning to the next
/// so that their memory is reused.
struct Binning {
    std::vector<std::vector<Placed>> placed;          ///< per line
    std::vector<std::vector<std::uint32_t>> order;    ///< per line: shot indices in cell order
};

/// Sorts each line's placed shots by cell, fills `order`, and returns the cells that
/// two or more lines see with enough points of each, sorted by cell; their runs refer
/// to positions in `order`.
std::vector<OverlapCell> bin(Binning& binning, const CellGrid& grid);

/// The cells of the lines' kept shots placed with each line's misalignments.
std::vector<OverlapCell> measure(std::vector<CalibrationLine>& lines, const std::vector<Angles>& angles,
                                 const CellGrid& grid, Binning& binning);

/// How far one line's points come towards overlap cells with the other lines: the
/// cells it shares with another line, counted by what both lines' points there show.
struct SharedCells {
    int held = 0;      ///< cells that hold its placed shots, shared or not
    int any = 0;       ///< both lines have points in the cell
    int enough = 0;    ///< both have at least min_points points there
    int spanning = 0;  ///< and both lines' points span the cell
};

/// Per line, the cells of its placed shots that it shares with another line; after
/// bin(), which sorts the placed shots by cell.
std::vector<SharedCells> shared_cells(const Binning& binning, const CellGrid& grid);

/// Puts a line's shots into the order of a binning.
void reorder_shots(CalibrationLine& line, const std::vector<std::uint32_t>& order);

}  // namespace veska::boresight
