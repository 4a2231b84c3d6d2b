/*
 * Places positions on the map and turns a grid's heights into a coloured picture. A MapFrame sends
 * latitudes and longitudes through a PROJ transformation once use_crs has found one, and otherwise
 * through a flat approximation about the point given to use_local. read_relief goes over the grid
 * twice, first for the range of the heights and then for the mean under each pixel, because a
 * pixel's colour depends on the range of the whole grid. Its failures come back in Relief::problem
 * with `present` left false, whereas write_png ends through stop. GDAL's drivers must be
 * registered before either of them is called.
 */
#include "relief.hpp"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "common/stop.hpp"

namespace veska::report {

namespace {

// From low green ground through yellow and brown to white tops.
constexpr Rgb stops[ramp_stops] = {{0x1a, 0x7a, 0x4a}, {0x8c, 0xc0, 0x4a}, {0xf2, 0xd0, 0x3a}, {0xb8, 0x6a, 0x2c},
                                   {0xf4, 0xf0, 0xec}};

// GDAL keeps its last message until another call replaces it, so ask right after the call that
// failed. Without a message only `what` is returned, with no dangling colon.
std::string gdal_problem(const std::string& what)
{
    const char* m = CPLGetLastErrorMsg();
    return m != nullptr && *m != '\0' ? what + ": " + m : what;
}

/// Closes a GDAL dataset on every way out.
struct Dataset {
    GDALDatasetH h = nullptr;
    ~Dataset()
    {
        if (h != nullptr) GDALClose(h);
    }
};

}  // namespace

// An index outside the ramp gives the nearest end: -1 the first stop, 7 the last.
Rgb ramp_stop(int k) { return stops[std::clamp(k, 0, ramp_stops - 1)]; }

// Splits the ramp into four equal segments and blends the two stops around t. For t = 0.6 the
// position is 2.4, so k = 2 and f = 0.4, and red falls from 242 towards 184 to give 219.
Rgb ramp_colour(double t)
{
    t = std::clamp(t, 0.0, 1.0) * (ramp_stops - 1);
    // At t = 1 the position is 4; holding k at 3 makes f = 1, which gives the last stop exactly
    // and keeps k + 1 inside the array.
    const int k = std::min(static_cast<int>(t), ramp_stops - 2);
    const double f = t - k;
    auto mix = [f](std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>(std::lround(a + (b - a) * f)); };
    return {mix(stops[k].r, stops[k + 1].r), mix(stops[k].g, stops[k + 1].g), mix(stops[k].b, stops[k + 1].b)};
}

MapFrame::MapFrame() = default;

MapFrame::~MapFrame()
{
    // The handle is kept as void* so that the header needs no GDAL include, hence the casts. A
    // frame cannot be copied, so it has a single owner.
    if (transform_ != nullptr) OCTDestroyCoordinateTransformation(static_cast<OGRCoordinateTransformationH>(transform_));
}

// On failure transform_ stays null and the name stays as it was, so to_map goes on in local
// metres.
bool MapFrame::use_crs(const std::string& wkt)
{
    OGRSpatialReferenceH wgs84 = OSRNewSpatialReference(nullptr);
    OGRSpatialReferenceH target = OSRNewSpatialReference(nullptr);
    OSRSetWellKnownGeogCS(wgs84, "WGS84");
    // GDAL 3 otherwise follows the authority's axis order, latitude first for WGS 84. This order
    // makes x the longitude and y the latitude, as to_map passes them.
    OSRSetAxisMappingStrategy(wgs84, OAMS_TRADITIONAL_GIS_ORDER);
    bool ok = false;
    if (OSRSetFromUserInput(target, wkt.c_str()) == OGRERR_NONE) {
        // Likewise x comes out as the easting even for a CRS whose authority lists the northing
        // first.
        OSRSetAxisMappingStrategy(target, OAMS_TRADITIONAL_GIS_ORDER);
        transform_ = OCTNewCoordinateTransformation(wgs84, target);
        ok = transform_ != nullptr;
        const char* name = OSRGetName(target);
        if (ok && name != nullptr) crs_name_ = name;
    }
    // The transformation holds its own copies of both systems, so they can go whether or not it
    // was made.
    OSRDestroySpatialReference(wgs84);
    OSRDestroySpatialReference(target);
    return ok;
}

// The cosine is taken once at lat0, so the east scale is the same over the whole map. At latitude
// 60 a degree of longitude counts for half a degree of latitude.
void MapFrame::use_local(double lat0, double lon0)
{
    lat0_ = lat0;
    lon0_ = lon0;
    coslat0_ = std::cos(lat0 * 0.017453292519943295);
}

void MapFrame::to_map(double lat, double lon, double& x, double& y) const
{
    if (transform_ != nullptr) {
        x = lon;
        y = lat;
        // x and y go in as degrees of longitude and latitude and are replaced in place by map
        // metres.
        if (OCTTransform(static_cast<OGRCoordinateTransformationH>(transform_), 1, &x, &y, nullptr)) return;
    }
    // A point 0.01 degrees north of lat0_ gets y = 1111.2.
    constexpr double metres_per_degree = 111120;
    x = (lon - lon0_) * metres_per_degree * coslat0_;
    y = (lat - lat0_) * metres_per_degree;
}

Relief read_relief(const std::string& path, int max_side)
{
    Relief r;
    if (!std::filesystem::exists(path)) {
        r.problem = "there is no grid.tif: the campaign ran without --grid, or its grid could not be made";
        return r;
    }
    // Each window of the grid is read once or twice, in order: GDAL's cache of blocks,
    // by default a twentieth of the machine's memory, need not hold more than a few.
    GDALSetCacheMax64(std::int64_t{64} << 20);
    Dataset ds;
    ds.h = GDALOpen(path.c_str(), GA_ReadOnly);
    if (ds.h == nullptr || GDALGetRasterCount(ds.h) < 1) {
        r.problem = gdal_problem("grid.tif could not be read");
        return r;
    }
    double gt[6];
    // gt[2] and gt[4] are the rotation terms and gt[5] the row step, negative when rows run
    // southward. The edges and the picture below take rows from the north down and columns due
    // east, so other layouts are refused.
    if (GDALGetGeoTransform(ds.h, gt) != CE_None || gt[2] != 0 || gt[4] != 0 || gt[5] >= 0) {
        r.problem = "grid.tif has no north-up georeferencing";
        return r;
    }
    const int columns = GDALGetRasterXSize(ds.h), rows = GDALGetRasterYSize(ds.h);
    const char* wkt = GDALGetProjectionRef(ds.h);
    r.wkt = wkt != nullptr ? wkt : "";
    r.x0 = gt[0];
    r.x1 = gt[0] + gt[1] * columns;
    r.y1 = gt[3];
    // The row step is negative: 100 rows of -2 m from a north edge at 5000 give a south edge at
    // 4800, while cell_y is kept as 2.
    r.y0 = gt[3] + gt[5] * rows;
    r.cell_x = gt[1];
    r.cell_y = -gt[5];
    // Cells per pixel along a side, at least 1 so that a small grid is not enlarged. A grid of
    // 5000 by 2000 with max_side 1000 has scale 5 and a picture of 1000 by 400; a very thin grid
    // still gets one pixel.
    const double scale = std::max(1.0, static_cast<double>(std::max(columns, rows)) / max_side);
    r.width = std::max(1, static_cast<int>(std::lround(columns / scale)));
    r.height = std::max(1, static_cast<int>(std::lround(rows / scale)));
    GDALRasterBandH band = GDALGetRasterBand(ds.h, 1);
    int has_no_data = 0;
    const double no_data = GDALGetRasterNoDataValue(band, &has_no_data);
    // The cells are read as float, so the no-data value is rounded to float too, or the two might
    // not compare equal. A NaN no-data value equals nothing and is caught by isfinite.
    auto valid = [&](float v) { return std::isfinite(v) && !(has_no_data && v == static_cast<float>(no_data)); };
    // A grid of any extent is read a window at a time, never whole: a campaign's mosaic
    // may hold billions of cells, most of them in tiles that are not stored. A window
    // that GDAL says holds no stored data reads as no data, and is passed over.
    std::vector<float> cells;
    enum class Window { empty, read, failed };
    auto read = [&](int x, int y, int w, int h) {
        // Asked only when there is a no-data value: without one, cells that are not stored read as
        // 0 and count as heights. Drivers that cannot tell report data, so their windows are read.
        if (has_no_data && !(GDALGetDataCoverageStatus(band, x, y, w, h, 0, nullptr) & GDAL_DATA_COVERAGE_STATUS_DATA))
            return Window::empty;
        cells.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        if (GDALRasterIO(band, GF_Read, x, y, w, h, cells.data(), w, h, GDT_Float32, 0, 0) != CE_None) {
            r.problem = gdal_problem("the heights of grid.tif could not be read");
            return Window::failed;
        }
        return Window::read;
    };
    // Windows of about a megabyte: small enough that those GDAL finds empty are most of a
    // sparse grid, large enough that reading the others costs little more than their cells.
    constexpr std::int64_t window_cells = std::int64_t{1} << 18;
    // The range of the heights, over every cell, block by block (rows of blocks together
    // when a block is a strip across the grid).
    int block_x = 0, block_y = 0;
    GDALGetBlockSize(band, &block_x, &block_y);
    block_x = std::max(block_x, 1), block_y = std::max(block_y, 1);
    // Strips are joined in whole blocks: for strips of 1000 by 1 the step is 262144 / 1000 = 262
    // rows. A block larger than the window gives 0, which the clamp raises to one block.
    const int step_y = block_x < columns ? block_y
                                         : static_cast<int>(std::clamp<std::int64_t>(
                                               window_cells / (std::int64_t{block_x} * block_y) * block_y, block_y,
                                               std::max(rows, block_y)));
    bool any = false;
    for (int y = 0; y < rows; y += step_y)
        for (int x = 0; x < columns; x += block_x) {
            // Windows at the east and south edges are cut to the grid, since GDAL refuses a read
            // beyond it.
            const int w = std::min(block_x, columns - x), h = std::min(step_y, rows - y);
            const Window got = read(x, y, w, h);
            if (got == Window::failed) return r;
            if (got == Window::empty) continue;
            for (float v : cells) {
                if (!valid(v)) continue;
                ++r.cells_with_height;
                // The first height replaces the initial zeros, which would otherwise stretch the
                // range of a grid lying wholly above or below 0.
                if (!any) r.h_lo = r.h_hi = v;
                r.h_lo = std::min<double>(r.h_lo, v);
                r.h_hi = std::max<double>(r.h_hi, v);
                any = true;
            }
        }
    if (!any) {
        r.problem = "grid.tif holds no cell with a height";
        return r;
    }
    // A level grid would divide by zero below; now all its heights take the lowest colour.
    if (r.h_hi <= r.h_lo) r.h_hi = r.h_lo + 1;
    // Each pixel shows the mean of the cells with a height among those it covers,
    // summed row after row as they lie; pixels are read a run of them at a time.
    r.rgba.assign(static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height) * 4, 0);
    // With scale 2.5 pixel 0 covers columns 0 and 1 and pixel 1 columns 2 to 4, so neighbours
    // neither overlap nor leave gaps.
    const auto first_column = [&](int px) { return static_cast<int>(px * scale); };
    const auto end_column = [&](int px) {
        return std::max(first_column(px) + 1, std::min(columns, static_cast<int>((px + 1) * scale)));
    };
    const std::int64_t pixel_side = static_cast<std::int64_t>(std::ceil(scale)) + 1;
    std::vector<double> sum(static_cast<std::size_t>(r.width));
    std::vector<int> n(static_cast<std::size_t>(r.width));
    for (int py = 0; py < r.height; ++py) {
        const int r0 = static_cast<int>(py * scale), r1 = std::max(r0 + 1, std::min(rows, static_cast<int>((py + 1) * scale)));
        // The sums last for a whole row of pixels, because one pixel's cells may come from several
        // windows.
        std::fill(sum.begin(), sum.end(), 0.0);
        std::fill(n.begin(), n.end(), 0);
        // As many pixels as fit in a window at full height, at least one. When one pixel alone is
        // too large, its rows are split instead: at scale 1000 the run is 1 and 262144 / 1001 =
        // 261 rows are read at once.
        const int run = static_cast<int>(std::clamp<std::int64_t>(window_cells / (pixel_side * (r1 - r0)), 1, r.width));
        const int rows_at_once = static_cast<int>(std::clamp<std::int64_t>(window_cells / (pixel_side * run), 1, r1 - r0));
        for (int pa = 0; pa < r.width; pa += run) {
            const int pb = std::min(r.width, pa + run);
            const int x0 = first_column(pa), x1 = end_column(pb - 1);
            for (int ya = r0; ya < r1; ya += rows_at_once) {
                const int yb = std::min(r1, ya + rows_at_once);
                const Window got = read(x0, ya, x1 - x0, yb - ya);
                if (got == Window::failed) return r;
                if (got == Window::empty) continue;
                for (int px = pa; px < pb; ++px) {
                    const int c0 = first_column(px), c1 = end_column(px);
                    double& s = sum[static_cast<std::size_t>(px)];
                    int& k = n[static_cast<std::size_t>(px)];
                    for (int y = ya; y < yb; ++y)
                        for (int x = c0; x < c1; ++x) {
                            const float v = cells[static_cast<std::size_t>(y - ya) * static_cast<std::size_t>(x1 - x0) +
                                                  static_cast<std::size_t>(x - x0)];
                            if (valid(v)) s += v, ++k;
                        }
                }
            }
        }
        for (int px = 0; px < r.width; ++px) {
            // A pixel without heights keeps alpha 0, so what the page draws beneath it shows
            // through.
            if (n[static_cast<std::size_t>(px)] == 0) continue;
            const Rgb c = ramp_colour((sum[static_cast<std::size_t>(px)] / n[static_cast<std::size_t>(px)] - r.h_lo) /
                                      (r.h_hi - r.h_lo));
            std::uint8_t* q = &r.rgba[(static_cast<std::size_t>(py) * static_cast<std::size_t>(r.width) +
                                       static_cast<std::size_t>(px)) * 4];
            q[0] = c.r, q[1] = c.g, q[2] = c.b, q[3] = 255;
        }
    }
    // Set last: a failure in either pass returns with sizes and perhaps some pixels already filled
    // in, so callers must go by this flag.
    r.present = true;
    return r;
}

// The PNG driver writes by copying another dataset, so the pixels first go into one in memory.
// `rgba` must hold width * height * 4 bytes.
void write_png(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgba)
{
    GDALDriverH mem_driver = GDALGetDriverByName("MEM");
    GDALDriverH png_driver = GDALGetDriverByName("PNG");
    if (mem_driver == nullptr || png_driver == nullptr) stop("GDAL has no PNG driver to write the relief");
    Dataset mem;
    mem.h = GDALCreate(mem_driver, "", width, height, 4, GDT_Byte, nullptr);
    if (mem.h == nullptr) stop(gdal_problem("cannot hold the relief in memory"));
    for (int b = 0; b < 4; ++b) {
        // Pixel-interleaved RGBA: band b starts at byte b, pixels 4 bytes apart.
        GDALRasterBandH band = GDALGetRasterBand(mem.h, b + 1);
        // GDALRasterIO takes a non-const pointer for both directions; with GF_Write it only reads
        // from it.
        if (GDALRasterIO(band, GF_Write, 0, 0, width, height, const_cast<std::uint8_t*>(rgba.data()) + b, width, height,
                         GDT_Byte, 4, static_cast<GSpacing>(width) * 4) != CE_None)
            stop(gdal_problem("cannot hold the relief in memory"));
    }
    // Keeps GDAL from leaving an .aux.xml file beside the picture. The setting stays in force for
    // this thread afterwards.
    CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", "NO");
    Dataset png;
    // Declared after `mem`, so it is closed first, while its source is still open.
    png.h = GDALCreateCopy(png_driver, path.c_str(), mem.h, FALSE, nullptr, nullptr, nullptr);
    if (png.h == nullptr) stop(gdal_problem("cannot write the relief " + path));
}

}  // namespace veska::report
