#pragma once
// Bins the points of one or more point files into one grid: one pass over the files,
// the grid growing with the points. Without a chosen CRS the grid is laid out in the
// default CRS of the data's centre (grid_crs.hpp), which is known only once every
// point has been seen: the pass runs in the default CRS of the first point, and again
// in the centre's when that turns out to be another one. A point file that is not a
// regular file (a pipe) is read once: a second pass over it is refused, naming the CRS
// to ask for.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cell_grid.hpp"
#include "formats/point_records.hpp"
#include "grid_crs.hpp"

namespace veska::grid {

/// What to grid and how.
struct GridRequest {
    std::vector<std::string> point_files;
    las::PointFormat format = las::PointFormat::text;
    double cell = 0.0;               ///< cell side, metres
    std::optional<int> epsg;         ///< the grid's CRS; the default of the data's centre when absent
    std::uint64_t max_tiles = 0;     ///< the most tiles the grid may hold in memory
    RowWindow rows;                  ///< the rows of cells binned; the others only measured
    std::vector<Statistic> stats;    ///< the statistics the grid is for
};

/// The latitude and longitude box of the points, units of 1e-7 degree; longitudes
/// also counted 0..360 degrees east, for data across the antimeridian.
struct PointBox {
    std::uint64_t points = 0;
    std::int64_t lat_min = 0, lat_max = 0, lon_min = 0, lon_max = 0, east_min = 0, east_max = 0;

    /// Widens the box to n points.
    void add(const std::int64_t* lat_e7, const std::int64_t* lon_e7, std::size_t n);
    /// The centre of the box in degrees; its longitude from the narrower of the two boxes.
    double centre_lat() const;
    double centre_lon() const;
};

/// The grid of the points and what was learnt on the way.
struct GriddedPoints {
    GridCrs crs;
    std::unique_ptr<CellGrid> grid;
    PointBox box;
    bool complete = true;   ///< the grid holds every point of the request's rows
    CellBox cells;          ///< the box of the cells of all points, binned or not
    /// The number of tiles the points of the request's rows reach, by row of tiles
    /// (CellGrid's tiles), whether the grid could hold them or not.
    std::map<std::int64_t, std::uint64_t> tiles_by_row;
};

/// Bins every point of the request's files that lies in its rows, as long as the grid
/// holds the tiles they need; beyond, the points are only placed, to learn the tiles
/// and the box that they need. Stops the run on an unreadable file or record, when
/// there are no points, when a point cannot be transformed or when a pass over a pipe
/// would have to run again.
GriddedPoints grid_points(const GridRequest& request);

/// The first of the request's files that cannot be read a second time, or nothing.
std::optional<std::string> read_once(const GridRequest& request);

/// "C x R cells of S m (N)": the size of a grid over the box.
std::string grid_size_text(const CellBox& box, double cell);

}  // namespace veska::grid
