// Geoid grid: reading (sizes, row order, free-format rows, errors) and bilin.
#include "reference/geoid_grid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "common/stop.hpp"
#include "support/capture.hpp"
#include "support/test_files.hpp"

namespace veska {
namespace {

using test::Captured;
using test::TempDir;

/// What one readgeoid call left behind.
struct GeoidRead {
    bool present = false;
    GeoidGrid grid;
    std::string listing;
    std::string stopped;  ///< stop message, empty when the run went on
};

GeoidRead read_geoid_text(const std::string& text)
{
    TempDir dir;
    std::string path = dir.file("geoid.txt");
    test::write_file(path, text);
    RunControl rc;
    rc.geoidfile = path;
    rc.lgeoid = true;
    GeoidRead r;
    Captured cap;
    try {
        r.present = readgeoid(rc, r.grid, cap.out);
    } catch (const RunStop& s) {
        r.stopped = s.message();
    }
    r.listing = cap.text();
    return r;
}

/// A grid file with the given header, rows written north first, one line per row.
std::string grid_text(const std::string& header, int nlat, int nlon, const std::function<double(int, int)>& g)
{
    std::string text = header + "\n";
    for (int r = nlat; r >= 1; --r) {
        for (int c = 1; c <= nlon; ++c) text += " " + std::to_string(g(r, c));
        text += "\n";
    }
    return text;
}

float at(const GeoidGrid& grid, int r, int c) { return grid.heights[static_cast<std::size_t>((r - 1) * grid.nlon + c - 1)]; }

TEST(Readgeoid, SizesAndRowOrderNorthFirst)
{
    GeoidRead r = read_geoid_text(grid_text("50 60 10 20 0.5 0.5", 21, 21, [](int row, int col) { return row * 100 + col; }));
    ASSERT_EQ(r.stopped, "");
    EXPECT_TRUE(r.present);
    EXPECT_EQ(r.grid.nlat, 21);
    EXPECT_EQ(r.grid.nlon, 21);
    EXPECT_EQ(r.grid.lat1, 50);
    EXPECT_EQ(r.grid.dlon, 0.5);
    ASSERT_EQ(r.grid.heights.size(), 441u);
    for (int row = 1; row <= 21; ++row)
        for (int col = 1; col <= 21; ++col) ASSERT_EQ(at(r.grid, row, col), row * 100 + col) << row << "," << col;
    EXPECT_EQ(r.listing, " - geoid file read OK - 21 21\n");
}

TEST(Readgeoid, FirstFileRowIsTheNorthernRow)
{
    // Literal file: the first row (latitude 61) is row nlat = 2.
    GeoidRead r = read_geoid_text("60 61 10 12 1 1\n 1 2 3\n 4 5 6\n");
    ASSERT_EQ(r.stopped, "");
    EXPECT_EQ(at(r.grid, 2, 1), 1.0f);
    EXPECT_EQ(at(r.grid, 2, 3), 3.0f);
    EXPECT_EQ(at(r.grid, 1, 1), 4.0f);
    EXPECT_EQ(at(r.grid, 1, 3), 6.0f);
}

TEST(Readgeoid, SizeRoundingFromHeader)
{
    struct Case {
        double quotient;
        int size;
    } cases[] = {{19.9999999, 21}, {20.4999999, 21}, {20.5, 22}, {1, 2}};
    for (const Case& c : cases) {
        char header[128];
        std::snprintf(header, sizeof header, "0 %.17g 0 %.17g 1 1", c.quotient, c.quotient);
        GeoidRead r = read_geoid_text(grid_text(header, c.size, c.size, [](int, int) { return 1.0; }));
        ASSERT_EQ(r.stopped, "") << c.quotient;
        EXPECT_EQ(r.grid.nlat, c.size) << c.quotient;
        EXPECT_EQ(r.grid.nlon, c.size) << c.quotient;
    }
}

TEST(Readgeoid, RowsAreFreeFormatReads)
{
    // A row may continue over lines, values after the row's last one are ignored,
    // commas and tabs separate, exponents are accepted.
    GeoidRead r = read_geoid_text("0, 1, 0, 2, 1, 1\n1 2\n3 99 99\n4,5\t6e0 77\n");
    ASSERT_EQ(r.stopped, "");
    EXPECT_EQ(at(r.grid, 2, 1), 1.0f);
    EXPECT_EQ(at(r.grid, 2, 2), 2.0f);
    EXPECT_EQ(at(r.grid, 2, 3), 3.0f);
    EXPECT_EQ(at(r.grid, 1, 1), 4.0f);
    EXPECT_EQ(at(r.grid, 1, 3), 6.0f);
}

TEST(Readgeoid, HeightsRoundOnceToSinglePrecision)
{
    // Both texts first round to the double 1 + 2^-24, halfway between two floats; the
    // decimal values lie on either side of it, so their floats differ.
    GeoidRead r = read_geoid_text("0 1 0 1 1 1\n1.0000000596046448 1.0000000596046447\n0.1 -33.7D0\n");
    ASSERT_EQ(r.stopped, "");
    ASSERT_EQ(1.0000000596046448, 1.0000000596046447);
    EXPECT_EQ(at(r.grid, 2, 1), 1.0f + 0x1p-23f);
    EXPECT_EQ(at(r.grid, 2, 2), 1.0f);
    EXPECT_EQ(at(r.grid, 1, 1), 0.1f);
    EXPECT_EQ(at(r.grid, 1, 2), -33.7f);
}

TEST(Readgeoid, SizeLimits)
{
    struct Case {
        const char* header;
        const char* listing;  ///< printed before the stop
        const char* stopped;
    } cases[] = {
        // 3 x 166667 is one value too many.
        {"0 2 0 166666 1 1", " 500001 500000\n", "*** geoid grid too large, sorry"},
        // 65536 x 65536 would wrap to 0 in 32 bits.
        {"0 65535 0 65535 1 1", " 4294967296 500000\n", "*** geoid grid too large, sorry"},
        // Two negative sizes multiply to a large product: refused as too large first.
        {"10 0 100000 0 1 0.5", " 1599984 500000\n", "*** geoid grid too large, sorry"},
        // A zero spacing makes an infinite size, held at the largest 32-bit integer.
        {"0 5 0 5 0 1", " 12884901882 500000\n", "*** geoid grid too large, sorry"},
        {"0 0 0 5 1 1", "", "*** geoid grid needs at least 2 rows and 2 columns"},
        {"0 5 0 0 1 1", "", "*** geoid grid needs at least 2 rows and 2 columns"},
        {"10 0 0 5 1 1", "", "*** geoid grid needs at least 2 rows and 2 columns"},
        {"0 0 0 5 0 1", "", "*** geoid grid needs at least 2 rows and 2 columns"},  // 0/0: no rows
    };
    for (const Case& c : cases) {
        GeoidRead r = read_geoid_text(std::string(c.header) + "\n");
        EXPECT_EQ(r.stopped, c.stopped) << c.header;
        EXPECT_EQ(r.listing, c.listing) << c.header;
    }
}

TEST(Readgeoid, ExactlyFullTableIsAccepted)
{
    GeoidRead r = read_geoid_text(grid_text("0 1 0 249999 1 1", 2, 250000, [](int row, int) { return row; }));
    ASSERT_EQ(r.stopped, "");
    EXPECT_EQ(r.grid.heights.size(), 500000u);
    EXPECT_EQ(at(r.grid, 1, 250000), 1.0f);
    EXPECT_EQ(at(r.grid, 2, 1), 2.0f);
}

TEST(Readgeoid, InputErrorsNameFileAndLine)
{
    struct Case {
        const char* text;
        const char* error;  ///< after the file name
    } cases[] = {
        {"0 1 0 1 1\n", " line 2: expected a real for dlon, found end of input"},
        {"", " line 1: expected a real for lat1, found end of input"},
        {"0 1 0 1 1 1\n1 2\n", " line 3: expected a real for geoid height, found end of input"},
        {"0 1 0 1 1 1\n1\n", " line 3: expected a real for geoid height, found end of input"},
        {"0 1 0 1 1 1\n1 2\n3 x4\n", " line 3: expected a real for geoid height, found 'x4'"},
        {"0 1 0 north 1 1\n", " line 1: expected a real for lon2, found 'north'"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string path = dir.file("g.txt");
        test::write_file(path, c.text);
        RunControl rc;
        rc.geoidfile = path;
        rc.lgeoid = true;
        GeoidGrid grid;
        Captured cap;
        try {
            readgeoid(rc, grid, cap.out);
            ADD_FAILURE() << "no stop for: " << c.text;
        } catch (const RunStop& s) {
            EXPECT_EQ(s.message(), path + c.error);
        }
        EXPECT_EQ(cap.text(), "");
    }
}

TEST(Readgeoid, AbsentOrMissingFile)
{
    TempDir dir;
    RunControl rc;
    rc.geoidfile = "0                                   ";
    rc.lgeoid = false;
    GeoidGrid grid;
    Captured cap;
    EXPECT_FALSE(readgeoid(rc, grid, cap.out));
    EXPECT_TRUE(grid.heights.empty());
    EXPECT_EQ(cap.text(), "");

    // A named file that does not exist ends the run; trailing blanks of the field are dropped.
    rc.geoidfile = dir.file("none.txt") + "   ";
    rc.lgeoid = true;
    try {
        readgeoid(rc, grid, cap.out);
        ADD_FAILURE() << "no stop for a missing file";
    } catch (const RunStop& s) {
        EXPECT_EQ(s.message().rfind("*** cannot open " + dir.file("none.txt") + ":", 0), 0u) << s.message();
    }
}

TEST(Ifrac, GreatestIntegerNotAbove)
{
    struct Case {
        double x;
        std::int32_t i;
    } cases[] = {
        {0, 0}, {-0.0, 0}, {2.7, 2}, {3, 3}, {-2.7, -3}, {-3, -3}, {-0.5, -1}, {0.9999999999999999, 0},
        {2147483647.5, 2147483647}, {1e300, 2147483647}, {-2147483648.0, -2147483647 - 1}, {-1e300, -2147483647 - 1},
    };
    for (const Case& c : cases) EXPECT_EQ(ifrac(c.x), c.i) << c.x;
}

/// A 3 x 4 grid with G(r, c) = 10 r + c, so that bilin of a point inside is 10 x + y.
struct SmallGrid {
    static constexpr std::int32_t nlat = 3, nlon = 4;
    float g[nlat * nlon];
    SmallGrid()
    {
        for (int r = 1; r <= nlat; ++r)
            for (int c = 1; c <= nlon; ++c) g[(r - 1) * nlon + c - 1] = static_cast<float>(10 * r + c);
    }
    void set(int r, int c, float v) { g[(r - 1) * nlon + c - 1] = v; }
    double operator()(double x, double y) const { return bilin(x, y, g, nlat, nlon, geoid_capacity); }
};

TEST(Bilin, NodesInterpolationAndClamping)
{
    SmallGrid grid;
    struct Case {
        double x, y, h;
    } cases[] = {
        {1, 1, 11},            // node G(1,1)
        {1.00005, 3.00002, 13},  // within the node tolerance: G(1,3) exactly
        {3, 4, 34},            // last row and column: fx = fy = 1 on the cell before
        {1.5, 2.25, 17.25},    // inside a cell
        {2.75, 3.5, 31},       // inside the last cell
        {3, 2.5, 32.5},        // on the last row
        {0.3, 2.5, 12.5},      // before row 1: held on row 1
        {8, 2.5, 32.5},        // beyond row nlat: held on row nlat
        {2.5, -2, 26},         // before column 1
        {2.5, 9, 29},          // beyond column nlon
        {-1, -1, 11},          // beyond two edges: the corner values
        {-1, 100, 14},
        {100, -1, 31},
        {100, 100, 34},
        {1e300, 2.5, 32.5},    // far beyond: still the edge
        {-1e300, 2.5, 12.5},
    };
    for (const Case& c : cases) EXPECT_EQ(grid(c.x, c.y), c.h) << c.x << "," << c.y;

    // Just past the node tolerance the value is interpolated, not the node.
    EXPECT_NEAR(grid(1.0002, 3), 13 + 10 * 0.0002, 1e-9);
    EXPECT_NE(grid(1.0002, 3), 13.0);
    // The tolerance is the single-precision 0.0001 (9.99999997e-05): an offset of
    // 9.9999999e-05 is below the double 0.0001 but already interpolates.
    EXPECT_EQ(grid(1.00009999999, 1.00009999999), 11.0);
    EXPECT_NE(grid(1.000099999999, 1), 11.0);
}

TEST(Bilin, NoDataMarker)
{
    struct Case {
        float value;  ///< placed at G(2, 2)
        double x, y;
        double h;
    } cases[] = {
        {9999.5f, 1.5, 1.5, 9999},  // a corner with weight
        {9999.0f, 1.5, 1.5, 9999},
        {9999.99f, 1.5, 1.5, 9999},
        {9999.5f, 1, 1.5, 9999},    // on row 1: G(2, 2) has zero weight yet counts
        {9999.5f, 1.5, 1, 9999},    // on column 1: zero weight, counts
        {9999.5f, 2, 2, 9999},      // node at the no-data value
        {9999.5f, 1, 1, 11},        // node: only g1 matters
        {9999.5f, 1.00005, 1, 11},
        {10000.0f, 2, 2, 10000},    // ordinary values
        {10000.0f, 1.5, 1.5, (11 + 21 + 12 + 10000) / 4.0},
        {-9999.0f, 1.5, 1.5, (11 + 21 + 12 - 9999) / 4.0},
        {9998.5f, 1.5, 1.5, (11 + 21 + 12 + 9998.5) / 4.0},
    };
    for (const Case& c : cases) {
        SmallGrid grid;
        grid.set(2, 2, c.value);
        EXPECT_EQ(grid(c.x, c.y), c.h) << c.value << " at " << c.x << "," << c.y;
    }
}

// The scan loop keeps the cell of the previous point: walked back and forth over the
// grid and beyond its edges, through a cell with a no-data node and onto nodes, every
// height equals the one read afresh, whether the cell was kept or changed.
TEST(Bilin, KeptCellGivesTheHeightsReadAfresh)
{
    for (float hole : {21.5f, 9999.5f}) {
        SmallGrid small;
        small.set(2, 2, hole);
        GeoidGrid grid;
        grid.nlat = SmallGrid::nlat;
        grid.nlon = SmallGrid::nlon;
        grid.heights.assign(small.g, small.g + SmallGrid::nlat * SmallGrid::nlon);
        GeoidCell cell;
        long compared = 0;
        for (int pass = 0; pass < 2; ++pass)
            for (double x = -0.5; x <= 4.5; x += 0.125)
                for (int k = 0; k <= 48; ++k) {
                    const double y = (pass == 0 ? k : 48 - k) * 0.125 - 0.75;  // both ways along a row
                    for (double dx : {0.0, 0.00005}) {  // on a node, and within its tolerance
                        const double kept = bilin(x + dx, y, grid, cell);
                        ASSERT_EQ(kept, small(x + dx, y)) << hole << " at " << x + dx << "," << y;
                        ++compared;
                    }
                }
        EXPECT_GT(compared, 4000);
    }
}

}  // namespace
}  // namespace veska
