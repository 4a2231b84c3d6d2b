// The recording's date from the header's epoch text, in the forms scanners write it.
#include <gtest/gtest.h>

#include "scanner/epoch_date.hpp"

namespace veska {
namespace {

TEST(EpochDate, RecognisedFormsAndTheRest)
{
    struct Case {
        const char* text;
        int year, month, day;  ///< 0: no date
    };
    const Case cases[] = {
        {"2003/06/12 10:00:00", 2003, 6, 12},
        {"2026-12-31 23:59:59", 2026, 12, 31},
        {"2024.02.29 00:00:00", 2024, 2, 29},
        {"29.02.2024 00:00:00", 2024, 2, 29},
        {"2026-01-02", 2026, 1, 2},  // the date alone
        {"2023-02-29 00:00:00", 0, 0, 0},  // not a leap year
        {"1900-02-29 00:00:00", 0, 0, 0},  // before the GPS era
        {"2026-13-01 00:00:00", 0, 0, 0},
        {"2026-06-00 00:00:00", 0, 0, 0},
        {"03/04/2026 00:00:00", 0, 0, 0},  // day or month first: not told
        {"2026/06-12 00:00:00", 0, 0, 0},  // separators that differ
        {"2026-06-12T10:00:00", 0, 0, 0},  // the time not after a blank
        {"           10:00:00", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto d = epoch_date(c.text);
        ASSERT_EQ(d.has_value(), c.year != 0);
        if (!d) continue;
        EXPECT_EQ(d->year, c.year);
        EXPECT_EQ(d->month, c.month);
        EXPECT_EQ(d->day, c.day);
    }
}

}  // namespace
}  // namespace veska
