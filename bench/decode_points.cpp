// Reads and decodes a point file and does nothing else with its points: the floor
// that veska-grid is measured against, reading and decoding being the first thing
// it does with every point. Prints the number of points and a sum over them, which
// keeps the decoding from being left out.
//   veska-decode-points [--format text|binary] POINTFILE
#include <cstdio>
#include <optional>
#include <string_view>

#include "common/stop.hpp"
#include "formats/point_records.hpp"

int main(int argc, char** argv)
{
    std::optional<veska::formats::PointFormat> format = veska::formats::PointFormat::text;
    int k = 1;
    if (argc == 4 && std::string_view(argv[1]) == "--format") {
        format = veska::formats::parse_point_format(argv[2]);
        k = 3;
    }
    if (argc != k + 1 || !format) {
        std::fprintf(stderr, "usage: veska-decode-points [--format text|binary] POINTFILE\n");
        return 2;
    }
    try {
        veska::formats::SurveyPointReader reader(argv[k], *format);
        veska::formats::SurveyPoint p;
        long long sum = 0;
        while (reader.next(p)) sum += p.lat_e7 + p.lon_e7 + p.h_mm;
        std::printf("%llu points, sum %lld\n", static_cast<unsigned long long>(reader.count()), sum);
        return 0;
    } catch (const veska::RunStop& e) {
        std::fprintf(stderr, "veska-decode-points: %s\n", e.message().c_str());
        return 1;
    }
}
