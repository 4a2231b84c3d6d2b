#pragma once
// Writes surface points as a LAS 1.4 file, point data record format 6, in one pass: a
// provisional header and the coordinate system record first, the point records as they
// come, and the final header (counts and bounds) written over the provisional one at
// the end. Memory use does not depend on the number of points.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "las_bytes.hpp"

namespace veska::las {

inline constexpr std::size_t header14_size = 375;
inline constexpr std::size_t vlr14_header_size = 54;
inline constexpr std::size_t point6_record_size = 30;
inline constexpr std::uint16_t wkt_record_id = 2112;  // OGC coordinate system WKT
inline constexpr std::uint16_t encoding_adjusted_gps_time = 1;
inline constexpr std::uint16_t encoding_wkt = 16;

/// What the header says beyond the points themselves.
struct Las14Info {
    std::uint16_t source_id = 0;  ///< file source id and every point's source id (the flight line)
    std::uint16_t creation_day = 1;
    std::uint16_t creation_year = 1970;
    bool adjusted_gps_time = false;  ///< GPS time as Adjusted Standard GPS time, else GPS week time
    std::string wkt;                 ///< the coordinate system, horizontal and vertical, as OGC WKT
    double xy_scale = 0.001;         ///< CRS units per stored X or Y step
    double xy_offset_step = 1000.0;  ///< offsets are whole multiples of this, at or below the first point
};

/// One point as it goes into a record.
struct Las14Point {
    double x = 0, y = 0;  ///< in the file's CRS
    double z = 0;         ///< metres
    double gps_time = 0;  ///< seconds on the file's GPS time scale
    std::uint16_t intensity = 0;
    std::uint8_t user_data = 0;
    std::int16_t scan_angle = 0;  ///< units of 0.006 degree, positive to the right of the track
};

/// The running totals that end up in the header.
struct Las14Summary {
    std::uint64_t points = 0;
    double x_offset = 0, y_offset = 0;
    std::int32_t x_min = 0, x_max = 0, y_min = 0, y_max = 0, z_min = 0, z_max = 0;  ///< stored integers
};

/// The header and the WKT record, as they stand before the points.
std::vector<std::uint8_t> encode_header14(const Las14Summary& s, const Las14Info& info);

/// Streams points into a LAS 1.4 file open for writing from its start, a file that can
/// be written again at its start (the final header): the tool's temporary file.
class Las14Writer {
public:
    /// Writes the provisional header to `fd`; `name` is the file as the user named it.
    Las14Writer(int fd, std::string name, Las14Info info);
    /// Appends point records; the first point fixes the X and Y offsets. Stops the run
    /// (naming the point by its number from 1) when a coordinate leaves 32 bits.
    void add(const Las14Point* points, std::size_t n);
    /// Writes out the points and the final header; stops the run on failure.
    void finish();
    const Las14Summary& summary() const { return summary_; }
    const Las14Info& info() const { return info_; }

private:
    void first_point(const Las14Point& p);

    int fd_;
    std::string name_;
    Las14Info info_;
    double inverse_scale_;
    Las14Summary summary_;
    RecordStream records_;  ///< the records written out while the next are encoded
    std::size_t used_ = 0;
};

}  // namespace veska::las
