/*
 * Turns an averaged surface point into one fixed-column text line and turns such lines back into
 * points. Writer and parser take their columns from the same centre_record table, so a layout
 * change there reaches both. On reading, CentreRecordReader pulls a line, parse_centre_record
 * fills the point or returns a problem text, and refuse ends the run with that text, the path and
 * the line number.
 */
#include "formats/centre_records.hpp"

#include "common/fixed_fields.hpp"
#include "common/record_format.hpp"
#include "common/stop.hpp"
#include "formats/point_records.hpp"

namespace veska::formats {

namespace col = centre_record;

char* put_centre_fields(char* q, const OutputPoint& p)
{
    q = put_F<col::thr.width, col::thr.decimals>(q, p.thr);
    q = put_F<col::lat.width, col::lat.decimals>(q, p.lat);
    q = put_F<col::lon.width, col::lon.decimals>(q, p.lon);
    q = put_F<col::h.width, col::h.decimals>(q, p.h);
    *q++ = ' ';
    return put_I<col::ampl.width>(q, p.ampl);
}

void write_centre_record(OutFile& out, const OutputPoint& p)
{
    // The field writers are given no end of buffer, so the record and its newline must fit the 96
    // bytes reserved below.
    static_assert(col::size + 1 <= 96);
    char* const start = out.reserve(96);
    char* q = start;
    q = put_X(q, 1);
    q = put_centre_fields(q, p);
    q = put_F<col::airh.width, col::airh.decimals>(q, p.airh);
    q = put_F<col::range.width, col::range.decimals>(q, p.range);
    *q++ = '\n';
    out.commit(static_cast<std::size_t>(q - start));
}

namespace {

std::string not_blank(std::size_t column, std::string_view line)
{
    // Columns are held from 0 but reported from 1: index 0 is named column 1.
    return "expected a blank in column " + std::to_string(column + 1) + ", found '" +
           std::string(line.substr(column, 1)) + "'";
}

}  // namespace

// Returns an empty string on success. After a failure p may hold the columns read before the bad
// one.
std::string parse_centre_record(std::string_view line, CentrePoint& p)
{
    // Must come first: the fixed column positions used below are valid only in a line of full
    // length.
    if (line.size() != col::size)
        return "a centre record has " + std::to_string(col::size) + " characters, found " +
               std::to_string(line.size());
    if (line[col::lead_blank] != ' ') return not_blank(col::lead_blank, line);
    std::int64_t thr_e7 = 0;
    if (!parse_scaled(column_text(line, col::thr), 7, thr_e7)) return bad_column(col::thr, line);
    // Hours with seven decimals; the division is the nearest double to the decimal text.
    p.thr = static_cast<double>(thr_e7) / 1e7;
    // Positions stay scaled integers, so 47.1234567 degrees is held as 471234567 with no binary
    // rounding.
    if (!parse_scaled(column_text(line, col::lat), 7, p.lat_e7)) return bad_column(col::lat, line);
    if (!parse_scaled(column_text(line, col::lon), 7, p.lon_e7)) return bad_column(col::lon, line);
    if (!parse_scaled(column_text(line, col::h), 3, p.h_mm)) return bad_column(col::h, line);
    if (line[col::ampl_blank] != ' ') return not_blank(col::ampl_blank, line);
    if (!parse_column_int(column_text(line, col::ampl), p.ampl)) return bad_column(col::ampl, line);
    if (!parse_scaled(column_text(line, col::airh), 3, p.airh_mm)) return bad_column(col::airh, line);
    if (!parse_scaled(column_text(line, col::range), 3, p.range_mm)) return bad_column(col::range, line);
    return {};
}

CentreRecordReader::CentreRecordReader(const std::string& path) : path_(path) { text_.open(path); }

[[gnu::cold]] void CentreRecordReader::refuse(const std::string& problem) const
{
    stop(path_ + " line " + std::to_string(text_.line_number()) + ": " + problem);
}

bool CentreRecordReader::next(CentrePoint& p)
{
    std::string_view line;
    if (!text_.read_line(line)) return false;
    std::string problem = parse_centre_record(line, p);
    // Checked only after a clean parse, when all three values are set.
    if (problem.empty()) problem = impossible_position(p.lat_e7, p.lon_e7, p.thr, col::lat.decimals, col::thr.decimals);
    if (!problem.empty()) refuse(problem);
    // Reached only by accepted records, since refuse ends the run.
    ++count_;
    return true;
}

}  // namespace veska::formats
