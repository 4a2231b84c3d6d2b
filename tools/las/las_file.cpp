#include "las_file.hpp"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include "common/byte_stream.hpp"
#include "common/stop.hpp"
#include "las_bytes.hpp"

namespace veska::las {

namespace {

constexpr std::int64_t e7 = 10000000;

// Rounds towards minus infinity, where plain division rounds towards zero: -32500000 by 10000000
// gives -4, not -3.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The stored integer of a coordinate relative to its offset; stops when it leaves 32 bits.
std::int32_t stored(std::int64_t value, std::int64_t offset, const char* what, std::uint64_t point)
{
    // Taken in 64 bits so that it can be checked before narrowing. With an offset of -180 degrees,
    // a longitude of 179.5 is 3595000000 units away and stops the run.
    std::int64_t v = value - offset;
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        stop("point " + std::to_string(point) + ": " + what + " does not fit a 32-bit LAS coordinate");
    return static_cast<std::int32_t>(v);
}

}  // namespace

std::array<std::uint8_t, point_data_offset> encode_header(const LasSummary& s, const LasFileInfo& info)
{
    std::array<std::uint8_t, point_data_offset> h{};
    std::uint8_t* p = h.data();
    p = put_chars(p, "LASF", 4);
    p = put_le_u16(p, info.source_id);
    // Global encoding bit 0: GPS time is Adjusted Standard GPS time, otherwise GPS week time.
    p = put_le_u16(p, info.adjusted_gps_time ? 1 : 0);
    p += 16;               // project id (GUID): none
    p = put_le_u8(p, 1);   // version 1.2
    p = put_le_u8(p, 2);
    p = put_chars(p, "OTHER", 32);
    p = put_chars(p, "veska-las", 32);
    p = put_le_u16(p, info.creation_day);
    p = put_le_u16(p, info.creation_year);
    p = put_le_u16(p, static_cast<std::uint16_t>(header_size));
    p = put_le_u32(p, static_cast<std::uint32_t>(point_data_offset));
    p = put_le_u32(p, 1);  // one variable length record
    p = put_le_u8(p, 1);   // point data record format 1
    p = put_le_u16(p, static_cast<std::uint16_t>(point_record_size));
    p = put_le_u32(p, static_cast<std::uint32_t>(s.points));
    // Every point is return 1 of 1.
    p = put_le_u32(p, static_cast<std::uint32_t>(s.points));
    for (int r = 1; r < 5; ++r) p = put_le_u32(p, 0);
    p = put_f64(p, xy_scale);
    p = put_f64(p, xy_scale);
    p = put_f64(p, z_scale);
    const double x_offset = static_cast<double>(s.x_offset_e7 / e7);
    const double y_offset = static_cast<double>(s.y_offset_e7 / e7);
    p = put_f64(p, x_offset);
    p = put_f64(p, y_offset);
    p = put_f64(p, 0.0);
    const std::int32_t lo[3] = {s.x_min, s.y_min, s.z_min}, hi[3] = {s.x_max, s.y_max, s.z_max};
    const double scale[3] = {xy_scale, xy_scale, z_scale}, offset[3] = {x_offset, y_offset, 0.0};
    p = put_bounds(p, s.points > 0, lo, hi, scale, offset);

    // Variable length record: the GeoTIFF key directory, geographic WGS 84.
    p = put_le_u16(p, 0);  // reserved
    p = put_chars(p, "LASF_Projection", 16);
    p = put_le_u16(p, 34735);
    p = put_le_u16(p, static_cast<std::uint16_t>(geokey_record_size));
    p = put_chars(p, "GeoKeyDirectoryTag", 32);
    const std::uint16_t keys[16] = {
        1, 1, 0, 3,            // directory version, key revision, minor revision, number of keys
        1024, 0, 1, 2,         // GTModelTypeGeoKey: geographic
        1025, 0, 1, 1,         // GTRasterTypeGeoKey: pixel is area
        2048, 0, 1, 4326,      // GeographicTypeGeoKey: WGS 84
    };
    for (std::uint16_t k : keys) p = put_le_u16(p, k);
    return h;
}

LasWriter::LasWriter(int fd, std::string name, const LasFileInfo& info)
    : fd_(fd), name_(std::move(name)), info_(info), buffer_(buffer_size)
{
    auto header = encode_header(summary_, info_);
    std::memcpy(buffer_.data(), header.data(), header.size());
    used_ = header.size();
}

void LasWriter::flush()
{
    const std::size_t n = used_;
    used_ = 0;
    write_records(fd_, buffer_.data(), n, name_);
}

void LasWriter::add(const SurveyPoint& p)
{
    LasSummary& s = summary_;
    const std::uint64_t n = s.points + 1;
    if (n > std::numeric_limits<std::uint32_t>::max()) stop("more points than a LAS 1.2 file can count");
    if (s.points == 0) {
        s.x_offset_e7 = floor_div(p.lon_e7, e7) * e7;
        s.y_offset_e7 = floor_div(p.lat_e7, e7) * e7;
    }
    const std::int32_t x = stored(p.lon_e7, s.x_offset_e7, "the longitude", n);
    const std::int32_t y = stored(p.lat_e7, s.y_offset_e7, "the latitude", n);
    const std::int32_t z = stored(p.h_mm, 0, "the height", n);
    if (s.points == 0) {
        s.x_min = s.x_max = x;
        s.y_min = s.y_max = y;
        s.z_min = s.z_max = z;
    } else {
        if (x < s.x_min) s.x_min = x;
        if (x > s.x_max) s.x_max = x;
        if (y < s.y_min) s.y_min = y;
        if (y > s.y_max) s.y_max = y;
        if (z < s.z_min) s.z_min = z;
        if (z > s.z_max) s.z_max = z;
    }
    s.points = n;

    if (buffer_size - used_ < point_record_size) flush();
    std::uint8_t* r = buffer_.data() + used_;
    r = put_le_u32(r, static_cast<std::uint32_t>(x));
    r = put_le_u32(r, static_cast<std::uint32_t>(y));
    r = put_le_u32(r, static_cast<std::uint32_t>(z));
    r = put_le_u16(r, p.ampl);                                     // intensity: the amplitude
    r = put_le_u8(r, 1 | (1 << 3));                                // return 1 of 1
    r = put_le_u8(r, 0);                                           // classification: never classified
    r = put_le_u8(r, 0);                                           // scan angle rank: not in the point file
    r = put_le_u8(r, static_cast<std::uint8_t>(p.index & 0xff));  // user data: measurement index mod 256
    r = put_le_u16(r, info_.source_id);
    // GPS time: seconds of the day, or Adjusted Standard GPS time from the flight date.
    const double of_day = p.thr * 3600.0;
    put_f64(r, info_.adjusted_gps_time ? static_cast<double>(info_.day_start_adjusted) + of_day : of_day);
    used_ += point_record_size;
}

void LasWriter::finish()
{
    flush();
    // The header in place of the provisional one, now that the counts and bounds are known.
    const auto header = encode_header(summary_, info_);
    write_at_start(fd_, header.data(), header.size(), name_);
}

std::optional<std::int64_t> adjusted_gps_day_start(int year, unsigned month, unsigned day)
{
    using namespace std::chrono;
    const year_month_day date{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
    constexpr sys_days gps_epoch = 1980y / January / 6;
    // ok() is tested first because an impossible date, such as 30 February, must not be converted
    // to a day count.
    if (!date.ok() || sys_days(date) < gps_epoch) return std::nullopt;
    const std::int64_t days = (sys_days(date) - gps_epoch).count();
    // Plain days of 86400 seconds, without leap seconds: 2020-01-01 is 14605 days after the epoch
    // and gives 261872000. Dates before September 2011 come out negative.
    return days * 86400 - 1000000000;
}

LasFileInfo dated_info(std::uint16_t source_id)
{
    std::time_t now = std::time(nullptr);
    if (const char* fixed = std::getenv("SOURCE_DATE_EPOCH")) {
        char* end = nullptr;
        long long v = std::strtoll(fixed, &end, 10);
        // Only a complete, non-negative number replaces the clock; a value such as 12x is ignored.
        if (end != fixed && *end == '\0' && v >= 0) now = static_cast<std::time_t>(v);
    }
    std::tm utc{};
    gmtime_r(&now, &utc);
    LasFileInfo info;
    info.source_id = source_id;
    // tm_yday counts from 0 and tm_year from 1900, so time 0 gives day 1 of 1970.
    info.creation_day = static_cast<std::uint16_t>(utc.tm_yday + 1);
    info.creation_year = static_cast<std::uint16_t>(utc.tm_year + 1900);
    return info;
}

}  // namespace veska::las
