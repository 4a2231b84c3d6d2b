#pragma once
// The conversion of one INS trajectory record into a record of the processing's
// trajectory text: the time into hours after the GPS midnight that begins the flight's
// day, the angles into degrees, the heading into the true heading from north. The checks
// every record passes: finite values, a latitude within +-90 degrees, a time later than
// the record's before.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "gps_time.hpp"

namespace veska::traj {

/// How an input gives its times.
enum class TimeScale {
    gps_week_seconds,  ///< GPS seconds of the week
    day_seconds,       ///< GPS seconds of the flight's day
    hours,             ///< GPS hours of the flight's day
    utc,               ///< UTC date-times
};

/// One record as the input holds it; angles in the input's unit.
struct InputRecord {
    double time = 0;  ///< the time value (not with UTC times)
    UtcTime utc;      ///< the UTC time (with UTC times only)
    double lat = 0, lon = 0, h = 0;
    double roll = 0, pitch = 0, heading = 0;
    double wander = 0;  ///< wander angle, subtracted from the heading; 0 when the input has none
};

/// Where a record stands in its input, for the messages that refuse it.
struct RecordPlace {
    std::uint64_t record = 0;  ///< from 1
    std::uint64_t line = 0;    ///< text line from 1; 0 for binary records
};

/// The message prefix for a record: "record N" or "record N (line L)".
std::string place_text(const RecordPlace& place);

/// One record of the processing's trajectory: hours, degrees, metres.
struct TrajPoint {
    double hours = 0;
    double lat = 0, lon = 0, h = 0;
    double pitch = 0, roll = 0, heading = 0;
};

struct ConversionSettings {
    TimeScale scale = TimeScale::gps_week_seconds;
    bool radians = true;  ///< the angles (latitude and longitude included) are radians
    bool attitude = true;
    std::optional<std::int64_t> date;  ///< --date: the flight's day, as a day number
    std::optional<std::int64_t> week;  ///< --gps-week: the week of the first record's seconds
};

/// Converts the records of one input in their order.
class Converter {
public:
    /// `input` names the input in messages.
    Converter(const ConversionSettings& settings, std::string input) : settings_(settings), input_(std::move(input)) {}

    /// The record converted; stops the run (RunStop) naming the record when a value is
    /// not finite, the latitude lies beyond 90 degrees or the time is not later than the
    /// record's before.
    TrajPoint convert(const InputRecord& in, const RecordPlace& place);

private:
    /// The record's time in the input's unit (hours, or seconds) as the input counts it:
    /// seconds of the week or of the day, hours, or UTC times as GPS seconds after the
    /// first record's UTC midnight.
    double input_time(const InputRecord& in) const;
    /// Sets the flight's midnight on the input's scale from the first record's time.
    void begin(double first);

    /// Stops the run naming the input and the record.
    [[noreturn]] void refuse(const RecordPlace& place, const std::string& what) const;
    void check_finite(const RecordPlace& place, double v, const char* name) const;

    ConversionSettings settings_;
    std::string input_;
    bool started_ = false;
    double previous_ = 0;             ///< the time of the record before, rolled on
    double roll_over_ = 0;            ///< added for the ends of days or weeks passed
    double day_start_ = 0;            ///< the flight's midnight on the input's scale
    std::int64_t utc_first_day_ = 0;  ///< UTC times: the first record's UTC day
};

}  // namespace veska::traj
