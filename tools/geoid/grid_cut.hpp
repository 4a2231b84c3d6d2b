#pragma once
// The part of a geoid model that becomes veska's geoid grid: the model's own nodes
// (every step-th of them) from the last at or south-west of a box to the first at or
// north-east of it, so that every point inside the box has its four neighbours in the
// grid; their values, and the grid file that veska reads.
#include <string>
#include <vector>

#include "geoid_model.hpp"
#include "line_box.hpp"

namespace veska {
class OutFile;
}

namespace veska::geoid {

/// Values veska's geoid grid holds at most.
constexpr long long grid_capacity = 500000;

/// Nodes of the model along both axes, as node indices of its NodeAxis.
struct GridCut {
    long lat_lo = 0, lat_hi = 0;  ///< first and last row, south to north
    long lon_lo = 0, lon_hi = 0;  ///< first and last column, west to east
    double lon_shift = 0;         ///< degrees added to the model's longitudes: 0 or +-360, to the box's convention
    long step = 1;
    long rows() const { return (lat_hi - lat_lo) / step + 1; }
    long columns() const { return (lon_hi - lon_lo) / step + 1; }
    long long values() const { return static_cast<long long>(rows()) * columns(); }
};

/// The cut of every step-th node that covers the box. Stops the run when the box
/// reaches outside the model, naming both.
GridCut cut_for(const GeoidModel& m, const Box& box, long step);

/// The smallest step above `step` whose cut lies inside the model and holds at most
/// grid_capacity values; 0 when there is none.
long fitting_step(const GeoidModel& m, const Box& box, long step);

/// The six header values of the grid file, and the size veska computes from them.
struct GridHeader {
    double lat1 = 0, lat2 = 0, lon1 = 0, lon2 = 0, dlat = 0, dlon = 0;
    long nlat = 0, nlon = 0;
};

/// The header of a cut. Stops the run when veska would not compute the cut's size from it.
GridHeader header_of(const GeoidModel& m, const GridCut& cut);

/// The cut's values in single precision, G(r, c) at (r - 1) * nlon + (c - 1) with row
/// 1 the southernmost. Stops the run when any is a hole, naming how many and where
/// the first is.
std::vector<float> read_values(const GeoidModel& m, const GridCut& cut);

/// The datum record that follows the six header values on the grid's first line:
/// "model=NAME vertical=CRS [horizontal=CRS] step=N".
std::string datum_record(const GeoidModel& m, long step);

/// Writes the grid file: the header line (the six values, then `record`, which veska's
/// reader passes over), then the rows from north to south, each starting a line and
/// ten values a line, every value in the shortest text that reads back as its float.
void write_grid(OutFile& out, const GridHeader& h, const std::vector<float>& values, const std::string& record);

}  // namespace veska::geoid
