// Reads, decodes and bins a point file into the cells of veska-grid's grid and writes
// nothing: the floor that veska-grid is measured against, binning being all it must
// do with every point before it writes the cells. The binning is veska-grid's own (the
// same CRS, cell locator and tiles of sums for the same statistics, mean and count,
// within the same memory), so what veska-grid takes beyond it is the output alone.
// Prints the number of points, the points the count band would sum to and the box.
//   veska-bin-points [--format text|binary] --cell METRES POINTFILE
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "common/stop.hpp"
#include "gridding.hpp"

int main(int argc, char** argv)
{
    veska::grid::GridRequest r;
    r.format = veska::formats::PointFormat::text;
    r.stats = {veska::grid::Statistic::mean, veska::grid::Statistic::count};
    int k = 1;
    bool usable = true;
    while (usable && k + 1 < argc && std::string_view(argv[k]).starts_with("--")) {
        const std::string_view name = argv[k];
        if (name == "--format") {
            const auto format = veska::formats::parse_point_format(argv[k + 1]);
            usable = format.has_value();
            if (format) r.format = *format;
        } else if (name == "--cell") {
            char* end = nullptr;
            r.cell = std::strtod(argv[k + 1], &end);
            usable = *end == '\0' && r.cell >= 0.001;
        } else {
            usable = false;
        }
        k += 2;
    }
    if (!usable || r.cell == 0.0 || argc != k + 1) {
        std::fprintf(stderr, "usage: veska-bin-points [--format text|binary] --cell METRES POINTFILE\n");
        return 2;
    }
    r.point_files = {argv[k]};
    // veska-grid's default memory for the grid's tiles.
    r.max_tiles = (std::uint64_t{4096} << 20) / veska::grid::CellGrid::tile_bytes(r.stats);
    try {
        const veska::grid::GriddedPoints g = veska::grid::grid_points(r);
        std::uint64_t counted = 0;
        std::vector<float> counts(veska::grid::CellGrid::tile_side * veska::grid::CellGrid::tile_side);
        g.grid->each_tile([&](std::int64_t tx, std::int64_t ty) {
            const std::int64_t side = veska::grid::CellGrid::tile_side;
            g.grid->window(veska::grid::Statistic::count, tx * side, ty * side + side - 1, side, side, 0.0f,
                           counts.data());
            for (float c : counts) counted += static_cast<std::uint64_t>(c);
        });
        std::printf("%llu points, %llu binned%s into %llu x %llu cells in %zu tiles, EPSG:%d\n",
                    static_cast<unsigned long long>(g.box.points), static_cast<unsigned long long>(counted),
                    g.complete ? "" : " (more tiles than the memory holds)",
                    static_cast<unsigned long long>(g.cells.columns()), static_cast<unsigned long long>(g.cells.rows()),
                    g.grid->tiles(), g.crs.epsg);
        return 0;
    } catch (const veska::RunStop& e) {
        std::fprintf(stderr, "veska-bin-points: %s\n", e.message().c_str());
        return 1;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "veska-bin-points: out of memory for the grid\n");
        return 1;
    }
}
