#include "cell_locator.hpp"

#include <algorithm>
#include <array>

namespace veska::grid {

namespace {

// Metres of a meridian arc per 1e-7 degree, near enough for choosing a lattice side.
constexpr double metres_per_e7 = 0.0111;
// Lattice sides on offer, units of 1e-7 degree: each divides a degree, so that no
// square straddles a whole degree, the antimeridian among them.
constexpr std::array<std::int64_t, 10> sides = {1000, 2000, 5000, 10000, 20000, 50000, 100000, 200000, 500000, 1000000};
// A lattice side of about this many cells: fine enough for an interpolation error far
// below a cell (a few tenths of a millimetre over a square of 64 m of UTM), coarse
// enough that the nine PROJ transformations of a square are shared by thousands of
// points and the squares take a small fraction of the grid's memory. At 16 cells a
// side, PROJ took a quarter of the time of binning the hour line at 1 m.
constexpr double cells_per_side = 64.0;
// Interpolation error allowed, in cells, before a square is transformed point by point.
constexpr double coarsest_error = 0.25;
// Rounding of the interpolation's arithmetic on coordinates of up to 10^7 m.
constexpr double rounding_margin = 1e-6;  // metres
// Cell indices stay far inside 64 bits.
constexpr double largest_index = 1e15;

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::int64_t lattice_side(double cell)
{
    std::int64_t side = sides.front();
    for (std::int64_t s : sides)
        if (static_cast<double>(s) * metres_per_e7 <= cells_per_side * cell) side = s;
    return side;
}

double degrees(std::int64_t e7) { return static_cast<double>(e7) / 1e7; }

bool usable(double v) { return std::isfinite(v) && std::fabs(v) < 1e14; }

}  // namespace

CellLocator::CellLocator(OGRCoordinateTransformation& transform, double cell)
    : transform_(transform), cell_(cell), inverse_cell_(1.0 / cell), spacing_(lattice_side(cell)),
      inverse_spacing_(1.0 / static_cast<double>(spacing_))
{
}

bool CellLocator::locate_exactly(std::int64_t lat_e7, std::int64_t lon_e7, CellIndex& cell)
{
    double x = degrees(lon_e7), y = degrees(lat_e7);
    int ok = 0;
    if (!transform_.Transform(1, &x, &y, nullptr, &ok) || !ok) return false;
    const double fx = std::floor(x / cell_), fy = std::floor(y / cell_);
    if (!(std::fabs(fx) < largest_index && std::fabs(fy) < largest_index)) return false;
    cell.ix = static_cast<std::int64_t>(fx);
    cell.iy = static_cast<std::int64_t>(fy);
    return true;
}

const LatticeSquare& CellLocator::square_of(std::int64_t lat_e7, std::int64_t lon_e7)
{
    const std::int64_t i = floor_div(lat_e7, spacing_), j = floor_div(lon_e7, spacing_);
    const std::uint64_t key = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(i)) << 32) |
                              static_cast<std::uint32_t>(j);
    auto found = squares_.find(key);
    if (found != squares_.end()) return found->second;
    return squares_.emplace(key, make_square(i * spacing_, j * spacing_)).first->second;
}

LatticeSquare CellLocator::make_square(std::int64_t lat0, std::int64_t lon0)
{
    LatticeSquare s;
    s.lat0 = lat0;
    s.lon0 = lon0;
    // The four corners, then the centre and the four edge midpoints where the
    // interpolation is checked; (u, v) are the fractions in latitude and longitude.
    constexpr int n = 9;
    constexpr double u[n] = {0, 1, 0, 1, 0.5, 0.5, 0.5, 0, 1};
    constexpr double v[n] = {0, 0, 1, 1, 0.5, 0, 1, 0.5, 0.5};
    double x[n], y[n];
    int ok[n];
    const double side = static_cast<double>(spacing_);
    for (int k = 0; k < n; ++k) {
        x[k] = (static_cast<double>(lon0) + v[k] * side) / 1e7;
        y[k] = (static_cast<double>(lat0) + u[k] * side) / 1e7;
    }
    if (!transform_.Transform(n, x, y, nullptr, ok)) return s;
    for (int k = 0; k < n; ++k)
        if (!ok[k] || !usable(x[k]) || !usable(y[k])) return s;
    const double error = tools::fit_bilinear_square(s, u, v, x, y, n);
    // Over a square of tens of metres to a few kilometres the projection's second
    // derivatives hardly change, and the interpolation error, a quadratic form in
    // (u, v), is largest at the centre or the edge midpoints: twice the largest error
    // seen there bounds it over the whole square.
    const double margin = (2.0 * error + rounding_margin) * inverse_cell_;
    if (margin <= coarsest_error) s.margin = margin;
    return s;
}

}  // namespace veska::grid
