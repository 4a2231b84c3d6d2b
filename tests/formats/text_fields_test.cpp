// The fields of fixed-column text records, read by their columns.
#include "formats/text_fields.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace veska::formats {
namespace {

// Runs tables of fixed-column fields through the scaled and integer parsers, checking acceptance
// separately from the value. Blank, partly numeric and overlong fields must be refused whole, not
// read up to the first bad character. A last check cuts a damaged field out of a record and words
// its error.
TEST(TextFields, ScaledFieldsAreExactIntegersOfTheirUnit)
{
    struct Case {
        const char* field;
        // Power of ten in the unit: "-75.000012" at 7 decimals gives -750000120, the absent
        // seventh decimal counting as zero.
        int decimals;
        bool ok;
        std::int64_t value;
    } cases[] = {
        {" 52.500000", 7, true, 525000000},
        {"-75.000012", 7, true, -750000120},  // a latitude filling its columns
        {" -0.000000", 6, true, 0},
        {"+3", 2, true, 300},
        {"3.", 2, true, 300},
        {".5", 1, true, 5},
        {"12345678901234567", 0, true, 12345678901234567},
        {"123456789012345678", 0, false, 0},  // more digits than the integer holds
        {"1.2345678", 6, false, 0},           // more decimals than the unit
        {"", 2, false, 0},
        {"   ", 2, false, 0},
        {"-", 2, false, 0},
        {".", 2, false, 0},
        {"1 2", 2, false, 0},
        {"1.2.3", 2, false, 0},
        {"1e5", 2, false, 0},
        {"********", 2, false, 0},  // a field the writer could not fill
    };
    for (const Case& c : cases) {
        // No accepted case expects -1, so a parser that reports success without storing a result
        // fails below.
        std::int64_t v = -1;
        EXPECT_EQ(parse_scaled(c.field, c.decimals, v), c.ok) << "'" << c.field << "'";
        if (c.ok) {
            EXPECT_EQ(v, c.value) << "'" << c.field << "'";
        }
    }
}

TEST(TextFields, IntegerFieldsAndTheMessageForANonNumber)
{
    struct Case {
        const char* field;
        bool ok;
        std::int32_t value;
    } cases[] = {
        {" 37", true, 37}, {"-99", true, -99},   {"2147483647", true, 2147483647}, {"2147483648", false, 0},
        {"3.7", false, 0}, {"   ", false, 0},    {"***", false, 0},                {"1 2", false, 0},
    };
    for (const Case& c : cases) {
        std::int32_t v = -1;
        EXPECT_EQ(parse_column_int(c.field, v), c.ok) << "'" << c.field << "'";
        // What a refused field leaves in v is not pinned down.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << "'" << c.field << "'";
        }
    }

    constexpr TextColumn lat{9, 10, 6, "lat"};
    // Fields touch without a separator: the first fills offsets 0-8, so lat starts at offset 9,
    // which the message counts from one as column 10.
    const std::string line = " 0.250000-75.0x0012-179.999999";
    EXPECT_EQ(column_text(line, lat), "-75.0x0012");
    EXPECT_EQ(bad_column(lat, line), "expected a number for lat in columns 10-19, found '-75.0x0012'");
}

}  // namespace
}  // namespace veska::formats
