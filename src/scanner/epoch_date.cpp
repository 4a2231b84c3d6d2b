#include "scanner/epoch_date.hpp"

namespace veska {

namespace {

/// The digits of text[at, at + n) as a number, or -1 when one is not a digit.
int digits(std::string_view text, std::size_t at, std::size_t n)
{
    int v = 0;
    for (std::size_t k = at; k < at + n; ++k) {
        if (text[k] < '0' || text[k] > '9') return -1;
        v = v * 10 + (text[k] - '0');
    }
    return v;
}

std::optional<CalendarDate> checked(int year, int month, int day)
{
    if (year < 1980 || year > 2099 || !is_calendar_date(year, month, day)) return std::nullopt;
    return CalendarDate{year, month, day};
}

}  // namespace

bool is_calendar_date(int year, int month, int day)
{
    if (month < 1 || month > 12 || day < 1) return false;
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= days[month - 1] + (month == 2 && leap ? 1 : 0);
}

std::optional<CalendarDate> epoch_date(std::string_view epoch_text)
{
    if (epoch_text.size() < 10) return std::nullopt;
    // The date ends the text or is followed by a blank before the time of day.
    if (epoch_text.size() > 10 && epoch_text[10] != ' ') return std::nullopt;
    const std::string_view t = epoch_text.substr(0, 10);
    const char s4 = t[4], s7 = t[7];
    if (s4 == s7 && (s4 == '/' || s4 == '-' || s4 == '.')) return checked(digits(t, 0, 4), digits(t, 5, 2), digits(t, 8, 2));
    if (t[2] == '.' && t[5] == '.') return checked(digits(t, 6, 4), digits(t, 3, 2), digits(t, 0, 2));
    return std::nullopt;
}

}  // namespace veska
