#include "line_box.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <memory>

#include "common/free_reader.hpp"
#include "common/stop.hpp"
#include "formats/control_file.hpp"
#include "line/flight_line.hpp"
#include "line/line_report.hpp"

namespace veska::geoid {

namespace {

/// Kilometres of a degree of latitude, the least on the ellipsoid (at the equator); of
/// a degree of longitude at the equator, the least times the cosine of the latitude.
constexpr double km_per_degree_lat = 110.57;
constexpr double km_per_degree_lon = 111.32;
constexpr double pi = 3.14159265358979323846;

bool parse_degrees(std::string_view s, double& v)
{
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(v);
}

std::string show(double v)
{
    char s[32];
    const auto r = std::to_chars(s, s + sizeof s, v);
    return std::string(s, r.ptr);
}

}  // namespace

std::string parse_box(const std::string& text, Box& box)
{
    double v[4];
    std::string_view rest = text;
    for (int k = 0; k < 4; ++k) {
        const std::size_t comma = rest.find(',');
        if ((k < 3) != (comma != std::string_view::npos) || !parse_degrees(rest.substr(0, comma), v[k]))
            return "the box must be four numbers S,N,W,E in degrees, found '" + text + "'";
        if (k < 3) rest.remove_prefix(comma + 1);
    }
    box = {v[0], v[1], v[2], v[3]};
    return box_fault(box);
}

std::string box_fault(const Box& b)
{
    if (!(b.south >= -90 && b.north <= 90)) return "the box's latitudes must lie within -90 and 90";
    if (!(b.south <= b.north))
        return "the box's south (" + show(b.south) + ") must not be north of its north (" + show(b.north) + ")";
    if (!(b.west >= -180 && b.east <= 360)) return "the box's longitudes must lie within -180 and 360";
    if (!(b.west <= b.east))
        return "the box's west (" + show(b.west) + ") must not be east of its east (" + show(b.east) +
               "); a box across the antimeridian is given from 0 to 360 degrees east (" + show(b.west) + "," +
               show(b.east + 360) + "), and so must be the longitudes of the line it serves";
    if (!(b.east - b.west < 360)) return "the box spans a whole turn of longitude";
    return {};
}

Box widen(const Box& b, double km)
{
    Box w;
    w.south = std::max(-90.0, b.south - km / km_per_degree_lat);
    w.north = std::min(90.0, b.north + km / km_per_degree_lat);
    // The parallel nearest a pole is the shortest: its degree of longitude counts.
    const double poleward = std::max(std::fabs(w.south), std::fabs(w.north));
    const double km_per_lon = km_per_degree_lon * std::cos(poleward * pi / 180);
    const double dlon = km > 0 ? km / km_per_lon : 0;
    w.west = b.west - dlon;
    w.east = b.east + dlon;
    if (!(km_per_lon > 0) || !(w.east - w.west < 360))
        stop("the box widened by " + show(km) + " km reaches round a pole (latitude " + show(poleward) +
             "): veska's grid cannot cover it");
    return w;
}

LineBox line_box(const std::string& control, double margin_km)
{
    auto line = std::make_unique<FlightLine>();
    {
        FreeReader in;
        in.open(control);
        line->rc = read_control(in);
    }
    take_names_from(line->rc, std::filesystem::path(control).parent_path().string());
    open_line(*line);
    // The grid being made is the line's geoid file, perhaps not there yet: only the
    // trajectory is read.
    line->rc.geoidfile = name_field("0");
    line->rc.lgeoid = false;
    LineReport quiet = LineReport::silent();
    read_reference(*line, quiet);

    const RunControl& rc = line->rc;
    LineBox lb;
    lb.inputs = {control, file_name(rc.scanfile), file_name(rc.gpsfile)};
    // Every record veska keeps (the time window and a second each side) and those of
    // them inside the position window.
    const Box none{90, -90, 360, -360};
    Box all = none, inside = none;
    const auto extend = [](Box& b, const GpsPoint& p) {
        b.south = std::min(b.south, p.lat);
        b.north = std::max(b.north, p.lat);
        b.west = std::min(b.west, p.lon);
        b.east = std::max(b.east, p.lon);
    };
    for (const GpsPoint& p : line->traj.points) {
        extend(all, p);
        if (p.lat < rc.latmin || p.lat > rc.latmax || p.lon < rc.lonmin || p.lon > rc.lonmax) continue;
        extend(inside, p);
        ++lb.records;
    }
    if (lb.records == 0) stop(control + ": the trajectory has no record inside the line's time and position windows");
    if (inside.east - inside.west > 180)
        stop(control + ": the trajectory's longitudes run from " + show(inside.west) + " to " + show(inside.east) +
             ": a line across the antimeridian needs its longitudes from 0 to 360 degrees east");
    // The aircraft's states lie between the records, and those outside the position
    // window give no point: the box of the records, held to the window.
    const Box b{std::max(all.south, rc.latmin), std::min(all.north, rc.latmax), std::max(all.west, rc.lonmin),
                std::min(all.east, rc.lonmax)};
    lb.box = widen(b, margin_km);
    return lb;
}

}  // namespace veska::geoid
