#include "formats/point_records.hpp"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <system_error>

#include "common/stop.hpp"

namespace veska::formats {

namespace {

// The ranges of a possible point: latitudes to 90 degrees north and south, longitudes
// within a circle either side of Greenwich (-180..180 and 0..360 both occur), times
// from 0 hours on.
constexpr std::int64_t max_lat_e7 = 900000000;
constexpr std::int64_t max_lon_e7 = 3600000000;

bool possible(const SurveyPoint& p)
{
    return p.lat_e7 >= -max_lat_e7 && p.lat_e7 <= max_lat_e7 && p.lon_e7 >= -max_lon_e7 && p.lon_e7 <= max_lon_e7 &&
           p.thr >= 0.0 && p.thr <= std::numeric_limits<double>::max();
}

/// Degrees in units of 1e-7 as decimal text with `decimals` decimals (at most 7), exactly.
std::string degrees_text(std::int64_t e7, int decimals)
{
    const std::uint64_t v = e7 < 0 ? 0 - static_cast<std::uint64_t>(e7) : static_cast<std::uint64_t>(e7);
    std::string fraction = std::to_string(v % 10000000 + 10000000).substr(1, static_cast<std::size_t>(decimals));
    return (e7 < 0 ? "-" : "") + std::to_string(v / 10000000) + "." + fraction;
}

/// How many bytes at the start of a file given as binary are looked at for text lines.
constexpr std::size_t form_sample = 4096;

/// Whether a line read as text holds bytes no text record has: those of binary records.
bool holds_binary_bytes(std::string_view line)
{
    for (char c : line) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u >= 0x7f) return true;
    }
    return false;
}

}  // namespace

std::optional<PointFormat> parse_point_format(std::string_view name)
{
    if (name == "text") return PointFormat::text;
    if (name == "binary") return PointFormat::binary;
    return std::nullopt;
}

std::string parse_text_record(std::string_view line, SurveyPoint& p)
{
    using namespace text_point;
    if (line.size() != short_size && line.size() != long_size)
        return "a point record has " + std::to_string(short_size) + " or " + std::to_string(long_size) +
               " characters, found " + std::to_string(line.size());
    std::int64_t thr_micro = 0;
    if (!parse_scaled(column_text(line, thr), 6, thr_micro)) return bad_column(thr, line);
    // Hours with six decimals; the division is the nearest double to the decimal text.
    p.thr = static_cast<double>(thr_micro) / 1e6;
    if (!parse_scaled(column_text(line, lat), 7, p.lat_e7)) return bad_column(lat, line);
    if (!parse_scaled(column_text(line, lon), 7, p.lon_e7)) return bad_column(lon, line);
    if (!parse_scaled(column_text(line, h), 3, p.h_mm)) return bad_column(h, line);
    std::int32_t amplitude = 0;
    if (!parse_column_int(column_text(line, ampl), amplitude) || amplitude < 0 || amplitude > 255)
        return bad_column(ampl, line);
    p.ampl = static_cast<std::uint8_t>(amplitude);
    if (!parse_column_int(column_text(line, index), p.index)) return bad_column(index, line);
    p.count = 0;
    if (line.size() == long_size && !parse_column_int(column_text(line, count), p.count))
        return bad_column(count, line);
    return {};
}

SurveyPoint decode_binary_record(const std::uint8_t* rec)
{
    SurveyPoint p;
    using namespace binary_point;
    // Time in units of 1e-7 hour; one correctly rounded division gives hours.
    p.thr = static_cast<double>(le_i32(rec + thr_at)) / units_per_hour;
    p.lat_e7 = le_i32(rec + lat_at);
    p.lon_e7 = le_i32(rec + lon_at);
    p.h_mm = le_i32(rec + h_at);
    p.ampl = le_u8(rec + ampl_at);
    p.index = le_u8(rec + index_at);
    p.count = 0;
    return p;
}

std::string impossible_position(std::int64_t lat_e7, std::int64_t lon_e7, double thr, int degree_decimals,
                                int hour_decimals)
{
    if (lat_e7 < -max_lat_e7 || lat_e7 > max_lat_e7)
        return "latitude " + degrees_text(lat_e7, degree_decimals) + " is beyond 90 degrees north or south";
    if (lon_e7 < -max_lon_e7 || lon_e7 > max_lon_e7)
        return "longitude " + degrees_text(lon_e7, degree_decimals) + " is outside -360..360 degrees";
    if (!std::isfinite(thr)) return "the time is not a number of hours";
    if (thr < 0.0) {
        char hours[40];
        std::snprintf(hours, sizeof hours, "%.*f", hour_decimals, thr);
        return std::string("time ") + hours + " h is negative";
    }
    return {};
}

std::string impossible_point(const SurveyPoint& p, int decimals)
{
    return impossible_position(p.lat_e7, p.lon_e7, p.thr, decimals, decimals);
}

bool looks_like_text(const std::uint8_t* bytes, std::size_t n)
{
    // Sixteen byte values of 256: the bytes of binary records, whose latitudes and
    // longitudes end in all manner of low bytes, are never all among them.
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint8_t c = bytes[k];
        if (!((c >= '0' && c <= '9') || c == ' ' || c == '.' || c == '-' || c == '+' || c == '\n' || c == '\r'))
            return false;
    }
    return n > 0;
}

bool can_read_again(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

SurveyPointReader::SurveyPointReader(const std::string& path, PointFormat format) : format_(format), path_(path)
{
    if (format_ == PointFormat::binary) {
        bytes_.open(path);
        // Text lines read as binary records make points of their digits' codes, some
        // of them possible ones: the form of the file is told before any is read.
        if (looks_like_text(bytes_.data(), bytes_.fill(form_sample)))
            stop(path_ + " holds text point lines (digits, blanks and line ends), not binary point records: "
                         "read it with --format text");
    } else {
        text_.open(path);
    }
}

[[gnu::cold]] void SurveyPointReader::refuse(const std::string& problem) const
{
    if (format_ == PointFormat::binary) stop(path_ + " record " + std::to_string(count_ + 1) + ": " + problem);
    stop(path_ + " line " + std::to_string(text_.line_number()) + ": " + problem);
}

bool SurveyPointReader::next(SurveyPoint& p)
{
    if (format_ != PointFormat::binary) return next_text(p);
    // The binary records' path kept short, its refusals out of line: it is the one
    // veska-grid takes for every point of a large file.
    const std::size_t got = bytes_.fill(binary_record_size);
    if (got < binary_record_size) [[unlikely]] {
        if (got == 0) return false;
        refuse_cut_record(got);
    }
    const std::uint8_t* rec = bytes_.data();
    p = decode_binary_record(rec);
    bytes_.skip(binary_record_size);
    // The fields' 32 bits already bound the longitude within 215 degrees and the time
    // to a finite number: the latitude and the time's sign remain, checked on the
    // record's integers.
    if (static_cast<std::uint64_t>(p.lat_e7 + max_lat_e7) > 2 * max_lat_e7 || le_i32(rec) < 0) [[unlikely]]
        refuse(impossible_point(p, 7));
    ++count_;
    return true;
}

bool SurveyPointReader::next_text(SurveyPoint& p)
{
    std::string_view line;
    if (!text_.read_line(line)) return false;
    std::string problem = parse_text_record(line, p);
    if (!problem.empty()) {
        if (holds_binary_bytes(line))
            problem += " (the file looks like binary point records: read it with --format binary)";
        refuse(problem);
    }
    if (!possible(p)) [[unlikely]]
        refuse(impossible_point(p, 6));
    ++count_;
    return true;
}

[[gnu::cold]] void SurveyPointReader::refuse_cut_record(std::size_t got) const
{
    stop(path_ + ": the file ends inside a point record (" + std::to_string(got) + " of " +
         std::to_string(binary_record_size) + " bytes after record " + std::to_string(count_) + ")");
}

void SurveyPointReader::seek(std::uint64_t index)
{
    if (format_ != PointFormat::binary) stop(path_ + ": a text point file is read from its start only");
    bytes_.seek(index * binary_record_size);
    count_ = index;
}

std::uint64_t SurveyPointReader::binary_records() const
{
    std::error_code ec;
    const std::uintmax_t bytes = std::filesystem::file_size(path_, ec);
    if (ec) stop(path_ + ": cannot tell its size: " + ec.message());
    return (bytes + binary_record_size - 1) / binary_record_size;
}

}  // namespace veska::formats
