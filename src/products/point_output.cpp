// Height correction, averaging blocks and the output of surface points and scan
// centres. Everything here runs once per measurement or per output point, so the
// records are formatted straight into the output buffers; the point and centre
// records by their writers in formats, the listing's centre line here.
#include "products/point_output.hpp"

#include <cmath>
#include <cstdint>

#include "common/fixed_fields.hpp"
#include "common/record_format.hpp"
#include "formats/centre_records.hpp"
#include "formats/point_records_writer.hpp"

namespace veska {

namespace {

// Single-precision constants of the height correction and of the centre listing,
// widened to double for double-precision arithmetic.
constexpr double half = static_cast<double>(0.5f);
constexpr double xscan_step = static_cast<double>(0.01f);
constexpr double centre_listing_spacing = static_cast<double>(0.0083333f);  // hours, about 30 s

void keep_extremes(double v, double& lo, double& hi)
{
    // As "if (v < lo) lo = v", without a branch.
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
}

// Centre listing line: " " 2I6 F11.7 F10.6 F11.6 F8.2 1X I3 1X B7.7.
void write_centre_listing(OutFile& out, const OutputPoint& p, std::int32_t iscan, std::int32_t scan_no,
                          std::int32_t gps_sync_flags)
{
    char* const start = out.reserve(96);
    char* q = start;
    q = put_X(q, 1);
    q = put_I(q, iscan, 6);
    q = put_I(q, scan_no, 6);
    q = formats::put_centre_fields(q, p);
    q = put_X(q, 1);
    q = put_B(q, gps_sync_flags, 7, 7);
    *q++ = '\n';
    out.commit(static_cast<std::size_t>(q - start));
    out.line_done();
}

}  // namespace

void begin_points(Products& pr)
{
    pr.pcorr_min = no_min_yet;
    pr.pcorr_max = no_max_yet;
    pr.lat_min = no_min_yet;
    pr.lat_max = no_max_yet;
    pr.lon_min = no_min_yet;
    pr.lon_max = no_max_yet;
    pr.h_min = no_min_yet;
    pr.h_max = no_max_yet;
    pr.range_min = no_min_yet;
    pr.range_max = no_max_yet;
    pr.prev_theta = prev_theta_start;
    pr.last_centre_time = 0.0;
    begin_block(pr);
}

void begin_block(Products& pr)
{
    pr.c = 0;
    pr.sum_thr = 0;
    pr.sum_lat = 0;
    pr.sum_lon = 0;
    pr.sum_airh = 0;
    pr.sum_h = 0;
    pr.sum_theta = 0;
    pr.sum_ampl = 0;
}

void height_correction(std::int32_t i, std::int32_t n, const RunControl& rc, double& x, double& pcorr)
{
    x = (static_cast<double>(i) - half * static_cast<double>(n)) * xscan_step;
    double t = rc.poly4 * x + rc.poly3;
    t = t * x;
    t = t + rc.poly2;
    t = t * x;
    t = t + rc.poly1;
    pcorr = t * (x * x);
}

void fill_correction_table(CorrectionTable& t, std::int32_t n, const RunControl& rc)
{
    const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
    t.xscan.resize(count);
    t.pcorr.resize(count);
    for (std::size_t k = 0; k < count; ++k)
        height_correction(static_cast<std::int32_t>(k + 1), n, rc, t.xscan[k], t.pcorr[k]);
}

void correct_height(Products& pr, std::int32_t i, std::int32_t n, OutputPoint& p, const RunControl& rc,
                    std::int32_t iscan, OutFile& test_pcorr)
{
    double x, pcorr;
    height_correction(i, n, rc, x, pcorr);
    apply_correction(pr, x, pcorr, p, iscan, test_pcorr);
}

void apply_correction(Products& pr, double x, double pcorr, OutputPoint& p, std::int32_t iscan, OutFile& test_pcorr)
{
    pr.xscan = x;
    pr.pcorr = pcorr;
    keep_extremes(pcorr, pr.pcorr_min, pr.pcorr_max);

    // Height correction test line of the scans 1, 501, 1001 ...: the height before the correction.
    if (iscan % 500 == 1 && std::fabs(p.h) < 3.0) {
        char* const start = test_pcorr.reserve(32);
        char* q = start;
        q = put_F<9, 3>(q, x);
        q = put_F<9, 3>(q, p.h);
        q = put_F<9, 3>(q, pcorr);
        *q++ = '\n';
        test_pcorr.commit(static_cast<std::size_t>(q - start));
    }
    p.h = p.h - pcorr;
}

bool average_point(Products& pr, std::int32_t i, OutputPoint& p, std::int32_t navg)
{
    if (navg <= 1) return true;
    if (i % navg != 0) {
        pr.sum_thr += p.thr;
        pr.sum_lat += p.lat;
        pr.sum_lon += p.lon;
        pr.sum_airh += p.airh;
        pr.sum_h += p.h;
        pr.sum_theta += p.theta;
        pr.sum_ampl += static_cast<double>(p.ampl);
        pr.c += 1;
        return false;
    }
    if (pr.c == 0) {
        // A closing measurement with an empty block is discarded; it starts nothing.
        begin_block(pr);
        return false;
    }

    // Close the block: the output point is its mean; the measurement at hand starts the next one.
    const OutputPoint m = p;
    const double c = static_cast<double>(pr.c);
    p.thr = pr.sum_thr / c;
    p.lat = pr.sum_lat / c;
    p.lon = pr.sum_lon / c;
    p.airh = pr.sum_airh / c;
    p.h = pr.sum_h / c;
    p.theta = pr.sum_theta / c;
    p.ampl = static_cast<std::int32_t>(pr.sum_ampl / c + 0.5);
    p.count = pr.c;
    p.i = m.i;
    p.range = m.range;

    pr.sum_thr = m.thr;
    pr.sum_lat = m.lat;
    pr.sum_lon = m.lon;
    pr.sum_airh = m.airh;
    pr.sum_h = m.h;
    pr.sum_theta = m.theta;
    pr.sum_ampl = static_cast<double>(m.ampl);
    pr.c = 1;
    return true;
}

void write_point(Products& pr, const OutputPoint& p, const RunControl& rc, std::int32_t iscan, std::int32_t scan_no,
                 std::int32_t gps_sync_flags, const ProductFiles& files)
{
    if (rc.lpts) {
        keep_extremes(p.lat, pr.lat_min, pr.lat_max);
        keep_extremes(p.lon, pr.lon_min, pr.lon_max);
        keep_extremes(p.h, pr.h_min, pr.h_max);
        if (files.points) {
            if (formats::point_format_of(rc.iout_type) == formats::PointFormat::binary)
                formats::write_binary_point(*files.points, p);
            else
                formats::write_text_point(*files.points, p, formats::text_point_has_count(rc.navg), pr.record_fields);
        }
    }

    // A change of side of nadir from the previous output point marks the centre of the scan.
    if (pr.prev_theta < 0 && p.theta >= 0) {
        if (iscan == 1 || p.thr - pr.last_centre_time > centre_listing_spacing) {
            write_centre_listing(*files.listing, p, iscan, scan_no, gps_sync_flags);
            pr.last_centre_time = p.thr;
        }
        formats::write_centre_record(*files.centre, p);
    }
    pr.prev_theta = p.theta;
}

}  // namespace veska
