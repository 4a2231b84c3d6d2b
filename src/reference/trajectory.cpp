#include "reference/trajectory.hpp"

#include <array>
#include <cmath>
#include <span>

#include "common/record_format.hpp"
#include "common/stop.hpp"

namespace veska {

namespace {

constexpr double one_second = 1.0 / 3600.0;  // hours
constexpr double degree = 0.01745329252;      // radians per degree
constexpr float kmh_per_ms = 3.6f;            // single precision, as the speeds are

/// Ground speeds of every interval and the two-line statistics report.
void report_speeds(Trajectory& traj, OutFile& listing)
{
    std::vector<GpsPoint>& p = traj.points;
    double min_spacing = spacing_start, max_spacing = 0;
    float min_speed = spacing_start, max_speed = -spacing_start;
    for (std::size_t k = 1; k < p.size(); ++k) {
        double s = (p[k].t - p[k - 1].t) * 3600;
        double dlat = p[k].lat - p[k - 1].lat;
        double east = std::cos(degree * p[k].lat) * (p[k].lon - p[k - 1].lon);
        double d = sphere_metres_per_degree * std::sqrt(dlat * dlat + east * east);
        float v = static_cast<float>(d / s * static_cast<double>(kmh_per_ms));
        p[k].speed = v;
        if (s > max_spacing) max_spacing = s;
        if (s < min_spacing) min_spacing = s;
        if (v > max_speed) max_speed = v;
        if (v < min_speed) min_speed = v;
    }
    if (p.size() >= 2) p[0].speed = p[1].speed;

    Line(listing)
        .slash()
        .text(" GPS read:")
        .I(traj.ngps, 6)
        .text(" gps/attitude data, min max spacing (sec):")
        .F(min_spacing, 9, 2)
        .F(max_spacing, 9, 2)
        .slash()
        .text(" minimum and maximum velocity (km/h): ")
        .F(min_speed, 8, 1)
        .F(max_speed, 8, 1)
        .end();
}

}  // namespace

void readgps(FreeReader& in, const RunControl& rc, Trajectory& traj, OutFile& listing)
{
    const double tlo = rc.t1 - one_second;
    const double thi = rc.t2 + one_second;
    traj.points.clear();

    GpsPoint g;
    const std::array<Field, 7> fields{Field::real(g.t, "t"),         Field::real(g.lat, "lat"),
                                      Field::real(g.lon, "lon"),     Field::real(g.h, "h"),
                                      Field::real(g.pitch, "pitch"), Field::real(g.roll, "roll"),
                                      Field::real(g.heading, "heading")};
    const std::span<const Field> record(fields.data(), rc.lattit ? 7 : 4);

    for (;;) {
        // An end of file, also inside a record, ends the reading; a partial record is dropped.
        if (in.read(record) < record.size()) break;
        if (rc.lattit) {
            if (g.heading > 180) g.heading = g.heading - 360;
        } else {
            g.pitch = g.roll = g.heading = 0;
        }
        if (g.t < tlo) continue;
        if (g.t > thi) break;
        traj.points.push_back(g);
        // A full table ends the run, whether or not more records follow.
        if (traj.points.size() >= static_cast<std::size_t>(nmax)) stop("*** too many gps points - increase nmax");
    }
    traj.ngps = static_cast<std::int32_t>(traj.points.size());
    report_speeds(traj, listing);
}

void reset_extremes(Trajectory& traj)
{
    traj.elev_min = no_min_yet;
    traj.elev_max = no_max_yet;
}

void report_gap(const GapNote& note, OutFile& listing)
{
    if (!note.due) return;
    Line(listing)
        .text(" *** gps time gap >")
        .F(1.0, 5, 2)
        .text(" sec, ")
        .text("scans skipped at time: ")
        .F(note.ta, 9, 4)
        .F(note.thr, 9, 4)
        .end();
}

Lookup gps_interp(Trajectory& traj, double thr, const RunControl& rc, AircraftState& state, OutFile& listing)
{
    GapNote note;
    const Lookup look = locate_state(traj, thr, rc, state, note);
    report_gap(note, listing);
    return look;
}

Lookup locate_state(Trajectory& traj, double thr, const RunControl& rc, const Misalignment& mis, AircraftState& state,
                    GapNote& note)
{
    const GpsPoint* p = traj.points.data();  // point k at p[k - 1]
    const std::int32_t ngps = traj.ngps;

    // Search onward from the interval of the previous call; never back.
    if (ngps >= 1) {
        while (p[traj.igps].t < thr) {  // t(igps + 1) < thr
            ++traj.igps;
            if (traj.igps > ngps - 1) {
                traj.igps = ngps - 1;
                break;
            }
        }
    }

    // An interval already found usable needs no second look; otherwise, without two
    // stored points, or with thr at or before the first point while the search has not
    // left its start, there is no bracketing interval: a gap.
    double ta = 0, dt = 0;
    if (traj.igps == traj.usable) {
        ta = p[traj.igps - 1].t;
        dt = p[traj.igps].t - ta;
    } else {
        if (ngps >= 2 && traj.igps >= 1) {
            ta = p[traj.igps - 1].t;
            dt = p[traj.igps].t - ta;
        } else if (ngps >= 1) {
            ta = p[0].t;
        }
        bool bracketed = ngps >= 2 && traj.igps >= 1;
        if (!bracketed || dt <= 0 || dt * 3600 > 1) {
            note.due = !traj.gap_reported;
            note.ta = ta;
            note.thr = thr;
            traj.gap_reported = true;
            return Lookup::gap;
        }
        traj.usable = traj.igps;
        // Across the +-180 degree seam the heading is interpolated the short way round.
        double ha = p[traj.igps - 1].heading, hb = p[traj.igps].heading;
        if (ha > 90 && hb < -90)
            hb = hb + 360;
        else if (ha < -90 && hb > 90)
            ha = ha + 360;
        traj.heading_a = ha;
        traj.heading_b = hb;
    }
    traj.gap_reported = false;

    double w = (thr - ta) / dt;
    if (w < 0) w = 0;
    if (w > 1) w = 1;
    const GpsPoint& a = p[traj.igps - 1];
    const GpsPoint& b = p[traj.igps];

    double lat = (1 - w) * a.lat + w * b.lat;
    double lon = (1 - w) * a.lon + w * b.lon;
    double h = (1 - w) * a.h + w * b.h;
    if (lat < rc.latmin || lat > rc.latmax || lon < rc.lonmin || lon > rc.lonmax) return Lookup::outside;

    if (h < traj.elev_min) traj.elev_min = h;
    if (h > traj.elev_max) traj.elev_max = h;

    state.lat = lat;
    state.lon = lon;
    state.h = h;
    state.pitch = (1 - w) * a.pitch + w * b.pitch + mis.dpitch;
    state.roll = (1 - w) * a.roll + w * b.roll + mis.droll;
    state.heading = (1 - w) * traj.heading_a + w * traj.heading_b + mis.dhead;
    // Only the simplified mode divides by the speed.
    if (!rc.lgeoref) state.speed = (1 - w) * static_cast<double>(a.speed) + w * static_cast<double>(b.speed);
    return Lookup::state;
}

}  // namespace veska
