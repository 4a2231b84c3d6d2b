/*
 * Turns point records, either fixed-column text lines or 18-byte binary records, into SurveyPoint
 * values with integer coordinates in 1e-7 degree and millimetres. next() fetches a line or record,
 * has it decoded and counts it. The text parsers only describe a problem; next() adds the path and
 * line and stops the run. Binary records all have one size, which lets seek() jump to any of them
 * and binary_records() count them without reading.
 */
#include "survey_points.hpp"

#include <charconv>
#include <filesystem>
#include <system_error>

#include "common/stop.hpp"

namespace veska::las {

namespace {

// Strips spaces only; a tab stays and makes the number parsers refuse the field.
std::string_view trim(std::string_view s)
{
    std::size_t b = s.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    std::size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

// The number must fill the trimmed field: 12x and 1 2 are refused, and so is a leading plus sign,
// which parse_scaled() accepts. v may have changed even when this returns false.
bool parse_int(std::string_view field, std::int32_t& v)
{
    std::string_view t = trim(field);
    if (t.empty()) return false;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    return ec == std::errc() && end == t.data() + t.size();
}

// Columns of the text record: start and width of each field.
struct Column {
    // Counted from 0; bad_field() adds 1 for its message, so lat is reported as columns 10-19.
    std::size_t start, width;
    const char* name;
};
constexpr Column col_thr{0, 9, "thr"};
constexpr Column col_lat{9, 10, "lat"};
constexpr Column col_lon{19, 11, "lon"};
constexpr Column col_h{30, 8, "h"};
constexpr Column col_ampl{39, 3, "ampl"};
constexpr Column col_i{42, 4, "i"};
constexpr Column col_count{46, 3, "count"};
// The ends of the last fields, 42 + 4 and 46 + 3; they must move with the columns.
constexpr std::size_t short_record = 46;  // without the count column
constexpr std::size_t long_record = 49;   // with the count column

// The line's length must have been checked before: substr() throws when the start lies past the
// end.
std::string_view cut(std::string_view line, const Column& c) { return line.substr(c.start, c.width); }

std::string bad_field(const Column& c, std::string_view line)
{
    return "expected a number for " + std::string(c.name) + " in columns " + std::to_string(c.start + 1) + "-" +
           std::to_string(c.start + c.width) + ", found '" + std::string(cut(line, c)) + "'";
}

}  // namespace

std::optional<PointFormat> parse_point_format(std::string_view name)
{
    if (name == "text") return PointFormat::text;
    if (name == "binary") return PointFormat::binary;
    return std::nullopt;
}

// Works on the decimal digits alone, so no binary rounding gets in: 12.5 with 3 decimals is read
// as 125, then padded twice by ten to 12500.
bool parse_scaled(std::string_view field, int decimals, std::int64_t& value)
{
    std::string_view t = trim(field);
    std::size_t k = 0;
    bool negative = false;
    if (k < t.size() && (t[k] == '-' || t[k] == '+')) negative = t[k++] == '-';
    std::int64_t v = 0;
    int digits = 0, fraction = 0;
    bool point = false;
    for (; k < t.size(); ++k) {
        char c = t[k];
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            // Surplus decimals are refused rather than rounded, even when they are zeros.
            if (point && ++fraction > decimals) return false;
            // Keeps v itself within 64 bits. The padding below multiplies it further; with fields
            // of at most 11 characters and 7 decimals the result stays under 10^18.
            if (++digits > 17) return false;
            v = v * 10 + (c - '0');
        } else {
            return false;
        }
    }
    // Catches blank fields and a sign or point standing alone.
    if (digits == 0) return false;
    for (int f = fraction; f < decimals; ++f) v *= 10;
    // The sign is applied last, so -0.5 keeps it although its whole part is 0.
    value = negative ? -v : v;
    return true;
}

// Returns an empty string on success. After a problem, p may already hold some of the line's
// fields.
std::string parse_text_record(std::string_view line, SurveyPoint& p)
{
    if (line.size() != short_record && line.size() != long_record)
        return "a point record has " + std::to_string(short_record) + " or " + std::to_string(long_record) +
               " characters, found " + std::to_string(line.size());
    std::int64_t thr_micro = 0;
    if (!parse_scaled(cut(line, col_thr), 6, thr_micro)) return bad_field(col_thr, line);
    // Hours with six decimals; the division is the nearest double to the decimal text.
    p.thr = static_cast<double>(thr_micro) / 1e6;
    if (!parse_scaled(cut(line, col_lat), 7, p.lat_e7)) return bad_field(col_lat, line);
    if (!parse_scaled(cut(line, col_lon), 7, p.lon_e7)) return bad_field(col_lon, line);
    if (!parse_scaled(cut(line, col_h), 3, p.h_mm)) return bad_field(col_h, line);
    std::int32_t ampl = 0;
    // Three columns can hold up to 999, so the range is checked before the value is narrowed to 8
    // bits.
    if (!parse_int(cut(line, col_ampl), ampl) || ampl < 0 || ampl > 255) return bad_field(col_ampl, line);
    p.ampl = static_cast<std::uint8_t>(ampl);
    if (!parse_int(cut(line, col_i), p.index)) return bad_field(col_i, line);
    p.count = 0;
    if (line.size() == long_record && !parse_int(cut(line, col_count), p.count)) return bad_field(col_count, line);
    return {};
}

// Reads bytes 0 to 17, so rec must point at a whole record. A stored time of 125000000 becomes
// 12.5 hours.
SurveyPoint decode_binary_record(const std::uint8_t* rec)
{
    SurveyPoint p;
    // Time in units of 1e-7 hour; one correctly rounded division gives hours.
    p.thr = static_cast<double>(le_i32(rec)) / 1e7;
    p.lat_e7 = le_i32(rec + 4);
    p.lon_e7 = le_i32(rec + 8);
    p.h_mm = le_i32(rec + 12);
    p.ampl = le_u8(rec + 16);
    p.index = le_u8(rec + 17);
    p.count = 0;
    return p;
}

SurveyPointReader::SurveyPointReader(const std::string& path, PointFormat format) : format_(format), path_(path)
{
    if (format_ == PointFormat::binary)
        bytes_.open(path);
    else
        text_.open(path);
}

bool SurveyPointReader::next(SurveyPoint& p)
{
    if (format_ == PointFormat::binary) {
        // Nothing left at a record boundary is the normal end of the file; 1 to 17 bytes mean a
        // record was cut short.
        std::size_t got = bytes_.fill(binary_record_size);
        if (got == 0) return false;
        if (got < binary_record_size)
            stop(path_ + ": the file ends inside a point record (" + std::to_string(got) + " of " +
                 std::to_string(binary_record_size) + " bytes after record " + std::to_string(count_) + ")");
        p = decode_binary_record(bytes_.data());
        bytes_.skip(binary_record_size);
    } else {
        std::string_view line;
        if (!text_.read_line(line)) return false;
        std::string problem = parse_text_record(line, p);
        if (!problem.empty()) stop(path_ + " line " + std::to_string(text_.line_number()) + ": " + problem);
    }
    // Counted only after a successful read, so count_ is the number of the last record returned,
    // from 1.
    ++count_;
    return true;
}

void SurveyPointReader::seek(std::uint64_t index)
{
    if (format_ != PointFormat::binary) stop(path_ + ": a text point file is read from its start only");
    // Record 8192 starts at byte 147456. Setting count_ as well keeps record numbers right after a
    // jump.
    bytes_.seek(index * binary_record_size);
    count_ = index;
}

std::uint64_t SurveyPointReader::binary_records() const
{
    std::error_code ec;
    const std::uintmax_t bytes = std::filesystem::file_size(path_, ec);
    if (ec) stop(path_ + ": cannot tell its size: " + ec.message());
    // Rounded up so that a cut record at the end is counted and next() gets to report it: 40 bytes
    // give 3, two whole records and a tail of 4 bytes.
    return (bytes + binary_record_size - 1) / binary_record_size;
}

}  // namespace veska::las
