// The CRS the tools choose for WGS 84 points when none is given, shared by veska-grid
// and veska-las: UTM zones by their edges on both hemispheres, UPS beyond them, either
// longitude convention; and "EPSG:N" as the command lines read it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "crs_choice.hpp"

namespace veska::test {
namespace {

TEST(CrsChoice, UtmZoneOrPolarSystemOfThePosition)
{
    const struct {
        double lat, lon;
        int epsg;
    } cases[] = {
        {60.0, 10.0, 32632},   {60.0, 11.999999, 32632}, {60.0, 12.0, 32633},   {0.0, 0.0, 32631},
        {-0.000001, 0.0, 32731}, {-45.0, 170.5, 32759},  {-45.0, 180.0, 32760}, {10.0, -180.0, 32601},
        {10.0, -179.9, 32601}, {84.0, 10.0, 32632},      {84.000001, 10.0, 5041}, {-80.0, 10.0, 32732},
        {-80.000001, 10.0, 5042},
        // Longitudes counted east from 0: 350 E is 10 W, zone 29; 180 stays in zone 60.
        {52.0, 350.0, 32629},  {52.0, 359.999, 32630},   {52.0, 180.5, 32601},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.lat) + " " + std::to_string(c.lon));
        EXPECT_EQ(tools::default_epsg(c.lat, c.lon), c.epsg);
    }
}

TEST(CrsChoice, EpsgCodesAsWritten)
{
    const struct {
        const char* text;
        std::optional<int> code;
    } cases[] = {{"EPSG:3413", 3413}, {"epsg:4326", 4326}, {"EPSG:", std::nullopt}, {"EPSG:0", std::nullopt},
                 {"EPSG:-5", std::nullopt}, {"EPSG:12x", std::nullopt}, {"ESRI:102001", std::nullopt},
                 {"3413", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tools::parse_epsg(c.text), c.code);
    }
}

}  // namespace
}  // namespace veska::test
