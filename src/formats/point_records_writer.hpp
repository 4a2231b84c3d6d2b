#pragma once
// The writers of the point file's two record forms, on the layouts of
// point_records.hpp that its reader reads by. They run once per output point, so
// they are defined here, inline, and format straight into the output buffer. For
// the writing side only: it brings in vector intrinsics.
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/byte_stream.hpp"
#include "common/field_memo.hpp"
#include "common/fixed_fields.hpp"
#include "common/out_file.hpp"
#include "common/output_point.hpp"
#include "formats/point_records.hpp"

namespace veska::formats {

namespace point_words {

/// Rounds a scaled value to the nearest 32-bit integer, halves away from zero.
/// Values beyond the 32-bit range take the nearest limit; NaN takes the lowest. Out
/// of line: the records' words mostly take the vector path below, and this one,
/// inlined four times, would swell the loop that writes them.
std::int32_t scaled_i32(double v);

#if defined(__SSE2__)
/// The four words of a binary record at once, two values to a register: each lane
/// takes the same steps as scaled_i32 (truncation, the exact remainder, a step away
/// from zero at a half). False, with nothing stored, when a value is outside the
/// word's range or NaN; scaled_i32 then decides each one.
inline bool put_rounded_words(std::uint8_t* q, double v0, double v1, double v2, double v3)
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

}  // namespace point_words

/// Writes the binary point record of p: thr, lat, lon, h, the amplitude's low byte
/// and the low byte of the measurement index. The point is taken whole, its fields
/// read where the record needs them, as the loop that calls this is tuned for.
inline void write_binary_point(OutFile& out, const OutputPoint& p)
{
    using namespace binary_point;
    // Straight into the output buffer: a record built on the stack and copied costs
    // a stalled load on every point.
    auto* const rec = reinterpret_cast<std::uint8_t*>(out.reserve(size));
    const double thr_units = p.thr * units_per_hour, lat_units = p.lat * units_per_degree,
                 lon_units = p.lon * units_per_degree, h_units = p.h * units_per_metre;
#if defined(__SSE2__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // The four words lie one after the other from thr_at (point_records.hpp).
    if (!point_words::put_rounded_words(rec + thr_at, thr_units, lat_units, lon_units, h_units))
#endif
    {
        put_le_u32(rec + thr_at, static_cast<std::uint32_t>(point_words::scaled_i32(thr_units)));
        put_le_u32(rec + lat_at, static_cast<std::uint32_t>(point_words::scaled_i32(lat_units)));
        put_le_u32(rec + lon_at, static_cast<std::uint32_t>(point_words::scaled_i32(lon_units)));
        put_le_u32(rec + h_at, static_cast<std::uint32_t>(point_words::scaled_i32(h_units)));
    }
    put_le_u8(rec + ampl_at, static_cast<std::uint8_t>(p.ampl));
    put_le_u8(rec + index_at, static_cast<std::uint8_t>(p.i));
    out.commit(size);
}

/// Writes the text point line of p, with its block count when `with_count`. Fields
/// too wide for their columns are filled with asterisks and the line goes on. `memo`
/// keeps the time and latitude fields of the file's last line: the same memo for
/// every line of one file.
inline void write_text_point(OutFile& out, const OutputPoint& p, bool with_count, FieldMemo (&memo)[2])
{
    namespace col = text_point;
    static_assert(col::long_size + 1 <= 64);
    // The time, and on a line flown north or south the latitude, mostly print as in the
    // last line; longitude and height change from point to point and go together.
    char* const start = out.reserve(64);
    char* q = start;
    q = put_F<col::thr.width, col::thr.decimals>(q, p.thr, &memo[0]);
    q = put_F<col::lat.width, col::lat.decimals>(q, p.lat, &memo[1]);
    q = put_F_pair<col::lon.width, col::lon.decimals, col::h.width, col::h.decimals>(q, p.lon, p.h);
    *q++ = ' ';
    q = put_I<col::ampl.width>(q, p.ampl);
    q = put_I<col::index.width>(q, p.i);
    if (with_count) q = put_I<col::count.width>(q, p.count);
    *q++ = '\n';
    out.commit(static_cast<std::size_t>(q - start));
}

}  // namespace veska::formats
