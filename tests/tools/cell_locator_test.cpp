// veska-grid's cell locator interpolates PROJ's transformation over squares of a
// latitude-longitude lattice and falls back on PROJ near a cell edge: whatever the
// cell size, the projection and the place on it, a point must land in the very cell
// PROJ's own transformation of it gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "cell_locator.hpp"
#include "grid_crs.hpp"

namespace veska::test {
namespace {

struct Region {
    const char* where;
    int epsg;
    double lat, lon;  ///< south-west corner of the patch, degrees
    double size;      ///< side of the patch, degrees
};

TEST(CellLocator, PlacesEveryPointInTheCellProjGives)
{
    const Region regions[] = {
        {"UTM 32N on its central meridian", 32632, 60.0, 8.9, 0.05},
        {"UTM 32N at its zone's edge, 3 degrees off", 32632, 45.0, 11.95, 0.05},
        {"UTM 33S far south", 32733, -79.95, 11.9, 0.04},
        {"UPS north near the pole", 5041, 89.9, -20.0, 0.09},
        {"UPS south across a wide patch", 5042, -86.0, 100.0, 1.0},
    };
    const double cells[] = {0.001, 0.5, 1.0, 5.0, 25.0, 500.0, 5000.0};
    std::mt19937_64 random(7);
    for (const Region& region : regions) {
        grid::GridCrs crs = grid::open_grid_crs(region.epsg);
        for (double cell : cells) {
            grid::CellLocator locator(*crs.from_wgs84, cell);
            grid::CellLocator exact(*crs.from_wgs84, cell);
            std::uniform_int_distribution<std::int64_t> lat(static_cast<std::int64_t>(region.lat * 1e7),
                                                            static_cast<std::int64_t>((region.lat + region.size) * 1e7));
            std::uniform_int_distribution<std::int64_t> lon(static_cast<std::int64_t>(region.lon * 1e7),
                                                            static_cast<std::int64_t>((region.lon + region.size) * 1e7));
            int wrong = 0;
            for (int k = 0; k < 20000; ++k) {
                // Runs of neighbouring points, as a scan line gives them, between jumps.
                std::int64_t la = lat(random), lo = lon(random);
                for (int step = 0; step < 10; ++step, la += 37, lo += 53) {
                    grid::CellIndex got, want;
                    ASSERT_TRUE(locator.locate(la, lo, got));
                    ASSERT_TRUE(exact.locate_exactly(la, lo, want));
                    if (got.ix != want.ix || got.iy != want.iy) ++wrong;
                }
            }
            EXPECT_EQ(wrong, 0) << region.where << ", cells of " << cell << " m";
        }
    }
}

}  // namespace
}  // namespace veska::test
