#pragma once
// The point file of a run: one record per output point, in one of two forms. The
// layouts of both are defined here once, for the reader below and for the writers
// (point_records_writer.hpp).
//
// Binary records (iout_type 2): 18 bytes each, little-endian, no separators.
//   bytes  0-3   thr   int32, units of 1e-7 hour
//   bytes  4-7   lat   int32, units of 1e-7 degree
//   bytes  8-11  lon   int32, units of 1e-7 degree
//   bytes 12-15  h     int32, millimetres
//   byte  16     ampl  uint8, the amplitude's low byte
//   byte  17     i     uint8, the measurement index modulo 256
// Each word is its scaled value rounded half away from zero; a value beyond the
// word takes the nearest limit, NaN the lowest.
//
// Text lines (any other iout_type): thr F9.6, lat F10.6, lon F11.6, h F8.2, 1X,
// ampl I3, i I4, and with averaging (navg > 1) the block count I3; 46 or 49
// characters and the line end. Fields touch when a value fills its columns (a
// latitude of -75.000012 takes all ten), so a line is read by its columns.
//
// The reader keeps coordinates as exact integers of the finest unit either form
// carries, so no decimal-to-binary rounding enters the conversion. A record whose
// position or time cannot be that of a surface point stops the run with its line
// or record number: a latitude beyond 90 degrees north or south, a longitude
// outside -360..360 degrees (east counted either from -180 or from 0), a negative
// time or one that is not a number. A file that plainly is of the other form (text
// lines read as binary records, or bytes read as text lines) is named as such.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/byte_stream.hpp"
#include "common/free_reader.hpp"
#include "formats/text_fields.hpp"

namespace veska::formats {

/// One surface point as the point file holds it.
struct SurveyPoint {
    double thr = 0.0;          ///< time of the point, hours
    std::int64_t lat_e7 = 0;   ///< latitude, units of 1e-7 degree
    std::int64_t lon_e7 = 0;   ///< longitude, units of 1e-7 degree
    std::int64_t h_mm = 0;     ///< height, millimetres
    std::uint8_t ampl = 0;     ///< amplitude 0..255
    std::int32_t index = 0;    ///< measurement index (binary form: already modulo 256)
    std::int32_t count = 0;    ///< averaging block count; 0 when the record has none
};

enum class PointFormat { binary, text };

/// The form of a run's point records: binary for iout_type 2, text for any other.
constexpr PointFormat point_format_of(std::int32_t iout_type)
{
    return iout_type == 2 ? PointFormat::binary : PointFormat::text;
}

/// Whether a run's text point lines carry the block count: when it averages.
constexpr bool text_point_has_count(std::int32_t navg) { return navg > 1; }

/// The binary point record: offsets of its fields, its size, and the units of its
/// words per hour, degree and metre.
namespace binary_point {
inline constexpr std::size_t thr_at = 0, lat_at = 4, lon_at = 8, h_at = 12, ampl_at = 16, index_at = 17;
inline constexpr std::size_t size = 18;
inline constexpr double units_per_hour = 10000000.0;
inline constexpr double units_per_degree = 10000000.0;
inline constexpr double units_per_metre = 1000.0;
static_assert(lat_at == thr_at + 4 && lon_at == lat_at + 4 && h_at == lon_at + 4 && ampl_at == h_at + 4 &&
              index_at == ampl_at + 1 && size == index_at + 1);
}  // namespace binary_point

/// The text point line: its columns, and its length without and with the count.
namespace text_point {
inline constexpr TextColumn thr{0, 9, 6, "thr"};        // hours
inline constexpr TextColumn lat{9, 10, 6, "lat"};       // degrees
inline constexpr TextColumn lon{19, 11, 6, "lon"};      // degrees
inline constexpr TextColumn h{30, 8, 2, "h"};           // metres; one blank follows
inline constexpr TextColumn ampl{39, 3, 0, "ampl"};
inline constexpr TextColumn index{42, 4, 0, "i"};
inline constexpr TextColumn count{46, 3, 0, "count"};  // averaging runs only
inline constexpr std::size_t short_size = index.end();
inline constexpr std::size_t long_size = count.end();
static_assert(lat.start == thr.end() && lon.start == lat.end() && h.start == lon.end() &&
              ampl.start == h.end() + 1 && index.start == ampl.end() && count.start == index.end());
}  // namespace text_point

/// The point file form named on a command line: "text" or "binary".
std::optional<PointFormat> parse_point_format(std::string_view name);

/// Parses one text point record: thr F9.6, lat F10.6, lon F11.6, h F8.2, 1X,
/// ampl I3, i I4, and optionally the count I3. Returns an empty string on success,
/// otherwise what is wrong with the line.
std::string parse_text_record(std::string_view line, SurveyPoint& p);

/// Decodes one 18-byte binary point record.
SurveyPoint decode_binary_record(const std::uint8_t* rec);

/// What makes the point impossible as a surface point (latitude, longitude or time
/// out of their ranges), or an empty string; positions written with `decimals`
/// decimals (6 as the text records hold them, 7 as the binary ones).
std::string impossible_point(const SurveyPoint& p, int decimals);

/// The same test of a position in units of 1e-7 degree and a time in hours, of any
/// record: the degrees shown with `degree_decimals`, the hours with `hour_decimals`.
std::string impossible_position(std::int64_t lat_e7, std::int64_t lon_e7, double thr, int degree_decimals,
                                int hour_decimals);

/// Whether the bytes at the start of a file are text point lines: nothing but
/// digits, blanks, signs, decimal points and line ends.
bool looks_like_text(const std::uint8_t* bytes, std::size_t n);

/// Whether a file can be read again from its start (a regular file), unlike a pipe,
/// a FIFO or a terminal, whose points arrive once.
bool can_read_again(const std::string& path);

/// Streams the points of one point file; stops the run on an unreadable record.
class SurveyPointReader {
public:
    static constexpr std::size_t binary_record_size = binary_point::size;

    /// Opens the point file; stops the run when it cannot be opened, or when a file
    /// to be read as binary records holds text lines.
    SurveyPointReader(const std::string& path, PointFormat format);
    /// The next point; false at the end of the file. Stops the run on a record that
    /// cannot be read or whose point is impossible.
    bool next(SurveyPoint& p);
    /// Number of points read so far, or passed over by seek().
    std::uint64_t count() const { return count_; }
    /// Moves to point `index` (from 0) of a binary point file, the next that next()
    /// reads; its records being of one size, none before it is read. Text lines have
    /// no fixed size: a text point file is read from its start only.
    void seek(std::uint64_t index);
    /// The number of records of a binary point file, a last incomplete one included.
    std::uint64_t binary_records() const;

private:
    bool next_text(SurveyPoint& p);
    /// Stops the run on the record being read, naming its line or record number.
    [[noreturn]] void refuse(const std::string& problem) const;
    [[noreturn]] void refuse_cut_record(std::size_t got) const;

    PointFormat format_;
    std::string path_;
    ByteReader bytes_;
    FreeReader text_;
    std::uint64_t count_ = 0;
};

}  // namespace veska::formats

// veska-las and veska-grid name the reader from the namespace of the tool it was
// first written for.
namespace veska::las {
using formats::can_read_again;
using formats::parse_point_format;
using formats::PointFormat;
using formats::SurveyPoint;
using formats::SurveyPointReader;
}  // namespace veska::las
