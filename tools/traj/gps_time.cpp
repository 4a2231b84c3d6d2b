#include "gps_time.hpp"

#include <charconv>
#include <chrono>
#include <cmath>

namespace veska::traj {

namespace {

/// The number held by text[at, at + n), all of it digits.
template <class Int>
bool digits(std::string_view text, std::size_t at, std::size_t n, Int& v)
{
    if (at + n > text.size()) return false;
    for (std::size_t k = at; k < at + n; ++k)
        if (text[k] < '0' || text[k] > '9') return false;
    const char* first = text.data() + at;
    auto [end, ec] = std::from_chars(first, first + n, v);
    return ec == std::errc() && end == first + n;
}

/// GPS less UTC from the first day each count held: the leap seconds inserted at the
/// end of 30 June or 31 December since the GPS time scale began, when the two agreed.
struct LeapStep {
    int year;
    unsigned month;
    int seconds;
};
constexpr LeapStep leap_steps[] = {
    {1981, 7, 1},  {1982, 7, 2},  {1983, 7, 3},  {1985, 7, 4},  {1988, 1, 5},  {1990, 1, 6},
    {1991, 1, 7},  {1992, 7, 8},  {1993, 7, 9},  {1994, 7, 10}, {1996, 1, 11}, {1997, 7, 12},
    {1999, 1, 13}, {2006, 1, 14}, {2009, 1, 15}, {2012, 7, 16}, {2015, 7, 17}, {2017, 1, 18},
};

}  // namespace

std::optional<std::int64_t> gps_day_of_date(int year, unsigned month, unsigned day)
{
    using namespace std::chrono;
    const year_month_day date{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
    constexpr sys_days gps_start = 1980y / January / 6;
    if (!date.ok() || sys_days(date) < gps_start) return std::nullopt;
    return (sys_days(date) - gps_start).count();
}

bool looks_like_date(std::string_view text)
{
    int year = 0;
    unsigned month = 0, day = 0;
    return text.size() == 10 && text[4] == '-' && text[7] == '-' && digits(text, 0, 4, year) &&
           digits(text, 5, 2, month) && digits(text, 8, 2, day);
}

std::optional<std::int64_t> parse_date(std::string_view text)
{
    if (!looks_like_date(text)) return std::nullopt;
    int year = 0;
    unsigned month = 0, day = 0;
    digits(text, 0, 4, year);
    digits(text, 5, 2, month);
    digits(text, 8, 2, day);
    return gps_day_of_date(year, month, day);
}

int leap_seconds(std::int64_t utc_day)
{
    int count = 0;
    for (const LeapStep& s : leap_steps) {
        if (utc_day < *gps_day_of_date(s.year, s.month, 1)) break;
        count = s.seconds;
    }
    return count;
}

std::optional<UtcTime> parse_utc(std::string_view text)
{
    // YYYY-MM-DD, T or a blank, HH:MM:SS, an optional fraction and an optional Z.
    if (text.size() < 19 || (text[10] != 'T' && text[10] != ' ') || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    const std::optional<std::int64_t> day = parse_date(text.substr(0, 10));
    if (!day) return std::nullopt;
    if (text.back() == 'Z') text.remove_suffix(1);
    int hours = 0, minutes = 0;
    if (!digits(text, 11, 2, hours) || !digits(text, 14, 2, minutes) || hours > 23 || minutes > 59)
        return std::nullopt;
    // The seconds: two digits, then perhaps a point and more digits.
    const std::string_view sec = text.substr(17);
    if (sec.size() < 2 || sec.size() == 3 || (sec.size() > 2 && sec[2] != '.')) return std::nullopt;
    for (std::size_t k = 0; k < sec.size(); ++k)
        if (k != 2 && (sec[k] < '0' || sec[k] > '9')) return std::nullopt;
    double s = 0;
    auto [end, ec] = std::from_chars(sec.data(), sec.data() + sec.size(), s);
    if (ec != std::errc() || end != sec.data() + sec.size() || !(s < 61)) return std::nullopt;
    return UtcTime{*day, hours * 3600.0 + minutes * 60.0 + s};
}

}  // namespace veska::traj
