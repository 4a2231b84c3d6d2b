/*
 * Reads numbers from fixed-column fields using integer arithmetic alone, so decimals come out
 * exact. Both parsers trim blanks first and return false on bad input, for which bad_column words
 * the message.
 */
#include "formats/text_fields.hpp"

#include <charconv>
#include <system_error>

namespace veska::formats {

namespace {

std::string_view trim(std::string_view s)
{
    std::size_t b = s.find_first_not_of(' ');
    // Past this check a non-blank exists, so the search from the end succeeds.
    if (b == std::string_view::npos) return {};
    std::size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

}  // namespace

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
            // Trailing zeros count as well: "1.50" fails with decimals 1.
            if (point && ++fraction > decimals) return false;
            // Keeps v below 10^17 while digits are gathered; leading zeros count.
            if (++digits > 17) return false;
            v = v * 10 + (c - '0');
        } else {
            return false;
        }
    }
    // Rejects a blank field, a lone sign and a lone point.
    if (digits == 0) return false;
    // Supplies the decimals not written: "12.5" with decimals 3 goes from 125 to 12500.
    for (int f = fraction; f < decimals; ++f) v *= 10;
    value = negative ? -v : v;
    return true;
}

bool parse_column_int(std::string_view field, std::int32_t& value)
{
    std::string_view t = trim(field);
    if (t.empty()) return false;
    // from_chars takes a minus but no plus sign.
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    return ec == std::errc() && end == t.data() + t.size();
}

std::string bad_column(const TextColumn& c, std::string_view line)
{
    return "expected a number for " + std::string(c.name) + " in columns " + std::to_string(c.start + 1) + "-" +
           std::to_string(c.end()) + ", found '" + std::string(column_text(line, c)) + "'";
}

}  // namespace veska::formats
