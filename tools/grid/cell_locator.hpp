#pragma once
// Places surface points in the square cells of a grid laid out in a projected CRS.
//
// Every point is placed in the cell that PROJ's transformation of its latitude and
// longitude falls in, but PROJ is asked only at the nodes of a lattice in latitude
// and longitude: inside a lattice square the position is interpolated bilinearly
// from its four corners, and the interpolation's error, measured against PROJ at
// the square's centre and edge midpoints, bounds how close to a cell edge such a
// position may lie. A point nearer to an edge than twice that error, or in a square
// where the interpolation is too coarse, is transformed by PROJ itself. The cell
// of a point is therefore the one PROJ would give, at a small part of its cost.
#include <ogr_spatialref.h>

#include <cmath>
#include <cstdint>
#include <unordered_map>

#include "bilinear_square.hpp"

namespace veska::grid {

/// A cell of the grid: column ix eastwards and row iy northwards, counted from the
/// cell whose south-west corner is the CRS's origin.
struct CellIndex {
    std::int64_t ix = 0, iy = 0;
};

/// One square of the latitude-longitude lattice: the bilinear interpolation of the
/// projected coordinates over it, x = x0 + x_lat*u + x_lon*v + x_both*u*v with u and
/// v the fractions of the square in latitude and longitude (likewise y), and the
/// distance in cells from a cell edge within which a point is transformed exactly.
struct LatticeSquare : tools::BilinearSquare {
    std::int64_t lat0 = 0, lon0 = 0;  ///< south-west corner, units of 1e-7 degree
    double margin = INFINITY;  ///< in cells; infinite: every point of the square is transformed exactly
};

class CellLocator {
public:
    /// `transform` takes longitude, latitude in degrees to easting, northing in metres.
    CellLocator(OGRCoordinateTransformation& transform, double cell);

    /// The cell of the point at (lat_e7, lon_e7) (units of 1e-7 degree); false when PROJ
    /// cannot transform the point.
    bool locate(std::int64_t lat_e7, std::int64_t lon_e7, CellIndex& cell)
    {
        const LatticeSquare* s = last_;
        if (!s || lat_e7 - s->lat0 >= spacing_ || lat_e7 < s->lat0 || lon_e7 - s->lon0 >= spacing_ || lon_e7 < s->lon0)
            s = last_ = &square_of(lat_e7, lon_e7);
        const double u = static_cast<double>(lat_e7 - s->lat0) * inverse_spacing_;
        const double v = static_cast<double>(lon_e7 - s->lon0) * inverse_spacing_;
        const double fx = (s->x0 + s->x_lat * u + s->x_lon * v + s->x_both * (u * v)) * inverse_cell_;
        const double fy = (s->y0 + s->y_lat * u + s->y_lon * v + s->y_both * (u * v)) * inverse_cell_;
        const std::int64_t ix = floor_index(fx), iy = floor_index(fy);
        const double rx = fx - static_cast<double>(ix), ry = fy - static_cast<double>(iy);
        const double m = s->margin;
        if (rx < m || 1.0 - rx < m || ry < m || 1.0 - ry < m) return locate_exactly(lat_e7, lon_e7, cell);
        cell.ix = ix;
        cell.iy = iy;
        return true;
    }

    /// The cell of the point from PROJ's transformation of it alone; false when PROJ cannot transform it.
    bool locate_exactly(std::int64_t lat_e7, std::int64_t lon_e7, CellIndex& cell);

private:
    // The whole number at or below v (|v| well inside 64 bits), without a call to floor().
    static std::int64_t floor_index(double v)
    {
        const std::int64_t t = static_cast<std::int64_t>(v);
        return t - (static_cast<double>(t) > v);
    }

    const LatticeSquare& square_of(std::int64_t lat_e7, std::int64_t lon_e7);
    LatticeSquare make_square(std::int64_t lat0, std::int64_t lon0);

    OGRCoordinateTransformation& transform_;
    double cell_, inverse_cell_;
    std::int64_t spacing_;
    double inverse_spacing_;
    std::unordered_map<std::uint64_t, LatticeSquare> squares_;
    const LatticeSquare* last_ = nullptr;
};

}  // namespace veska::grid
