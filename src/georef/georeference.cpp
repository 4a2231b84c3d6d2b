#include "georef/georeference.hpp"

#include <cmath>

#include "common/record_format.hpp"
#include "georef/riegl_cal.hpp"

namespace veska {

namespace {

constexpr double deg_to_rad = 0.01745329252;
constexpr double rad_to_deg = 57.29577951289617;
constexpr double kmh_to_mh = 1000;

/// One line of the calibration test file: the angles in degrees and the scan vector
/// after and before the calibration correction.
void write_cal_test(OutFile& out, std::int32_t iscan, std::int32_t scan_no, std::int32_t i, double theta,
                    double alpha, const double (&corr)[3], const double (&uncorr)[3])
{
    Line(out)
        .text("test ")
        .I(iscan, 6)
        .I(scan_no, 6)
        .I(i, 4)
        .F(theta * rad_to_deg, 7, 1)
        .F(alpha * rad_to_deg, 7, 1)
        .text(" r")
        .F(corr[0], 8, 2)
        .F(corr[1], 8, 2)
        .F(corr[2], 8, 2)
        .text(" u")
        .F(uncorr[0], 8, 2)
        .F(uncorr[1], 8, 2)
        .F(uncorr[2], 8, 2)
        .end();
}

/// The uncalibrated scan vector in the body frame (x forward, y right, z down): the
/// lever arm plus the beam of range r at deflection angle theta, whose sine and
/// cosine are taken from `tabled` when the table holds them.
[[gnu::always_inline]] inline void lever_arm_and_beam(const GeorefSetup& g, const ScanAngles* tabled, double theta, double r,
                                                      double (&v)[3])
{
    const RunControl& rc = *g.rc;
    double sin_theta, cos_theta;
    if (tabled) {
        sin_theta = tabled->sin_theta;
        cos_theta = tabled->cos_theta;
    } else {
        sin_theta = std::sin(theta);
        cos_theta = std::cos(theta);
    }
    v[0] = rc.offx;
    v[1] = rc.offy - sin_theta * r;
    v[2] = r * cos_theta + rc.offz;
}

}  // namespace

DeflectionTable::DeflectionTable(std::int32_t counts)
{
    if (counts > 0 && counts <= limit) {
        slots_.resize(static_cast<std::size_t>(counts));
        counts_ = counts;
    }
}

GroundPoint georeference(const GeorefSetup& g, const Measurement& m, std::int32_t i, std::int32_t scan_no,
                         std::int32_t iscan, const AircraftState& ac)
{
    GroundPoint gp = place_point(g, m, i, scan_no, iscan, ac);
    if (g.geoid) gp.h = reduce_to_geoid(*g.geoid, gp.glat, gp.glon, gp.h);
    return gp;
}

double reduce_to_geoid(const GeoidGrid& grid, double glat, double glon, double h)
{
    GeoidCell cell;
    return reduce_to_geoid(grid, glat, glon, h, cell);
}

double reduce_to_geoid(const GeoidGrid& grid, double glat, double glon, double h, GeoidCell& cell)
{
    const double x = (glat - grid.lat1) / grid.dlat + 1;
    const double y = (glon - grid.lon1) / grid.dlon + 1;
    return h - bilin(x, y, grid, cell);
}

GroundPoint place_point(const GeorefSetup& g, const Measurement& m, std::int32_t i, std::int32_t scan_no,
                        std::int32_t iscan, const AircraftState& ac)
{
    const RunControl& rc = *g.rc;
    GroundPoint gp;

    // Scan angles: signed angle from the scanner's zero, deflection from nadir.
    const ScanAngles* tabled = nullptr;
    if (g.deflection && g.deflection->holds(m.angle_key)) {
        tabled = &g.deflection->angles(m.angle_key, m.angle, rc.isign);
        gp.alpha = tabled->alpha;
        gp.theta = tabled->theta;
    } else {
        signed_angles(m.angle, rc.isign, gp.alpha, gp.theta);
    }
    const double r = m.range;

    if (rc.lgeoref) {
        // Each sine and cosine pair from one library call (as the compiler makes of the
        // two calls too), written straight to where it is used.
        double sH, cH, sp, cp, sr, cr;
        ::sincos(ac.heading * deg_to_rad, &sH, &cH);
        ::sincos(deg_to_rad * ac.pitch, &sp, &cp);
        ::sincos(deg_to_rad * ac.roll, &sr, &cr);
        const double cL = std::cos(deg_to_rad * ac.lat);

        // Scan vector in the body frame (x forward, y right, z down): lever arm plus
        // beam, or the calibrated vector in its place.
        double X, Y, Z;
        if (rc.lrcal) {
            const RieglCalibration& cal = *g.cal;
            double o1, o2, o3;
            if (g.calibration && m.angle_key >= 0)
                g.calibration->scan_vector(r, m.angle_key, gp.alpha, scan_no, o1, o2, o3);
            else
                riegl_cal(r, gp.alpha, scan_no, o1, o2, o3, cal.a, cal.b, cal.c, cal.d, cal.e, cal.eps);
            // The scanner frame runs down, backward, right.
            X = rc.offx - o2;
            Y = rc.offy + o3;
            Z = rc.offz + o1;
            if (i % 10 == 1 && iscan % 10 == 1 && g.test_out) {
                const double corr[3] = {X, Y, Z};
                double uncorr[3];
                lever_arm_and_beam(g, tabled, gp.theta, r, uncorr);
                write_cal_test(*g.test_out, iscan, scan_no, i, gp.theta, gp.alpha, corr, uncorr);
            }
        } else {
            double v[3];
            lever_arm_and_beam(g, tabled, gp.theta, r, v);
            X = v[0];
            Y = v[1];
            Z = v[2];
        }

        // Heading about z, pitch about y, roll about x; the down row negated to up.
        const double N = (cH * cp) * X + (cH * sp * sr - sH * cr) * Y + (cH * sp * cr + sH * sr) * Z;
        const double E = (sH * cp) * X + (sH * sp * sr + cH * cr) * Y + (sH * sp * cr - cH * sr) * Z;
        const double U = (sp * X - (cp * sr) * Y) - (cp * cr) * Z;

        gp.lat = N * deg_per_metre + ac.lat;
        gp.lon = ac.lon + E / (cL * nautical_metres_per_degree);
        gp.h = U + ac.h;
        gp.glat = gp.lat;
        gp.glon = gp.lon;
    } else {
        // No heading: the along-track and across-track beam components divided by the
        // speed stand in for latitude and longitude; the height drops by the vertical
        // beam component and the downward lever arm.
        const double V = ac.speed * kmh_to_mh;
        const double across = ac.roll * deg_to_rad + gp.theta;
        gp.lat = r * std::sin(ac.pitch * deg_to_rad) / V + m.thr;
        gp.lon = -(r * std::sin(across)) / V;
        gp.h = ac.h - (std::cos(ac.pitch * deg_to_rad) * std::cos(across)) * r - rc.offz;
        gp.glat = ac.lat;
        gp.glon = ac.lon;
    }

    return gp;
}

}  // namespace veska
