#pragma once
// The centre file of a run: one line for every scan centre (the output point where
// the deflection angle changes from negative to not negative), its writer and its
// reader on one table of columns.
//
// A line: " " F11.7 F10.6 F11.6 F8.2 1X I3 2F8.2, holding thr (hours), lat, lon
// (degrees), h (metres), ampl, airh and range (metres); 61 characters and the line
// end. A field too wide for its columns is filled with asterisks. A negative value
// may fill its columns up to the field before (a latitude of -75.000012 takes all
// ten), so a line is read by its columns.
//
// The reader keeps the values as exact integers of units finer than any the line
// shows. A line that is not such a record, or whose position or time cannot be
// that of a surface point, stops the run with its line number.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/free_reader.hpp"
#include "common/out_file.hpp"
#include "common/output_point.hpp"
#include "formats/text_fields.hpp"

namespace veska::formats {

/// The columns of a centre line, its blanks and its length.
namespace centre_record {
inline constexpr std::size_t lead_blank = 0;
inline constexpr TextColumn thr{1, 11, 7, "thr"};     // hours
inline constexpr TextColumn lat{12, 10, 6, "lat"};    // degrees
inline constexpr TextColumn lon{22, 11, 6, "lon"};    // degrees
inline constexpr TextColumn h{33, 8, 2, "h"};         // metres; one blank follows
inline constexpr std::size_t ampl_blank = 41;
inline constexpr TextColumn ampl{42, 3, 0, "ampl"};
inline constexpr TextColumn airh{45, 8, 2, "airh"};   // metres
inline constexpr TextColumn range{53, 8, 2, "range"}; // metres
inline constexpr std::size_t size = range.end();
static_assert(thr.start == lead_blank + 1 && lat.start == thr.end() && lon.start == lat.end() &&
              h.start == lon.end() && ampl_blank == h.end() && ampl.start == ampl_blank + 1 &&
              airh.start == ampl.end() && range.start == airh.end());
}  // namespace centre_record

/// One scan centre as the centre file holds it.
struct CentrePoint {
    double thr = 0.0;           ///< time, hours: the nearest double to the line's decimals
    std::int64_t lat_e7 = 0;    ///< latitude, units of 1e-7 degree
    std::int64_t lon_e7 = 0;    ///< longitude, units of 1e-7 degree
    std::int64_t h_mm = 0;      ///< height, millimetres
    std::int32_t ampl = 0;      ///< amplitude
    std::int64_t airh_mm = 0;   ///< flying height above the surface, millimetres
    std::int64_t range_mm = 0;  ///< laser range, millimetres
};

/// The fields a scan centre shows both in the centre file and in the centre line of
/// the listing: thr, lat, lon, h, one blank, ampl (columns 2-45 of a centre line).
/// Writes those of p at q and returns the position after them.
char* put_centre_fields(char* q, const OutputPoint& p);

/// Writes the centre line of p: thr, lat, lon, h, ampl, airh and range.
void write_centre_record(OutFile& out, const OutputPoint& p);

/// Parses one centre line (without its line end). Returns an empty string on
/// success, otherwise what is wrong with the line.
std::string parse_centre_record(std::string_view line, CentrePoint& p);

/// Streams the scan centres of one centre file; stops the run on a line that cannot
/// be read or whose point is impossible.
class CentreRecordReader {
public:
    /// Opens the centre file; stops the run when it cannot be opened.
    explicit CentreRecordReader(const std::string& path);
    /// The next centre; false at the end of the file.
    bool next(CentrePoint& p);
    /// Number of centres read so far.
    std::uint64_t count() const { return count_; }

private:
    [[noreturn]] void refuse(const std::string& problem) const;

    std::string path_;
    FreeReader text_;
    std::uint64_t count_ = 0;
};

}  // namespace veska::formats
