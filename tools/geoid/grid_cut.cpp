#include "grid_cut.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/out_file.hpp"
#include "common/record_format.hpp"
#include "common/stop.hpp"

namespace veska::geoid {

namespace {

/// Degrees to twelve decimals: a node's coordinate as the model means it (60.2, not
/// the 60.199999999999996 of origin + k * spacing), within 1e-12 degree of it.
double tidy(double v)
{
    char s[64];
    const auto end = std::to_chars(s, s + sizeof s, v, std::chars_format::fixed, 12).ptr;
    double t = v;
    std::from_chars(s, end, t);
    return t;
}

std::string show(double v)
{
    char s[32];
    const auto r = std::to_chars(s, s + sizeof s, tidy(v));
    return std::string(s, r.ptr);
}

/// Cells within which a box edge counts as on a node line: rounding of the node
/// coordinates must not add a node beyond one the edge lies on.
constexpr double on_node = 1e-9;

/// The nodes of `a`, every step-th, from the last at or below lo (shifted into the
/// axis's own degrees by `shift`) to the first at or above hi. False when they leave
/// an axis that does not run round the globe.
bool cover(const NodeAxis& a, double lo, double hi, long step, double shift, long& k_lo, long& k_hi)
{
    const double from = std::floor((lo - shift - a.first) / a.spacing + on_node);
    const double to = std::ceil((hi - shift - a.first) / a.spacing - on_node);
    if (a.period == 0 && (from < 0 || to > static_cast<double>(a.count - 1))) return false;
    k_lo = static_cast<long>(from);
    // At least one cell, also for a box on a single node line.
    const long cells = std::max(1L, (static_cast<long>(to) - k_lo + step - 1) / step);
    k_hi = k_lo + cells * step;
    return a.period > 0 || k_hi <= a.count - 1;
}

/// A cut along the longitudes in the box's convention: the model's own, or the model's
/// shifted by a turn.
bool cover_longitudes(const NodeAxis& a, const Box& box, long step, GridCut& cut)
{
    for (double shift : {0.0, 360.0, -360.0})
        if (cover(a, box.west, box.east, step, shift, cut.lon_lo, cut.lon_hi)) {
            cut.lon_shift = shift;
            return true;
        }
    return false;
}

std::string axis_range(const NodeAxis& a)
{
    return show(a.at(0)) + " to " + show(a.at(a.count - 1));
}

}  // namespace

GridCut cut_for(const GeoidModel& m, const Box& box, long step)
{
    GridCut cut;
    cut.step = step;
    const bool lat_ok = cover(m.lat, box.south, box.north, step, 0, cut.lat_lo, cut.lat_hi);
    const bool lon_ok = cover_longitudes(m.lon, box, step, cut);
    if (!lat_ok || !lon_ok) {
        std::string model = "latitudes " + axis_range(m.lat) + ", longitudes " +
                            (m.lon.period > 0 ? std::string("all round") : axis_range(m.lon));
        if (step > 1) model += ", every " + std::to_string(step) + "th node";
        stop("the box " + show(box.south) + "," + show(box.north) + "," + show(box.west) + "," + show(box.east) +
             " reaches outside the model " + m.name + " (" + model + ")");
    }
    return cut;
}

long fitting_step(const GeoidModel& m, const Box& box, long step)
{
    // Beyond a step as long as the box, the cut is one cell whatever the step.
    const long longest = static_cast<long>(std::max((box.north - box.south) / m.lat.spacing,
                                                    (box.east - box.west) / m.lon.spacing)) + 2;
    for (long s = step + 1; s <= longest; ++s) {
        GridCut cut;
        cut.step = s;
        if (cover(m.lat, box.south, box.north, s, 0, cut.lat_lo, cut.lat_hi) && cover_longitudes(m.lon, box, s, cut) &&
            cut.values() <= grid_capacity)
            return s;
    }
    return 0;
}

GridHeader header_of(const GeoidModel& m, const GridCut& cut)
{
    GridHeader h;
    h.lat1 = tidy(m.lat.at(cut.lat_lo));
    h.lat2 = tidy(m.lat.at(cut.lat_hi));
    h.lon1 = tidy(m.lon.at(cut.lon_lo) + cut.lon_shift);
    h.lon2 = tidy(m.lon.at(cut.lon_hi) + cut.lon_shift);
    h.dlat = tidy(static_cast<double>(cut.step) * m.lat.spacing);
    h.dlon = tidy(static_cast<double>(cut.step) * m.lon.spacing);
    // veska sizes the grid from the header alone, dropping the fraction.
    h.nlat = static_cast<long>((h.lat2 - h.lat1) / h.dlat + 1.5);
    h.nlon = static_cast<long>((h.lon2 - h.lon1) / h.dlon + 1.5);
    if (h.nlat != cut.rows() || h.nlon != cut.columns())
        stop(m.name + ": its spacing does not give veska's grid its own size (" + std::to_string(cut.rows()) + " x " +
             std::to_string(cut.columns()) + " nodes, read as " + std::to_string(h.nlat) + " x " +
             std::to_string(h.nlon) + ")");
    return h;
}

std::vector<float> read_values(const GeoidModel& m, const GridCut& cut)
{
    const long nlat = cut.rows(), nlon = cut.columns();
    const long span = cut.lon_hi - cut.lon_lo + 1;
    std::vector<float> values(static_cast<std::size_t>(nlat) * static_cast<std::size_t>(nlon));
    std::vector<float> row(static_cast<std::size_t>(span));
    long long holes = 0;
    double hole_lat = 0, hole_lon = 0;
    for (long r = 0; r < nlat; ++r) {
        const long k = cut.lat_lo + r * cut.step;
        read_row(m, m.lat.raster_index(k), cut.lon_lo, span, row.data());
        for (long c = 0; c < nlon; ++c) {
            const float v = row[static_cast<std::size_t>(c * cut.step)];
            if (is_hole(m, v) && holes++ == 0) {
                hole_lat = m.lat.at(k);
                hole_lon = m.lon.at(cut.lon_lo + c * cut.step) + cut.lon_shift;
            }
            values[static_cast<std::size_t>(r) * static_cast<std::size_t>(nlon) + static_cast<std::size_t>(c)] = v;
        }
    }
    if (holes > 0)
        stop(m.name + " has no data at " + std::to_string(holes) + " of the grid's " +
             std::to_string(static_cast<long long>(nlat) * nlon) + " nodes, the first at latitude " + show(hole_lat) +
             ", longitude " + show(hole_lon));
    return values;
}

std::string datum_record(const GeoidModel& m, long step)
{
    std::string r = "model=" + m.name + " vertical=" + m.vertical;
    if (!m.horizontal.empty()) r += " horizontal=" + m.horizontal;
    return r + " step=" + std::to_string(step);
}

void write_grid(OutFile& out, const GridHeader& h, const std::vector<float>& values, const std::string& record)
{
    FreeLine(out).item(h.lat1).item(h.lat2).item(h.lon1).item(h.lon2).item(h.dlat).item(h.dlon).item(record).end();
    constexpr long per_line = 10;
    for (long r = h.nlat - 1; r >= 0; --r) {
        const float* row = values.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(h.nlon);
        for (long c0 = 0; c0 < h.nlon; c0 += per_line) {
            FreeLine line(out);
            for (long c = c0; c < std::min(h.nlon, c0 + per_line); ++c) {
                char s[32];
                const auto e = std::to_chars(s, s + sizeof s, row[c]);
                line.item(std::string_view(s, static_cast<std::size_t>(e.ptr - s)));
            }
            line.end();
        }
    }
    out.close();
}

}  // namespace veska::geoid
