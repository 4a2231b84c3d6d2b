/*
 * Checks the list-style reader of text input: how values are gathered across lines, which tokens
 * each type accepts, what a failed read says, and how whole lines are taken. Each test opens its
 * text in memory under a source name, and a Field ties a variable to the name that error messages
 * use. Reads on one FreeReader follow one another, each starting on a line after the last one
 * used.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/free_reader.hpp"
#include "common/stop.hpp"

namespace veska {
namespace {

// Returns the text of the stop that a read raises, or "no stop" when it returns normally, so that
// a missing stop shows up as a failed comparison.
std::string stop_message(FreeReader& r, std::span<const Field> fields)
{
    try {
        r.read(fields);
    } catch (const RunStop& s) {
        return s.message();
    }
    return "no stop";
}

TEST(FreeReader, ReadsOverLinesAndDiscardsLeftovers)
{
    FreeReader r;
    r.open_text("1 2.5\n\n3,  T\t9 9 9\n.false. -4e1 1d2\n7\n", "in");
    std::int32_t a = 0, c = 0, g = 0;
    double b = 0, e = 0, f = 0;
    // Both logicals start as the opposite of what the input holds, so a read that left them alone
    // would be noticed.
    bool d = false, flag = true;
    const Field four[] = {Field::integer(a, "a"), Field::real(b, "b"), Field::integer(c, "c"), Field::logical(d, "d")};
    ASSERT_EQ(r.read(four), 4u);  // continues over the empty line, ignores "9 9 9"
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2.5);
    EXPECT_EQ(c, 3);
    EXPECT_TRUE(d);
    EXPECT_EQ(r.line_number(), 3);
    const Field three[] = {Field::logical(flag, "flag"), Field::real(e, "e"), Field::real(f, "f")};
    ASSERT_EQ(r.read(three), 3u);
    EXPECT_FALSE(flag);
    EXPECT_EQ(e, -40.0);
    EXPECT_EQ(f, 100.0);
    const Field two[] = {Field::integer(g, "g"), Field::integer(a, "a")};
    // The count tells how many fields were filled; reaching the end of input part way through is
    // not a stop here.
    EXPECT_EQ(r.read(two), 1u);  // end of input after one value
    EXPECT_EQ(g, 7);
}

TEST(FreeReader, TokenForms)
{
    struct Case {
        const char* token;
        bool is_integer, is_real, is_logical;
    };
    const Case cases[] = {
        {"12", true, true, false},   {"-3", true, true, false},    {"+5", true, true, false},
        {"2.5", false, true, false}, {"5.", false, true, false},   {".5", false, true, false},
        {"1E3", false, true, false}, {"1.5d-2", false, true, false}, {"1e", false, false, false},
        {"e5", false, false, false}, {"abc", false, false, false}, {"nan", false, false, false},
        {"T", false, false, true},   {".TRUE.", false, false, true}, {"f", false, false, true},
        {"fx", false, false, true},  {".", false, false, false},    {"3000000000", false, true, false},
    };
    for (const auto& c : cases) {
        std::int32_t i;
        double d;
        bool b;
        // The tokens show the borders between types: 3000000000 exceeds the 32-bit maximum
        // 2147483647, so it is real but not integer, and "fx" is logical although more than its
        // first letter follows.
        EXPECT_EQ(parse_integer(c.token, i), c.is_integer) << c.token;
        EXPECT_EQ(parse_real(c.token, d), c.is_real) << c.token;
        EXPECT_EQ(parse_logical(c.token, b), c.is_logical) << c.token;
    }
    double d = 0;
    ASSERT_TRUE(parse_real("1.5d-2", d));
    EXPECT_EQ(d, 0.015);
    ASSERT_TRUE(parse_real("0.1", d));
    // Exact comparison is intended: the parsed double must be the one the compiler gives for the
    // literal.
    EXPECT_EQ(d, 0.1);
}

TEST(FreeReader, ErrorsNameTheSourceLineAndItem)
{
    FreeReader r;
    r.open_text("1 2\n2.5\n", "control input");
    std::int32_t a = 0, b = 0, c = 0;
    const Field two[] = {Field::integer(a, "navg"), Field::integer(b, "nthin")};
    r.read(two);
    const Field one[] = {Field::integer(c, "iout_type")};
    EXPECT_EQ(stop_message(r, one), "control input line 2: expected an integer for iout_type, found '2.5'");
    try {
        // With both lines used up, the message names the line after the last one.
        r.fail_at_end(one[0]);
    } catch (const RunStop& s) {
        EXPECT_EQ(s.message(), "control input line 3: expected an integer for iout_type, found end of input");
    }
}

TEST(FreeReader, WholeLinesKeepBlanksAndDropCarriageReturn)
{
    FreeReader r;
    // The last line has no newline and must still be delivered before read_line returns false.
    r.open_text("  name  \r\nlast", "in");
    std::string_view line;
    ASSERT_TRUE(r.read_line(line));
    EXPECT_EQ(line, "  name  ");
    ASSERT_TRUE(r.read_line(line));
    EXPECT_EQ(line, "last");
    EXPECT_FALSE(r.read_line(line));
}

}  // namespace
}  // namespace veska
