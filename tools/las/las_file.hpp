#pragma once
// Writes surface points as a LAS 1.2 file, point data record format 1, in one pass:
// a provisional header first, the point records as they come, and the final header
// (point counts and bounds) written over the provisional one at the end. Memory use
// does not depend on the number of points.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/point_records.hpp"

namespace veska::las {

inline constexpr std::size_t header_size = 227;
inline constexpr std::size_t vlr_header_size = 54;
inline constexpr std::size_t geokey_record_size = 32;  // 4 header shorts + 3 keys of 4 shorts
inline constexpr std::size_t point_data_offset = header_size + vlr_header_size + geokey_record_size;
inline constexpr std::size_t point_record_size = 28;
inline constexpr double xy_scale = 1e-7;  // degrees
inline constexpr double z_scale = 1e-3;   // metres

/// What the header says beyond the points themselves.
struct LasFileInfo {
    std::uint16_t source_id = 0;      ///< file source id and every point's source id (the flight line)
    std::uint16_t creation_day = 1;   ///< day of the year, 1..366
    std::uint16_t creation_year = 1970;
    /// GPS time as Adjusted Standard GPS time (global encoding bit 0 set): seconds since
    /// the GPS epoch less 10^9; otherwise seconds of the day (GPS week time, encoding 0).
    bool adjusted_gps_time = false;
    /// With adjusted_gps_time: seconds from the GPS epoch to the flight date's midnight, less 10^9.
    std::int64_t day_start_adjusted = 0;
};

/// The flight date's midnight on the GPS time scale, as Adjusted Standard GPS time:
/// seconds since 1980-01-06 00:00 less 10^9. Nothing when the date is not a valid
/// date on or after the GPS epoch.
std::optional<std::int64_t> adjusted_gps_day_start(int year, unsigned month, unsigned day);

/// The running totals that end up in the header.
struct LasSummary {
    std::uint64_t points = 0;
    std::int64_t x_offset_e7 = 0, y_offset_e7 = 0;  ///< offsets, units of 1e-7 degree (whole degrees)
    std::int32_t x_min = 0, x_max = 0, y_min = 0, y_max = 0, z_min = 0, z_max = 0;  ///< stored integers
};

/// The header and the GeoTIFF key directory record, as they stand before the points.
std::array<std::uint8_t, point_data_offset> encode_header(const LasSummary& s, const LasFileInfo& info);

/// Streams points into a LAS file open for writing from its start, a file that can be
/// written again at its start (the final header): the tool's temporary file.
class LasWriter {
public:
    /// Writes the provisional header to `fd`; `name` is the file as the user named it,
    /// for messages. Stops the run on failure.
    LasWriter(int fd, std::string name, const LasFileInfo& info);
    /// Appends one point record; the first point fixes the X and Y offsets.
    void add(const SurveyPoint& p);
    /// Writes out the points and the final header; stops the run on failure. The
    /// descriptor stays open.
    void finish();
    const LasSummary& summary() const { return summary_; }

private:
    static constexpr std::size_t buffer_size = 1 << 17;
    void flush();

    int fd_;
    std::string name_;
    LasFileInfo info_;
    LasSummary summary_;
    std::vector<std::uint8_t> buffer_;  ///< point records not yet written
    std::size_t used_ = 0;
};

/// The creation date for the header: SOURCE_DATE_EPOCH when set (reproducible
/// output), otherwise today, in UTC.
LasFileInfo dated_info(std::uint16_t source_id);

}  // namespace veska::las
