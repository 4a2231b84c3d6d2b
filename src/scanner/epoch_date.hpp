#pragma once
// The date of a recording, from the header's epoch text: the scanner writes the date
// in the text's first ten characters, before the time of day. Recognised forms, the
// year 1980 to 2099 and a date that exists on the calendar:
//   YYYY/MM/DD, YYYY-MM-DD, YYYY.MM.DD   (year first)
//   DD.MM.YYYY                            (day first, with points only)
// Day-first dates with slashes or dashes are not taken: 03/04/2026 is the 3rd of
// April in one convention and the 4th of March in another.
#include <optional>
#include <string_view>

namespace veska {

struct CalendarDate {
    int year = 0, month = 0, day = 0;
};

/// The date at the start of a header's epoch text, when it holds one in a recognised
/// form; nothing otherwise (blanks, another form, a day the calendar does not have).
std::optional<CalendarDate> epoch_date(std::string_view epoch_text);

/// Whether a year, month and day form a date of the calendar.
bool is_calendar_date(int year, int month, int day);

}  // namespace veska
