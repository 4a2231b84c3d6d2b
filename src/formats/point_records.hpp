#pragma once
// Reads the surface points of a VESKA point file one at a time, in either of its
// forms: the 18-byte binary records or the fixed-column text lines (with or without
// the block count column). Coordinates are kept as exact integers of the finest unit
// either form carries, so no decimal-to-binary rounding enters the conversion.
//
// A record whose position or time cannot be that of a surface point stops the run
// with its line or record number: a latitude beyond 90 degrees north or south, a
// longitude outside -360..360 degrees (east counted either from -180 or from 0), a
// negative time or one that is not a number. A file that plainly is of the other
// form (text lines read as binary records, or bytes read as text lines) is named as
// such.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/byte_stream.hpp"
#include "common/free_reader.hpp"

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

/// The point file form named on a command line: "text" or "binary".
std::optional<PointFormat> parse_point_format(std::string_view name);

/// Parses a fixed-point decimal field (blanks around it allowed) into an integer
/// of units 10^-decimals. False when the field is not such a number or has more
/// fractional digits than `decimals`.
bool parse_scaled(std::string_view field, int decimals, std::int64_t& value);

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

/// Whether the bytes at the start of a file are text point lines: nothing but
/// digits, blanks, signs, decimal points and line ends.
bool looks_like_text(const std::uint8_t* bytes, std::size_t n);

/// Whether a file can be read again from its start (a regular file), unlike a pipe,
/// a FIFO or a terminal, whose points arrive once.
bool can_read_again(const std::string& path);

/// Streams the points of one point file; stops the run on an unreadable record.
class SurveyPointReader {
public:
    static constexpr std::size_t binary_record_size = 18;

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
