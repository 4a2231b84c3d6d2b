#include "las14_file.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include "common/byte_stream.hpp"
#include "common/stop.hpp"
#include "las_bytes.hpp"

namespace veska::las {

namespace {

constexpr double z_scale = 0.001;  // metres
constexpr double z_units = 1000.0;
constexpr double int32_lo = static_cast<double>(std::numeric_limits<std::int32_t>::min());
constexpr double int32_hi = static_cast<double>(std::numeric_limits<std::int32_t>::max());

/// The WKT record's text: the WKT and its closing NUL.
std::size_t wkt_bytes(const Las14Info& info) { return info.wkt.size() + 1; }

std::size_t point_data_offset(const Las14Info& info) { return header14_size + vlr14_header_size + wkt_bytes(info); }

/// v rounded to the nearest whole number (halves to even), for |v| below 2^51: adding
/// and taking away 1.5 * 2^52 leaves no fraction, without a call into the maths library
/// (IEEE arithmetic, as the build keeps it, does not fold the two away). A larger value
/// comes back as large, for the range check.
inline double nearest_whole(double v)
{
    constexpr double shift = 6755399441055744.0;
    const double t = v + shift;
    return t - shift;
}

}  // namespace

std::vector<std::uint8_t> encode_header14(const Las14Summary& s, const Las14Info& info)
{
    std::vector<std::uint8_t> h(point_data_offset(info), 0);
    std::uint8_t* p = h.data();
    p = put_chars(p, "LASF", 4);
    p = put_le_u16(p, info.source_id);
    // Global encoding: the coordinate system as WKT, and the GPS time scale.
    p = put_le_u16(p, static_cast<std::uint16_t>(encoding_wkt | (info.adjusted_gps_time ? encoding_adjusted_gps_time : 0)));
    p += 16;  // project id (GUID): none
    p = put_le_u8(p, 1);  // version 1.4
    p = put_le_u8(p, 4);
    p = put_chars(p, "OTHER", 32);
    p = put_chars(p, "veska-las", 32);
    p = put_le_u16(p, info.creation_day);
    p = put_le_u16(p, info.creation_year);
    p = put_le_u16(p, static_cast<std::uint16_t>(header14_size));
    p = put_le_u32(p, static_cast<std::uint32_t>(point_data_offset(info)));
    p = put_le_u32(p, 1);  // one variable length record: the WKT
    p = put_le_u8(p, 6);   // point data record format 6
    p = put_le_u16(p, static_cast<std::uint16_t>(point6_record_size));
    // The legacy point counts stay 0 for record formats 6 and up.
    for (int k = 0; k < 6; ++k) p = put_le_u32(p, 0);
    p = put_f64(p, info.xy_scale);
    p = put_f64(p, info.xy_scale);
    p = put_f64(p, z_scale);
    p = put_f64(p, s.x_offset);
    p = put_f64(p, s.y_offset);
    p = put_f64(p, 0.0);
    const std::int32_t lo[3] = {s.x_min, s.y_min, s.z_min}, hi[3] = {s.x_max, s.y_max, s.z_max};
    const double scale[3] = {info.xy_scale, info.xy_scale, z_scale}, offset[3] = {s.x_offset, s.y_offset, 0.0};
    p = put_bounds(p, s.points > 0, lo, hi, scale, offset);
    p = put_le_u32(p, 0);  // start of waveform data: none (8 bytes)
    p = put_le_u32(p, 0);
    p = put_le_u32(p, 0);  // start of the first extended record: none (8 bytes)
    p = put_le_u32(p, 0);
    p = put_le_u32(p, 0);  // number of extended records
    p = put_le_u32(p, static_cast<std::uint32_t>(s.points));
    p = put_le_u32(p, static_cast<std::uint32_t>(s.points >> 32));
    // Every point is return 1 of 1.
    p = put_le_u32(p, static_cast<std::uint32_t>(s.points));
    p = put_le_u32(p, static_cast<std::uint32_t>(s.points >> 32));
    p += 14 * 8;

    // Variable length record: the coordinate system as OGC WKT, NUL-terminated.
    p = put_le_u16(p, 0);  // reserved
    p = put_chars(p, "LASF_Projection", 16);
    p = put_le_u16(p, wkt_record_id);
    p = put_le_u16(p, static_cast<std::uint16_t>(wkt_bytes(info)));
    p = put_chars(p, "OGC coordinate system WKT", 32);
    std::memcpy(p, info.wkt.data(), info.wkt.size());
    return h;
}

Las14Writer::Las14Writer(int fd, std::string name, Las14Info info)
    : fd_(fd), name_(std::move(name)), info_(std::move(info)), inverse_scale_(1.0 / info_.xy_scale), records_(fd, name_)
{
    if (wkt_bytes(info_) > 65535) stop("the coordinate system's WKT is longer than a LAS record holds");
    const std::vector<std::uint8_t> header = encode_header14(summary_, info_);
    write_records(fd_, header.data(), header.size(), name_);
}

void Las14Writer::first_point(const Las14Point& p)
{
    const double step = info_.xy_offset_step;
    summary_.x_offset = std::floor(p.x / step) * step;
    summary_.y_offset = std::floor(p.y / step) * step;
}

void Las14Writer::add(const Las14Point* points, std::size_t n)
{
    if (n == 0) return;
    Las14Summary& s = summary_;
    if (s.points == 0) first_point(points[0]);
    const double xo = s.x_offset, yo = s.y_offset, inv = inverse_scale_;
    // The bounds in local variables while the batch is encoded, merged at its end.
    std::int32_t x0 = s.x_min, x1 = s.x_max, y0 = s.y_min, y1 = s.y_max, z0 = s.z_min, z1 = s.z_max;
    if (s.points == 0) {
        x0 = y0 = z0 = std::numeric_limits<std::int32_t>::max();
        x1 = y1 = z1 = std::numeric_limits<std::int32_t>::min();
    }
    for (std::size_t k = 0; k < n; ++k) {
        const Las14Point& q = points[k];
        const double xs = nearest_whole((q.x - xo) * inv), ys = nearest_whole((q.y - yo) * inv);
        const double zs = nearest_whole(q.z * z_units);
        if (!(xs >= int32_lo && xs <= int32_hi && ys >= int32_lo && ys <= int32_hi && zs >= int32_lo && zs <= int32_hi)) {
            const std::string number = std::to_string(s.points + k + 1);
            if (!(zs >= int32_lo && zs <= int32_hi)) stop("point " + number + ": the height does not fit a 32-bit LAS coordinate");
            stop("point " + number + ": X or Y lies more than 2^31 steps of " + std::to_string(info_.xy_scale) +
                 " from the offsets of the first point and does not fit a 32-bit LAS coordinate");
        }
        const auto x = static_cast<std::int32_t>(xs), y = static_cast<std::int32_t>(ys), z = static_cast<std::int32_t>(zs);
        x0 = x < x0 ? x : x0, x1 = x > x1 ? x : x1;
        y0 = y < y0 ? y : y0, y1 = y > y1 ? y : y1;
        z0 = z < z0 ? z : z0, z1 = z > z1 ? z : z1;

        if (RecordStream::buffer_size - used_ < point6_record_size) {
            records_.submit(used_);
            used_ = 0;
        }
        std::uint8_t* r = records_.buffer() + used_;
        r = put_le_u32(r, static_cast<std::uint32_t>(x));
        r = put_le_u32(r, static_cast<std::uint32_t>(y));
        r = put_le_u32(r, static_cast<std::uint32_t>(z));
        r = put_le_u16(r, q.intensity);
        r = put_le_u8(r, 1 | (1 << 4));  // return 1 of 1
        r = put_le_u8(r, 0);             // classification flags, scanner channel 0, no scan direction or edge
        r = put_le_u8(r, 0);             // classification: never classified
        r = put_le_u8(r, q.user_data);
        r = put_le_u16(r, static_cast<std::uint16_t>(q.scan_angle));
        r = put_le_u16(r, info_.source_id);
        put_f64(r, q.gps_time);
        used_ += point6_record_size;
    }
    s.x_min = x0, s.x_max = x1, s.y_min = y0, s.y_max = y1, s.z_min = z0, s.z_max = z1;
    s.points += n;
}

void Las14Writer::finish()
{
    records_.submit(used_);
    used_ = 0;
    records_.drain();
    const std::vector<std::uint8_t> header = encode_header14(summary_, info_);
    write_at_start(fd_, header.data(), header.size(), name_);
}

}  // namespace veska::las
