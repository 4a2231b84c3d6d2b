#pragma once
// The inputs veska-traj reads, record by record: the binary SBET records of an INS
// post-processing (17 little-endian doubles each) and text exports with their columns
// named on the command line.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "conversion.hpp"

namespace veska::traj {

/// Bytes of one SBET record: 17 doubles.
constexpr std::size_t sbet_record_bytes = 17 * 8;

/// What a text column holds.
enum class Column { time, lat, lon, h, roll, pitch, heading, wander, skipped };

/// The columns of a text export and how its lines are laid out.
struct TextLayout {
    std::vector<Column> columns;
    std::size_t skip = 0;  ///< header lines before the first record
    char delimiter = 0;    ///< the character between columns; 0: runs of blanks and tabs
};

/// The columns named in a comma-separated list (time, lat, lon, h, roll, pitch, heading,
/// wander, - for a column passed over); what is wrong with the list, or empty. Time,
/// lat, lon and h are needed, roll, pitch and heading all or none, wander with them.
std::string parse_columns(std::string_view list, std::vector<Column>& columns);

/// Whether the columns give the attitude.
bool has_attitude(const std::vector<Column>& columns);

/// Takes each record in the input's order.
using RecordSink = std::function<void(const InputRecord&, const RecordPlace&)>;

/// Reads the SBET file `name` in large blocks. Stops the run (RunStop) when it cannot be
/// read, holds no record or is not a whole number of records long.
void read_sbet(const std::string& name, const RecordSink& sink);

/// Reads the text export `name`: `layout.skip` lines passed over, then one record a line,
/// blank lines passed over. Stops the run naming the record and its line when a line has
/// too few columns or a value that is not a number (or, for UTC times, not a date-time),
/// and when the input holds no record.
void read_text(const std::string& name, const TextLayout& layout, TimeScale scale, const RecordSink& sink);

}  // namespace veska::traj
