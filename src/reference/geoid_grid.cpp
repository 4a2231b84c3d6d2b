#include "reference/geoid_grid.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "common/free_reader.hpp"
#include "common/record_format.hpp"
#include "common/stop.hpp"

namespace veska {

namespace {

constexpr const char* height_name = "geoid height";

/// A double brought to a 32-bit integer by dropping its fraction; values beyond the
/// 32-bit range hold at its ends, a value that is not a number gives 0.
std::int32_t truncate_to_int32(double v)
{
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

/// A geoid value carrying the no-data marker: its integer part is 9999.
bool is_no_data(float g)
{
    return g >= static_cast<float>(geoid_no_data) && g < static_cast<float>(geoid_no_data + 1);
}

/// One free-format read of a row of nlon geoid heights into `row`, each rounded once
/// from its decimal text to single precision.
void read_row(FreeReader& in, float* row, std::int32_t nlon)
{
    std::size_t n = static_cast<std::size_t>(nlon);
    std::size_t got = in.read_singles(row, n, height_name);
    if (got < n) in.fail_at_end(Field::single(row[got], height_name));
}

}  // namespace

bool readgeoid(const RunControl& rc, GeoidGrid& grid, OutFile& listing)
{
    if (!rc.lgeoid) return false;
    FreeReader in;
    in.open(file_name(rc.geoidfile));

    const std::array<Field, 6> header{Field::real(grid.lat1, "lat1"), Field::real(grid.lat2, "lat2"),
                                      Field::real(grid.lon1, "lon1"), Field::real(grid.lon2, "lon2"),
                                      Field::real(grid.dlat, "dlat"), Field::real(grid.dlon, "dlon")};
    std::size_t got = in.read(header);
    if (got < header.size()) in.fail_at_end(header[got]);

    grid.nlat = truncate_to_int32((grid.lat2 - grid.lat1) / grid.dlat + 1.5);
    grid.nlon = truncate_to_int32((grid.lon2 - grid.lon1) / grid.dlon + 1.5);

    // The product in 64 bits: a huge grid must not wrap into a small size.
    long long size = static_cast<long long>(grid.nlat) * static_cast<long long>(grid.nlon);
    if (size > geoid_capacity) {
        FreeLine(listing).item(size).item(geoid_capacity).end();
        stop("*** geoid grid too large, sorry");
    }
    // Interpolation needs two neighbouring rows and columns inside the table.
    if (grid.nlat < 2 || grid.nlon < 2) stop("*** geoid grid needs at least 2 rows and 2 columns");

    grid.heights.assign(static_cast<std::size_t>(size), 0.0f);
    // The file runs from row nlat (latitude lat2) down to row 1.
    for (std::int32_t r = grid.nlat; r >= 1; --r)
        read_row(in, grid.heights.data() + static_cast<std::size_t>(r - 1) * static_cast<std::size_t>(grid.nlon),
                 grid.nlon);

    FreeLine(listing).item("- geoid file read OK -").item(grid.nlat).item(grid.nlon).end();
    in.close();
    return true;
}

namespace {

// Clamps cell index k (with its fraction f) into 1 .. n - 1: before the first node
// the fraction is 0, at or past the last it is 1.
void clamp_to_grid(std::int32_t& k, double& f, std::int32_t n)
{
    if (k < 1) {
        k = 1;
        f = 0;
    } else if (k >= n) {
        k = n - 1;
        f = 1;
    }
}

}  // namespace

std::int32_t ifrac(double x)
{
    std::int32_t i = truncate_to_int32(x);
    if (x < 0 && static_cast<double>(i) != x && i != std::numeric_limits<std::int32_t>::min()) --i;
    return i;
}

namespace {

/// The cell of the fractional grid position x, y: the row and column of its first
/// node, and the fractions towards the next ones.
struct CellPosition {
    std::int32_t i = 0, j = 0;
    double fx = 0, fy = 0;
};

CellPosition locate_cell(double x, double y, std::int32_t nlat, std::int32_t nlon)
{
    CellPosition c;
    if (x >= 1 && x < nlat && y >= 1 && y < nlon) {
        // Inside the grid: the cell is the truncation, which nothing needs to clamp.
        c.i = static_cast<std::int32_t>(x);
        c.j = static_cast<std::int32_t>(y);
        c.fx = x - c.i;
        c.fy = y - c.j;
    } else {
        c.i = ifrac(x);
        c.j = ifrac(y);
        c.fx = x - c.i;
        c.fy = y - c.j;
        clamp_to_grid(c.i, c.fx, nlat);
        clamp_to_grid(c.j, c.fy, nlon);
    }
    return c;
}

/// Takes the four nodes of cell i, j into `cell`.
void load_cell(GeoidCell& cell, std::int32_t i, std::int32_t j, const float* table, std::int32_t nlon)
{
    // G(r, c) sits at (r - 1) * nlon + (c - 1).
    const float* row_i = table + static_cast<std::ptrdiff_t>(i - 1) * nlon;
    const float* row_i1 = row_i + nlon;
    const float g1 = row_i[j - 1], g2 = row_i1[j - 1], g3 = row_i[j], g4 = row_i1[j];
    const bool g1_no_data = is_no_data(g1);
    cell = GeoidCell{i, j, g1, g2, g3, g4, g1_no_data,
                     g1_no_data || is_no_data(g2) || is_no_data(g3) || is_no_data(g4)};
}

/// The height at fractions fx, fy inside a cell: its first node when the position is
/// on it, no data when a node of the cell has none, else the bilinear mean.
double interpolate(const GeoidCell& c, double fx, double fy)
{
    constexpr double node_limit = static_cast<double>(0.0001f);
    if (fx <= node_limit && fy <= node_limit) return c.g1_no_data ? geoid_no_data : c.g1;
    if (c.any_no_data) return geoid_no_data;
    return c.g1 * (1 - fx) * (1 - fy) + c.g2 * fx * (1 - fy) + c.g3 * (1 - fx) * fy + c.g4 * fx * fy;
}

}  // namespace

double bilin(double x, double y, const float* table, std::int32_t nlat, std::int32_t nlon, std::int32_t capacity)
{
    (void)capacity;  // the declared size of the table; the grid sizes alone place the values
    const CellPosition at = locate_cell(x, y, nlat, nlon);
    GeoidCell cell;
    load_cell(cell, at.i, at.j, table, nlon);
    return interpolate(cell, at.fx, at.fy);
}

double bilin(double x, double y, const GeoidGrid& grid, GeoidCell& cell)
{
    const CellPosition at = locate_cell(x, y, grid.nlat, grid.nlon);
    if (at.i != cell.i || at.j != cell.j) load_cell(cell, at.i, at.j, grid.heights.data(), grid.nlon);
    return interpolate(cell, at.fx, at.fy);
}

}  // namespace veska
