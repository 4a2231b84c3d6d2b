#pragma once
// One LAS 1.4 file from a flight line's points: from a point file, or straight from the
// line (its control input run through the flight line library with veska's output
// rules), transformed into the file's CRS batch by batch and written as they come.
#include <cstdint>
#include <optional>
#include <string>

#include "formats/point_records.hpp"
#include "las14_file.hpp"

namespace veska::las {

/// What a conversion is asked to do.
struct ExportRequest {
    std::string point_file;  ///< the points, when read from a point file
    PointFormat format = PointFormat::text;
    std::string control;     ///< the line's control input, when run from it
    std::string output;
    std::optional<int> epsg;      ///< --crs; nothing: the default CRS of the data's centre
    std::optional<int> vertical;  ///< --vertical; nothing: as the line or the points tell
    std::optional<std::int64_t> day_start_adjusted;  ///< --date or --scanner: the flight's midnight
    std::uint16_t source_id = 0;
};

/// What was written.
struct ExportResult {
    std::uint64_t points = 0;
    int epsg = 0;
    bool adjusted_gps_time = false;
    bool date_from_header = false;  ///< the date came from the line's scanner header
};

/// Writes the LAS file; stops the run (no file left) on any failure.
ExportResult export_las(const ExportRequest& r);

/// The flight's date from a scanner header's epoch text, as the midnight that begins
/// it in Adjusted Standard GPS time; nothing when the text begins with no date on or
/// after the GPS epoch. `bad_date` tells which of the two it was.
std::optional<std::int64_t> epoch_day_start(const std::string& epoch_text, bool& before_gps_epoch);

}  // namespace veska::las
