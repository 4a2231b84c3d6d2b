// Height correction, averaging blocks and the output of surface points and scan
// centres. Everything here runs once per measurement or per output point, so the
// records are formatted straight into the output buffers.
#include "products/point_output.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/byte_stream.hpp"
#include "common/fixed_fields.hpp"
#include "common/record_format.hpp"

namespace veska {

namespace {

// Single-precision constants of the height correction and of the centre listing,
// widened to double for double-precision arithmetic.
constexpr double half = static_cast<double>(0.5f);
constexpr double xscan_step = static_cast<double>(0.01f);
constexpr double centre_listing_spacing = static_cast<double>(0.0083333f);  // hours, about 30 s

constexpr std::size_t binary_record_size = 18;

// Rounds a scaled value to the nearest 32-bit integer, halves away from zero.
// Values beyond the 32-bit range take the nearest limit; NaN takes the lowest.
std::int32_t scaled_i32(double v)
{
    // Truncate, then step away from zero on a remainder of a half or more; the
    // remainder is exact in this range, and the step cannot leave it.
    if (std::fabs(v) < 2147483647.0) {
        auto t = static_cast<std::int32_t>(v);
        const double rest = v - static_cast<double>(t);
        t += static_cast<std::int32_t>(rest >= 0.5) - static_cast<std::int32_t>(rest <= -0.5);  // no branch to mispredict
        return t;
    }
    if (std::isnan(v)) return std::numeric_limits<std::int32_t>::min();
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    // Left: v between -2^31 and -(2^31 - 1), which truncates to -(2^31 - 1).
    return v - -2147483647.0 <= -0.5 ? std::numeric_limits<std::int32_t>::min() : -2147483647;
}

void keep_extremes(double v, double& lo, double& hi)
{
    // As "if (v < lo) lo = v", without a branch.
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
}

#if defined(__SSE2__)
// The four words of a binary record at once, two values to a register: each lane
// takes the same steps as scaled_i32 (truncation, the exact remainder, a step away
// from zero at a half). False, with nothing stored, when a value is outside the
// word's range or NaN; scaled_i32 then decides each one.
bool put_rounded_words(std::uint8_t* q, double v0, double v1, double v2, double v3)
{
    const __m128d a = _mm_set_pd(v1, v0), b = _mm_set_pd(v3, v2);
    const __m128d sign = _mm_set1_pd(-0.0), limit = _mm_set1_pd(2147483647.0);
    const __m128d inside = _mm_and_pd(_mm_cmplt_pd(_mm_andnot_pd(sign, a), limit),
                                      _mm_cmplt_pd(_mm_andnot_pd(sign, b), limit));
    if (_mm_movemask_pd(inside) != 3) return false;
    const __m128d half = _mm_set1_pd(0.5), minus_half = _mm_set1_pd(-0.5);
    auto round_pair = [&](__m128d v) {
        const __m128i t = _mm_cvttpd_epi32(v);  // two words in the low half
        const __m128d rest = _mm_sub_pd(v, _mm_cvtepi32_pd(t));
        // All ones where the rest is at least a half (up) or at most minus a half (down).
        const __m128i up = _mm_castpd_si128(_mm_cmpge_pd(rest, half));
        const __m128i down = _mm_castpd_si128(_mm_cmple_pd(rest, minus_half));
        const __m128i step = _mm_shuffle_epi32(_mm_sub_epi32(down, up), _MM_SHUFFLE(3, 3, 2, 0));
        return _mm_add_epi32(t, step);
    };
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q), _mm_unpacklo_epi64(round_pair(a), round_pair(b)));
    return true;
}
#endif

// Binary surface point record: thr, lat, lon in units of 1e-7, h in millimetres,
// the amplitude byte and the low byte of the measurement index.
void write_binary_record(OutFile& out, const OutputPoint& p)
{
    // Straight into the output buffer: a record built on the stack and copied costs
    // a stalled load on every point.
    auto* const rec = reinterpret_cast<std::uint8_t*>(out.reserve(binary_record_size));
    const double thr = p.thr * 10000000.0, lat = p.lat * 10000000.0, lon = p.lon * 10000000.0, h = p.h * 1000.0;
    std::uint8_t* q = rec + 16;
#if defined(__SSE2__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (!put_rounded_words(rec, thr, lat, lon, h))
#endif
    {
        q = put_le_u32(rec, static_cast<std::uint32_t>(scaled_i32(thr)));
        q = put_le_u32(q, static_cast<std::uint32_t>(scaled_i32(lat)));
        q = put_le_u32(q, static_cast<std::uint32_t>(scaled_i32(lon)));
        q = put_le_u32(q, static_cast<std::uint32_t>(scaled_i32(h)));
    }
    q = put_le_u8(q, static_cast<std::uint8_t>(p.ampl));
    put_le_u8(q, static_cast<std::uint8_t>(p.i));
    out.commit(binary_record_size);
}

// Text surface point record: F9.6 F10.6 F11.6 F8.2 1X I3 I4, then I3 count when averaging.
// The time, and on a line flown north or south the latitude, mostly print as in the
// last record; longitude and height change from point to point and go together.
void write_text_record(OutFile& out, const OutputPoint& p, bool with_count, FieldMemo (&memo)[2])
{
    char* const start = out.reserve(64);
    char* q = start;
    q = put_F<9, 6>(q, p.thr, &memo[0]);
    q = put_F<10, 6>(q, p.lat, &memo[1]);
    q = put_F_pair<11, 6, 8, 2>(q, p.lon, p.h);
    *q++ = ' ';
    q = put_I<3>(q, p.ampl);
    q = put_I<4>(q, p.i);
    if (with_count) q = put_I<3>(q, p.count);
    *q++ = '\n';
    out.commit(static_cast<std::size_t>(q - start));
}

// The fields a centre shares between the listing and the centre file:
// F11.7 F10.6 F11.6 F8.2 1X I3 holding thr, lat, lon, h and ampl.
char* put_centre_fields(char* q, const OutputPoint& p)
{
    q = put_F<11, 7>(q, p.thr);
    q = put_F<10, 6>(q, p.lat);
    q = put_F<11, 6>(q, p.lon);
    q = put_F<8, 2>(q, p.h);
    *q++ = ' ';
    return put_I<3>(q, p.ampl);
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
    q = put_centre_fields(q, p);
    q = put_X(q, 1);
    q = put_B(q, gps_sync_flags, 7, 7);
    *q++ = '\n';
    out.commit(static_cast<std::size_t>(q - start));
    out.line_done();
}

// Centre point record: " " F11.7 F10.6 F11.6 F8.2 1X I3 2F8.2.
void write_centre_record(OutFile& out, const OutputPoint& p)
{
    char* const start = out.reserve(96);
    char* q = start;
    q = put_X(q, 1);
    q = put_centre_fields(q, p);
    q = put_F<8, 2>(q, p.airh);
    q = put_F<8, 2>(q, p.range);
    *q++ = '\n';
    out.commit(static_cast<std::size_t>(q - start));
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
            if (rc.iout_type == 2)
                write_binary_record(*files.points, p);
            else
                write_text_record(*files.points, p, rc.navg > 1, pr.record_fields);
        }
    }

    // A change of side of nadir from the previous output point marks the centre of the scan.
    if (pr.prev_theta < 0 && p.theta >= 0) {
        if (iscan == 1 || p.thr - pr.last_centre_time > centre_listing_spacing) {
            write_centre_listing(*files.listing, p, iscan, scan_no, gps_sync_flags);
            pr.last_centre_time = p.thr;
        }
        write_centre_record(*files.centre, p);
    }
    pr.prev_theta = p.theta;
}

}  // namespace veska
