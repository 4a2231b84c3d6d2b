#pragma once
// The optional geoid grid: read once at the start of the run, heights held in
// single precision, interpolated bilinearly with edge clamping and a no-data marker.
#include <cstdint>
#include <vector>

#include "common/out_file.hpp"
#include "common/run_control.hpp"

namespace veska {

/// Declared capacity of the geoid height table.
constexpr std::int32_t geoid_capacity = 500000;

/// The geoid height of no data: a node whose value has the integer part 9999 marks a
/// hole in the grid, and bilin returns 9999 where such a node takes part.
constexpr double geoid_no_data = 9999;

struct GeoidGrid {
    double lat1 = 0, lat2 = 0;  ///< latitudes of row 1 and row nlat, degrees
    double lon1 = 0, lon2 = 0;  ///< longitudes of column 1 and column nlon, degrees
    double dlat = 0, dlon = 0;  ///< spacings, degrees
    std::int32_t nlat = 0, nlon = 0;
    /// G(r, c) at index (r - 1) * nlon + (c - 1); row 1 is the last row of the file.
    std::vector<float> heights;
};

/// Reads the geoid file named in the control block when rc.lgeoid, and prints its
/// summary line. Returns whether a grid is present. Stops the run on a grid too large
/// (its size printed first), on fewer than 2 rows or columns, and on input errors.
bool readgeoid(const RunControl& rc, GeoidGrid& grid, OutFile& listing);

/// Greatest 32-bit integer not greater than x.
std::int32_t ifrac(double x);

/// Geoid height at the fractional grid position x (row) and y (column), both counted
/// from 1; geoid_no_data where a no-data value takes part. capacity is the table's
/// declared size and plays no part: nlat and nlon alone place the values, and they
/// are at least 2 (readgeoid refuses smaller grids).
double bilin(double x, double y, const float* table, std::int32_t nlat, std::int32_t nlon, std::int32_t capacity);

/// The four nodes of the grid cell last interpolated in, widened to double, with
/// whether its first node or any node holds no data. Neighbouring points mostly fall
/// in the same cell, which is then not read again.
struct GeoidCell {
    std::int32_t i = 0, j = 0;  ///< row and column of the first node; 0 before any cell
    double g1 = 0, g2 = 0, g3 = 0, g4 = 0;  ///< G(i, j), G(i + 1, j), G(i, j + 1), G(i + 1, j + 1)
    bool g1_no_data = false, any_no_data = false;
};

/// bilin over the grid, the nodes taken from `cell` when the position falls in it,
/// else read into it.
double bilin(double x, double y, const GeoidGrid& grid, GeoidCell& cell);

}  // namespace veska
