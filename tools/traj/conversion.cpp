/*
 * Turns input records, one at a time and in input order, into trajectory points in hours and
 * degrees. Converter::convert checks and scales the values, has input_time express the time as one
 * count, and on the first record calls begin to fix the midnight that the hours count from. Later
 * records depend on the state kept between calls: the previous time, the roll-over added so far
 * and that midnight. One Converter therefore serves one input, and a refused record leaves by way
 * of stop with the input and record named.
 */
#include "conversion.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "common/stop.hpp"

namespace veska::traj {

namespace {

constexpr double degrees_per_radian = 180.0 / std::numbers::pi;

// to_chars writes the shortest text that reads back as the same double, 24 characters at most, so
// the buffer suffices and its result needs no check.
std::string show(double v)
{
    char s[32];
    auto r = std::to_chars(s, s + sizeof s, v);
    return std::string(s, r.ptr);
}

/// Hours are the one scale counted in hours; the others count seconds.
double seconds_per_unit(TimeScale scale) { return scale == TimeScale::hours ? 3600 : 1; }

/// The length, in the scale's unit, after which its count starts again: a week, a day;
/// none (0) for UTC date-times.
double period_of(TimeScale scale)
{
    switch (scale) {
    case TimeScale::gps_week_seconds: return seconds_per_week;
    case TimeScale::day_seconds: return seconds_per_day;
    case TimeScale::hours: return 24;
    case TimeScale::utc: return 0;
    }
    return 0;
}

/// A heading brought into (-180, 180] degrees.
double wrap_heading(double h)
{
    // fmod keeps the sign and leaves a value between -360 and 360, so one step either way is
    // enough: 270 becomes -90, -190 becomes 170 and -180 becomes 180.
    h = std::fmod(h, 360.0);
    if (h > 180) h -= 360;
    if (h <= -180) h += 360;
    return h;
}

}  // namespace

void Converter::refuse(const RecordPlace& place, const std::string& what) const
{
    stop(input_ + ": " + place_text(place) + ": " + what);
}

void Converter::check_finite(const RecordPlace& place, double v, const char* name) const
{
    if (!std::isfinite(v)) refuse(place, std::string("the ") + name + " is " + (std::isnan(v) ? "NaN" : "infinite"));
}

std::string place_text(const RecordPlace& place)
{
    std::string t = "record " + std::to_string(place.record);
    if (place.line) t += " (line " + std::to_string(place.line) + ")";
    return t;
}

double Converter::input_time(const InputRecord& in) const
{
    if (settings_.scale != TimeScale::utc) return in.time;
    // The leap seconds are those of the record's own day, which keeps the count running through an
    // inserted second: with 2016-12-31 as first day, 23:59:60 gives 86400 + 17 = 86417 and the
    // next midnight 86400 + 0 + 18 = 86418.
    return static_cast<double>(in.utc.day - utc_first_day_) * seconds_per_day + in.utc.seconds +
           leap_seconds(in.utc.day);
}

void Converter::begin(double first)
{
    const ConversionSettings& s = settings_;
    switch (s.scale) {
    case TimeScale::day_seconds:
    case TimeScale::hours: day_start_ = 0; break;
    case TimeScale::gps_week_seconds:
        if (!s.date) {
            // A first time of 200000 s gives floor(2.31) * 86400 = 172800, the midnight two days
            // into the week.
            day_start_ = std::floor(first / seconds_per_day) * seconds_per_day;
        } else if (s.week) {
            // The date's midnight in seconds from the start of the given week; it is negative when
            // the date lies before that week.
            day_start_ = static_cast<double>(*s.date - 7 * *s.week) * seconds_per_day;
        } else {
            // The week that puts the first record within the seven days from the date's midnight.
            day_start_ = static_cast<double>(*s.date % 7) * seconds_per_day;
            // With a date on day 6 of its week (518400 s) and a first record at 100 s, the record
            // belongs to the following week: the midnight becomes -86400 and the record lies 86500
            // s after it.
            if (first < day_start_) day_start_ -= seconds_per_week;
        }
        break;
    case TimeScale::utc:
        // The GPS day the first record falls on, or the date given.
        day_start_ = s.date ? static_cast<double>(*s.date - utc_first_day_) * seconds_per_day
                            : std::floor(first / seconds_per_day) * seconds_per_day;
        break;
    }
}

TrajPoint Converter::convert(const InputRecord& in, const RecordPlace& place)
{
    const ConversionSettings& s = settings_;
    // With UTC times in.time is unused; the time comes from in.utc.
    if (s.scale != TimeScale::utc) check_finite(place, in.time, "time");
    check_finite(place, in.lat, "latitude");
    check_finite(place, in.lon, "longitude");
    check_finite(place, in.h, "height");
    if (s.attitude) {
        check_finite(place, in.roll, "roll");
        check_finite(place, in.pitch, "pitch");
        check_finite(place, in.heading, "heading");
        check_finite(place, in.wander, "wander angle");
    }
    const double f = s.radians ? degrees_per_radian : 1;
    TrajPoint p;
    p.lat = in.lat * f;
    p.lon = in.lon * f;
    p.h = in.h;
    // Tested after scaling, so that the limit holds in degrees for either input unit.
    if (std::fabs(p.lat) > 90) {
        char text[32];
        std::snprintf(text, sizeof text, "%.9g", p.lat);
        refuse(place, std::string("the latitude ") + text + " degrees lies beyond 90");
    }
    if (s.attitude) {
        p.pitch = in.pitch * f;
        p.roll = in.roll * f;
        // The wander angle is taken off before wrapping, since the difference can leave the range
        // even when both angles lie within it.
        p.heading = wrap_heading((in.heading - in.wander) * f);
    }

    // Must precede input_time, which counts days from this one; it then stays fixed for the later
    // records.
    if (!started_ && s.scale == TimeScale::utc) utc_first_day_ = in.utc.day;
    double t = input_time(in);
    // Half a period tells a restart from a step back. After 604799 s of the week, 0 is more than
    // half a week lower, so 604800 is added and time goes on; a step back of 5 s gets nothing
    // added and is refused.
    const double period = period_of(s.scale);
    if (started_) {
        // A count that starts again at the end of a day or a week goes on past it.
        if (period > 0 && t + roll_over_ < previous_ - period / 2) roll_over_ += period;
        t += roll_over_;
        if (!(t > previous_)) {
            const double back = (previous_ - t) * seconds_per_unit(s.scale);
            refuse(place, back == 0 ? "the time repeats the one of the record before"
                                    : "the time goes back " + show(back) + " s from the record before");
        }
    } else {
        begin(t);
        started_ = true;
    }
    // Stored with the roll-over included, so that the next record is compared on the continuous
    // count.
    previous_ = t;
    // The divisor is 3600 for the scales in seconds and 3600 / 3600 = 1 for hours.
    p.hours = (t - day_start_) / (3600 / seconds_per_unit(s.scale));
    return p;
}

}  // namespace veska::traj
