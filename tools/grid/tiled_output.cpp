#include "tiled_output.hpp"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal_priv.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "common/stop.hpp"
#include "overview_pyramid.hpp"
#include "tool_output.hpp"

namespace veska::grid {

namespace {

constexpr std::int64_t side = file_tile_side;

/// The grid's cells as the file lays them out: column 0 at ix_min, row 0 at iy_max.
struct FileLayout {
    CellBox box;
    std::int64_t margin = 0;  ///< cells beyond a file tile that its filling reads
    std::int64_t part_tiles = 0;  ///< tiles a part file holds across and down; 0: one file
    std::int64_t tile_rows() const { return (static_cast<std::int64_t>(box.rows()) + side - 1) / side; }
    std::int64_t tile_columns() const { return (static_cast<std::int64_t>(box.columns()) + side - 1) / side; }
    /// The rows of cells that file tile row `r` needs, its margin included.
    RowWindow rows_of(std::int64_t first, std::int64_t last) const
    {
        return {box.iy_max - side * last - (side - 1) - margin, box.iy_max - side * first + margin};
    }
};

/// The grid's tiles that the cells of `rows` lie in.
std::uint64_t tiles_in(const std::map<std::int64_t, std::uint64_t>& by_row, const RowWindow& rows)
{
    std::uint64_t n = 0;
    for (auto t = by_row.lower_bound(rows.iy_min >> CellGrid::tile_shift);
         t != by_row.end() && t->first <= rows.iy_max >> CellGrid::tile_shift; ++t)
        n += t->second;
    return n;
}

std::string mebibytes(std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20); }

/// The file tile rows in bands whose grid tiles fit in `max_tiles`, first and last of each.
std::vector<std::pair<std::int64_t, std::int64_t>> plan_bands(const FileLayout& f, const GriddedPoints& g,
                                                              std::uint64_t max_tiles, std::uint64_t tile_bytes)
{
    std::vector<std::pair<std::int64_t, std::int64_t>> bands;
    for (std::int64_t r = 0; r < f.tile_rows();) {
        const std::uint64_t one = tiles_in(g.tiles_by_row, f.rows_of(r, r));
        if (one > max_tiles)
            stop("one row of " + std::to_string(side) + " cells of the grid reaches " + std::to_string(one) +
                 " tiles of " + std::to_string(CellGrid::tile_side) + " x " + std::to_string(CellGrid::tile_side) +
                 " cells, " + mebibytes(one * tile_bytes) + " MiB with these statistics, more than the " +
                 mebibytes(max_tiles * tile_bytes) + " MiB of --memory: give --memory " +
                 mebibytes(one * tile_bytes) + " or a larger --cell");
        std::int64_t last = r;
        while (last + 1 < f.tile_rows() && tiles_in(g.tiles_by_row, f.rows_of(r, last + 1)) <= max_tiles) ++last;
        bands.emplace_back(r, last);
        r = last + 1;
    }
    return bands;
}

/// The file tiles of rows first..last that hold points of the grid or lie within the
/// margin of one, as (row, column).
std::set<std::pair<std::int64_t, std::int64_t>> tiles_to_write(const FileLayout& f, const CellGrid& grid,
                                                               std::int64_t first, std::int64_t last)
{
    std::set<std::pair<std::int64_t, std::int64_t>> tiles;
    const std::int64_t g = CellGrid::tile_side;
    grid.each_tile([&](std::int64_t tx, std::int64_t ty) {
        // The tile's cells widened by the margin, as file columns and rows.
        const std::int64_t c0 = std::max<std::int64_t>(tx * g - f.margin - f.box.ix_min, 0);
        const std::int64_t c1 = std::min<std::int64_t>(tx * g + g - 1 + f.margin - f.box.ix_min,
                                                       static_cast<std::int64_t>(f.box.columns()) - 1);
        const std::int64_t r0 = std::max<std::int64_t>(f.box.iy_max - (ty * g + g - 1 + f.margin), 0);
        const std::int64_t r1 = std::min<std::int64_t>(f.box.iy_max - (ty * g - f.margin),
                                                       static_cast<std::int64_t>(f.box.rows()) - 1);
        if (c0 > c1 || r0 > r1) return;
        for (std::int64_t r = std::max(r0 / side, first); r <= std::min(r1 / side, last); ++r)
            for (std::int64_t c = c0 / side; c <= c1 / side; ++c) tiles.emplace(r, c);
    });
    return tiles;
}

/// A file being written and the overviews made from its tiles.
struct OpenFile {
    GDALDataset* ds = nullptr;
    std::unique_ptr<OverviewPyramid> overviews;
};

/// Writes one file tile of every band: the grid's cells, filled when asked for, and
/// passes it to the file's overviews.
template <class FileOf>
void write_tile(FileOf&& file_of, const FileLayout& f, const CellGrid& grid, const GridBands& bands, double fill_cells,
                std::int64_t row, std::int64_t column, std::vector<std::vector<float>>& work)
{
    const std::int64_t x = column * side, y = row * side;
    const std::size_t w = static_cast<std::size_t>(std::min<std::int64_t>(side, f.box.columns() - x));
    const std::size_t h = static_cast<std::size_t>(std::min<std::int64_t>(side, f.box.rows() - y));
    // The window read: the tile and, for filling, the margin about it.
    const std::int64_t m = bands.filled ? f.margin : 0;
    const std::size_t ww = w + 2 * static_cast<std::size_t>(m), wh = h + 2 * static_cast<std::size_t>(m);
    const std::int64_t ix_first = f.box.ix_min + x - m, iy_top = f.box.iy_max - y + m;
    work.resize(bands.size() + 1);
    std::vector<float*> rasters;
    for (auto& v : work) v.resize(ww * wh), rasters.push_back(v.data());
    bool any = false;
    for (std::size_t b = 0; b < bands.stats.size(); ++b)
        any = grid.window(bands.stats[b], ix_first, iy_top, ww, wh, empty_value(bands.stats[b]), rasters[b]) || any;
    if (bands.filled) {
        grid.window(Statistic::count, ix_first, iy_top, ww, wh, 0.0f, rasters.back());
        fill_window(bands, rasters.data(), rasters.back(), ww, wh, fill_cells);
        const float* flag = rasters[bands.stats.size()];
        for (std::size_t r = m; r < m + h && !any; ++r)
            for (std::size_t c = m; c < m + w && !any; ++c) any = flag[r * ww + c] != static_cast<float>(no_data);
    }
    if (!any) return;
    std::vector<int> band_numbers;
    for (std::size_t b = 0; b < bands.size(); ++b) band_numbers.push_back(static_cast<int>(b) + 1);
    // The tile's part of the window, band after band.
    std::vector<float> out(w * h * bands.size());
    for (std::size_t b = 0; b < bands.size(); ++b)
        for (std::size_t r = 0; r < h; ++r)
            std::copy_n(rasters[b] + (r + m) * ww + m, w, out.data() + (b * h + r) * w);
    // In a part file the tile's place counts from the part's first tile.
    OpenFile& file = file_of(row, column);
    GDALDataset& ds = *file.ds;
    const std::int64_t px = f.part_tiles ? x - column / f.part_tiles * f.part_tiles * side : x;
    const std::int64_t py = f.part_tiles ? y - row / f.part_tiles * f.part_tiles * side : y;
    if (ds.RasterIO(GF_Write, static_cast<int>(px), static_cast<int>(py), static_cast<int>(w), static_cast<int>(h),
                    out.data(), static_cast<int>(w), static_cast<int>(h), GDT_Float32, static_cast<int>(bands.size()),
                    band_numbers.data(), 0, 0, 0, nullptr) != CE_None)
        stop("GDAL could not take a tile of the grid");
    file.overviews->add(py / side, px / side, out.data(), w, h);
}

/// A new tiled, sparse GeoTIFF at `path` of width x height cells whose north-west cell
/// is (ix_first, iy_top), its bands described; stops naming `name` when GDAL cannot make it.
GDALDataset* create_tiled(const std::string& path, const std::string& name, std::int64_t width, std::int64_t height,
                          std::int64_t ix_first, std::int64_t iy_top, double cell, const OGRSpatialReference& srs,
                          const GridBands& bands)
{
    CPLStringList options;
    options.SetNameValue("TILED", "YES");
    options.SetNameValue("BLOCKXSIZE", std::to_string(side).c_str());
    options.SetNameValue("BLOCKYSIZE", std::to_string(side).c_str());
    options.SetNameValue("COMPRESS", "DEFLATE");
    options.SetNameValue("ZLEVEL", "1");
    options.SetNameValue("SPARSE_OK", "TRUE");
    options.SetNameValue("BIGTIFF", "IF_SAFER");
    options.SetNameValue("NUM_THREADS", "ALL_CPUS");
    CPLErrorReset();
    GDALDataset* ds = gdal_driver("GTiff").Create(path.c_str(), static_cast<int>(width), static_cast<int>(height),
                                                  static_cast<int>(bands.size()), GDT_Float32, options.List());
    if (!ds) stop(write_failure(path, name));
    double transform[6] = {static_cast<double>(ix_first) * cell, cell, 0.0, static_cast<double>(iy_top + 1) * cell, 0.0,
                           -cell};
    if (ds->SetGeoTransform(transform) != CE_None || ds->SetSpatialRef(&srs) != CE_None) {
        GDALClose(ds);
        stop("cannot georeference the grid: " + gdal_message("GDAL refused the CRS"));
    }
    ds->SetMetadataItem("TIFFTAG_SOFTWARE", "veska-grid");
    describe_bands(*ds, bands);
    // The overviews' directories, sparse as the grid's; their tiles come with the grid's.
    const std::vector<int> factors = overview_factors(width, height, side);
    if (!factors.empty() &&
        ds->BuildOverviews("NONE", static_cast<int>(factors.size()), factors.data(), 0, nullptr, nullptr, nullptr) !=
            CE_None) {
        GDALClose(ds);
        stop(write_failure(path, name));
    }
    return ds;
}

/// Closes a dataset GDAL writes; stops naming `name` when the last tiles could not be written.
void close_written(GDALDataset* ds, const std::string& path, const std::string& name)
{
    // Closing compresses and writes the last tiles; a failure there shows as an error left behind.
    CPLErrorReset();
    GDALClose(ds);
    if (CPLGetLastErrorType() == CE_Failure || CPLGetLastErrorType() == CE_Fatal) stop(write_failure(path, name));
}

std::string xml_text(const std::string& text)
{
    char* escaped = CPLEscapeString(text.c_str(), -1, CPLES_XML);
    std::string out = escaped;
    CPLFree(escaped);
    return out;
}

/// The VRT over the part files, as GDAL reads it: every band's cells from the parts'
/// bands at their places; cells of no part hold no data.
std::string vrt_text(const FileLayout& f, double cell, const OGRSpatialReference& srs, const GridBands& bands,
                     const std::map<std::pair<std::int64_t, std::int64_t>, std::string>& parts)
{
    char* wkt = nullptr;
    const char* const wkt2[] = {"FORMAT=WKT2_2018", nullptr};
    srs.exportToWkt(&wkt, wkt2);
    const std::string srs_text = wkt ? wkt : "";
    CPLFree(wkt);
    char transform[256];
    std::snprintf(transform, sizeof transform, "%.17g, %.17g, 0, %.17g, 0, %.17g",
                  static_cast<double>(f.box.ix_min) * cell, cell, static_cast<double>(f.box.iy_max + 1) * cell, -cell);
    std::string x = "<VRTDataset rasterXSize=\"" + std::to_string(f.box.columns()) + "\" rasterYSize=\"" +
                    std::to_string(f.box.rows()) + "\">\n  <SRS dataAxisToSRSAxisMapping=\"1,2\">" + xml_text(srs_text) +
                    "</SRS>\n  <GeoTransform>" + transform + "</GeoTransform>\n";
    const std::int64_t part_cells = f.part_tiles * side;
    for (std::size_t b = 0; b < bands.size(); ++b) {
        const bool flag = b == bands.stats.size();
        x += "  <VRTRasterBand dataType=\"Float32\" band=\"" + std::to_string(b + 1) + "\">\n";
        x += "    <Description>" + std::string(flag ? "filled" : statistic_name(bands.stats[b])) + "</Description>\n";
        x += "    <NoDataValue>-9999</NoDataValue>\n";
        if (!flag && bands.stats[b] == Statistic::density) x += "    <UnitType>m-2</UnitType>\n";
        else if (!flag && bands.stats[b] != Statistic::count) x += "    <UnitType>m</UnitType>\n";
        for (const auto& [at, file] : parts) {
            const std::int64_t x0 = at.second * part_cells, y0 = at.first * part_cells;
            const std::string w = std::to_string(std::min<std::int64_t>(part_cells, f.box.columns() - x0));
            const std::string h = std::to_string(std::min<std::int64_t>(part_cells, f.box.rows() - y0));
            x += "    <SimpleSource>\n      <SourceFilename relativeToVRT=\"1\">" + xml_text(file) +
                 "</SourceFilename>\n      <SourceBand>" + std::to_string(b + 1) +
                 "</SourceBand>\n      <SrcRect xOff=\"0\" yOff=\"0\" xSize=\"" + w + "\" ySize=\"" + h +
                 "\"/>\n      <DstRect xOff=\"" + std::to_string(x0) + "\" yOff=\"" + std::to_string(y0) +
                 "\" xSize=\"" + w + "\" ySize=\"" + h + "\"/>\n    </SimpleSource>\n";
        }
        x += "  </VRTRasterBand>\n";
    }
    return x + "</VRTDataset>\n";
}

}  // namespace

void write_tiled_geotiff(const std::string& path, const std::string& name, const GridRequest& request,
                         GriddedPoints& first, const OutputSettings& settings, PartFolder& part_folder)
{
    FileLayout f;
    f.box = first.cells;
    f.margin = static_cast<std::int64_t>(std::ceil(settings.fill_cells));
    if (f.box.columns() > INT_MAX || f.box.rows() > INT_MAX)
        stop("a grid of " + grid_size_text(f.box, request.cell) + " is more than one GeoTIFF holds (at most " +
             std::to_string(INT_MAX) + " columns and rows): choose a larger --cell");
    // Past part_file_tiles tiles across or down, the index of the tiles alone would
    // take a file hundreds of megabytes: the grid goes into part files beside the
    // output, which is then a VRT over them.
    if (f.tile_columns() > part_file_tiles || f.tile_rows() > part_file_tiles) {
        f.part_tiles = part_file_tiles;
        if (tools::is_standard_output(name) || (std::filesystem::exists(name) && !std::filesystem::is_regular_file(name)))
            stop("a grid of " + grid_size_text(f.box, request.cell) +
                 " is written as a VRT over part files beside it: give an output file in a folder");
        part_folder.prepare(name);
    }
    GridBands bands{request.stats, settings.fill_cells > 0};
    const std::uint64_t tile_bytes = CellGrid::tile_bytes(request.stats);
    const std::uint64_t max_tiles = std::max<std::uint64_t>(settings.memory / tile_bytes, 1);
    const auto passes = plan_bands(f, first, max_tiles, tile_bytes);
    const bool again = passes.size() > 1 || !first.complete;
    if (again)
        if (const auto once = read_once(request))
            stop("the grid's tiles take more than the memory allowed and are made in " + std::to_string(passes.size()) +
                 " passes over the points, but " + *once + " cannot be read a second time: give a larger --memory");

    // Dirty tiles wait in GDAL's cache until compressed and written: a small one will do.
    CPLConfigOptionSetter cache("GDAL_CACHEMAX", "256", false);
    const OGRSpatialReference srs = output_crs(first.crs, settings.vertical);
    // The files being written, closed when the run stops half way (GDAL's memory given back).
    struct OpenFiles {
        OpenFile whole;
        std::map<std::pair<std::int64_t, std::int64_t>, OpenFile> parts;
        ~OpenFiles()
        {
            if (whole.ds) GDALClose(whole.ds);
            for (const auto& [at, file] : parts) GDALClose(file.ds);
        }
    } open;
    const auto opened = [&](GDALDataset* ds) {
        return OpenFile{ds, std::make_unique<OverviewPyramid>(*ds, static_cast<int>(bands.size()),
                                                              static_cast<float>(no_data))};
    };
    // Writes what is left of a file's overviews and closes it.
    const auto close_file = [&](OpenFile& file, const std::string& at, const std::string& file_name) {
        const bool overviews = file.overviews->finish();
        file.overviews.reset();
        GDALDataset* ds = std::exchange(file.ds, nullptr);
        if (!overviews) {
            GDALClose(ds);
            stop(write_failure(at, file_name));
        }
        close_written(ds, at, file_name);
    };
    OpenFile& whole = open.whole;
    auto& parts = open.parts;
    if (!f.part_tiles)
        whole = opened(create_tiled(path, name, f.box.columns(), f.box.rows(), f.box.ix_min, f.box.iy_max,
                                    request.cell, srs, bands));
    // Part files: NAME-parts/rROW-cCOLUMN.tif, made when a tile first falls in one.
    std::map<std::pair<std::int64_t, std::int64_t>, std::string> part_names;
    const auto close_parts_above = [&](std::int64_t part_row) {
        while (!parts.empty() && parts.begin()->first.first < part_row) {
            auto node = parts.extract(parts.begin());
            const auto at = node.key();
            close_file(node.mapped(), part_folder.write_path(at.first, at.second), part_names[at]);
        }
    };
    const auto file_of = [&](std::int64_t row, std::int64_t column) -> OpenFile& {
        if (whole.ds) return whole;
        const std::pair<std::int64_t, std::int64_t> at{row / f.part_tiles, column / f.part_tiles};
        auto found = parts.find(at);
        if (found != parts.end()) return found->second;
        if (part_names.count(at)) stop("a tile of " + part_names[at] + " came after the file was closed");
        const std::string file = part_folder.vrt_name(at.first, at.second);
        const std::string where = part_folder.write_path(at.first, at.second);
        const std::int64_t part_cells = f.part_tiles * side, x0 = at.second * part_cells, y0 = at.first * part_cells;
        GDALDataset* ds = create_tiled(where, file,
                                       std::min<std::int64_t>(part_cells, f.box.columns() - x0),
                                       std::min<std::int64_t>(part_cells, f.box.rows() - y0), f.box.ix_min + x0,
                                       f.box.iy_max - y0, request.cell, srs, bands);
        part_names[at] = file;
        return parts.emplace(at, opened(ds)).first->second;
    };

    std::vector<std::vector<float>> work;
    for (const auto& [r0, r1] : passes) {
        GriddedPoints pass;
        GriddedPoints* g = &first;
        if (again) {
            // This band's rows only, in the CRS the first pass settled on.
            GridRequest r = request;
            r.epsg = first.crs.epsg;
            r.rows = f.rows_of(r0, r1);
            r.max_tiles = max_tiles;
            first.grid.reset();
            pass = grid_points(r);
            if (!pass.complete) stop("the points of a band of the grid did not fit the memory planned for them");
            g = &pass;
        }
        for (const auto& [row, column] : tiles_to_write(f, *g->grid, r0, r1)) {
            // Tiles come row after row, band after band: the part files of the rows of
            // parts above are complete and are closed, so that only one row of parts
            // holds GDAL's memory (each part's index of tiles and its cache) at a time.
            if (f.part_tiles) close_parts_above(row / f.part_tiles);
            write_tile(file_of, f, *g->grid, bands, settings.fill_cells, row, column, work);
        }
    }
    if (whole.ds) return close_file(whole, path, name);
    close_parts_above(INT64_MAX);
    const std::string vrt = vrt_text(f, request.cell, srs, bands, part_names);
    std::FILE* out = std::fopen(path.c_str(), "wb");
    const bool written = out && std::fwrite(vrt.data(), 1, vrt.size(), out) == vrt.size();
    if (!out || std::fclose(out) != 0 || !written) stop("cannot write " + name + ": " + std::strerror(errno));
}

}  // namespace veska::grid
