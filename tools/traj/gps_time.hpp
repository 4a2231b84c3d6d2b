#pragma once
// The GPS time scale by days: day numbers counted from the start of GPS time
// (1980-01-06, a Sunday, so that a GPS week is seven whole days from it), calendar dates
// and UTC date-times read from text, and the leap seconds between UTC and GPS time.
#include <cstdint>
#include <optional>
#include <string_view>

namespace veska::traj {

constexpr double seconds_per_day = 86400;
constexpr double seconds_per_week = 7 * seconds_per_day;

/// The day number of a calendar date: days from 1980-01-06; nothing for a date the
/// calendar does not have or one before GPS time began.
std::optional<std::int64_t> gps_day_of_date(int year, unsigned month, unsigned day);

/// A date written YYYY-MM-DD, as its day number (gps_day_of_date).
std::optional<std::int64_t> parse_date(std::string_view text);

/// GPS time less UTC, in whole seconds, on the UTC day `utc_day` (a day number): 0 up to
/// 1981-06-30, 18 since 2017-01-01. A leap second is inserted at the end of a UTC day,
/// so the count of a whole day holds for its 23:59:60 as well.
int leap_seconds(std::int64_t utc_day);

/// A UTC time read from text: its day number and the seconds into that day (up to
/// 86401 within a leap second).
struct UtcTime {
    std::int64_t day = 0;
    double seconds = 0;
};

/// A UTC date-time YYYY-MM-DDTHH:MM:SS[.fff][Z], or with a blank in place of the T;
/// nothing when the text is not one.
std::optional<UtcTime> parse_utc(std::string_view text);

/// Whether a field is a bare date YYYY-MM-DD (a date-time split at its blank).
bool looks_like_date(std::string_view text);

}  // namespace veska::traj
