/*
 * Finds a geoid grid, opens it through GDAL and reads its values row by row. open_model refuses
 * rasters that are not unrotated latitude and longitude grids, turns the geotransform into two
 * axes numbered from south and west, and fills in the period, the no-data value and the CRS
 * labels. read_row and is_hole depend on those fields, so the model has to be opened first.
 * Failures end in stop, and the code after such a call counts on it not returning.
 */
#include "geoid_model.hpp"

#include <cpl_error.h>
#include <ogr_spatialref.h>
#include <proj.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <string_view>

#include "common/stop.hpp"

namespace veska::geoid {

namespace fs = std::filesystem;

long NodeAxis::raster_index(long k) const
{
    if (period > 0) {
        k %= period;
        // The remainder keeps the sign of k in C++, so -1 with a period of 1440 stays -1 and needs
        // the addition to become 1439.
        if (k < 0) k += period;
    }
    // Without a period k must already lie in 0 to count - 1. On 721 descending rows, node 0 is
    // raster row 720.
    return descending ? count - 1 - k : k;
}

namespace {

/// The folders of PROJ's search path, in PROJ's order.
std::vector<std::string> proj_search_path()
{
    std::vector<std::string> dirs;
    const char* path = proj_info().searchpath;
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        if (!dir.empty()) dirs.emplace_back(dir);
        // Needed to end the loop: npos + 1 wraps to 0, and remove_prefix would take nothing off
        // the last folder.
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return dirs;
}

std::string joined(const std::vector<std::string>& items, const char* separator)
{
    std::string t;
    for (const std::string& s : items) t += (t.empty() ? "" : separator) + s;
    return t;
}

/// GDAL's last error message, or `otherwise` when it gave none.
std::string gdal_message(const char* otherwise)
{
    const char* m = CPLGetLastErrorMsg();
    return m && *m ? std::string(m) : std::string(otherwise);
}

std::string lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

/// The axis of the raster's n rows or columns whose pixel k spans origin + k * step to
/// origin + (k + 1) * step: its node is the pixel's centre (GDAL gives grids of node
/// values, PixelIsPoint ones included, in this convention).
NodeAxis axis_of(double origin, double step, long n)
{
    NodeAxis a;
    a.count = n;
    a.spacing = std::fabs(step);
    a.descending = step < 0;
    // first is the lowest coordinate whichever way the raster runs: 721 rows from 90.125 by -0.25
    // give 90.125 - 720.5 * 0.25 = -90.
    a.first = step < 0 ? origin + (static_cast<double>(n) - 0.5) * step : origin + 0.5 * step;
    return a;
}

/// A longitude axis that covers the whole parallel: its nodes repeat every 360 degrees.
void find_period(NodeAxis& lon)
{
    const double turn = 360.0 / lon.spacing;
    const long nodes = std::lround(turn);
    // A spacing of 0.25 gives 1440 nodes. A raster of 1441 columns that repeats its first meridian
    // still gets period 1440; one that stops short of the full circle gets none.
    if (nodes >= 2 && std::fabs(turn - static_cast<double>(nodes)) < 1e-6 && lon.count >= nodes) lon.period = nodes;
}

/// The EPSG code or the name of a CRS node ("VERT_CS", or null for the whole CRS).
std::string crs_label(const OGRSpatialReference& srs, const char* node)
{
    const char* authority = srs.GetAuthorityName(node);
    const char* code = srs.GetAuthorityCode(node);
    if (authority && code) return std::string(authority) + ":" + code;
    return {};
}

/// A text for the datum record: blanks, tabs and commas (which would split it) as '_'.
std::string record_word(std::string s)
{
    for (char& c : s)
        if (c == ' ' || c == '\t' || c == ',') c = '_';
    return s;
}

void describe_crs(GeoidModel& m)
{
    std::string metadata_code;
    if (const char* v = m.data->GetMetadataItem("target_crs_epsg_code")) metadata_code = v;
    if (metadata_code.empty())
        if (const char* v = m.data->GetRasterBand(1)->GetMetadataItem("target_crs_epsg_code")) metadata_code = v;
    std::string crs_vertical;
    if (const OGRSpatialReference* srs = m.data->GetSpatialRef()) {
        if (srs->IsCompound() || srs->IsVertical()) crs_vertical = crs_label(*srs, "VERT_CS");
        // AutoIdentifyEPSG writes into the object, so it works on a copy and the dataset's own CRS
        // stays as read.
        OGRSpatialReference copy(*srs);
        if (copy.IsGeographic()) copy.AutoIdentifyEPSG();
        m.horizontal = crs_label(copy, nullptr);
        if (m.horizontal.empty() && copy.GetName()) m.horizontal = record_word(copy.GetName());
    }
    m.vertical = vertical_crs(metadata_code, crs_vertical, m.name);
}

}  // namespace

// A metadata code made of digits alone wins, then the CRS, then the file name. The value 5773
// becomes EPSG:5773, while one that already carries the prefix is passed over.
std::string vertical_crs(const std::string& metadata_code, const std::string& crs_vertical, const std::string& name)
{
    if (!metadata_code.empty() && metadata_code.find_first_not_of("0123456789") == std::string::npos)
        return "EPSG:" + metadata_code;
    if (!crs_vertical.empty()) return crs_vertical;
    // The grids of EGM96 and EGM2008 as PROJ ships them, under their old and new names.
    const std::string n = lower(name);
    // rfind from position 0 can match only at the start, so this tests for a prefix.
    for (const char* egm96 : {"egm96_15.gtx", "us_nga_egm96_15.tif", "egm96"})
        if (n.rfind(egm96, 0) == 0) return "EPSG:5773";
    for (const char* egm08 : {"egm08_25.gtx", "us_nga_egm08_25.tif", "egm08", "egm2008"})
        if (n.rfind(egm08, 0) == 0) return "EPSG:3855";
    return "unknown";
}

std::string find_model(const std::string& model)
{
    // The overloads with an error code do not throw; a path that cannot be examined counts as not
    // found and the search goes on.
    std::error_code ec;
    if (fs::is_regular_file(model, ec)) return model;
    if (fs::is_directory(model, ec)) stop(model + ": is a folder, not a geoid model");
    if (fs::exists(model, ec)) return model;  // a device or a pipe: GDAL says whether it reads it
    if (model.find('/') != std::string::npos) stop(model + ": no such file");
    const std::vector<std::string> dirs = proj_search_path();
    for (const std::string& dir : dirs) {
        const fs::path p = fs::path(dir) / model;
        if (fs::is_regular_file(p, ec)) return p.string();
    }
    stop(model + ": no such file here nor on PROJ's search path (" + (dirs.empty() ? "empty" : joined(dirs, ":")) +
         "); Debian's proj-data ships egm96_15.gtx, PROJ_DATA names other folders");
}

GeoidModel open_model(const std::string& path)
{
    GeoidModel m;
    m.path = path;
    m.name = record_word(fs::path(path).filename().string());
    // Clears earlier errors, so that gdal_message cannot report a stale one.
    CPLErrorReset();
    m.data.reset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    if (!m.data) stop(path + ": GDAL cannot read it as a raster: " + gdal_message("unknown format"));
    if (m.data->GetRasterCount() < 1) stop(path + ": holds no raster band");
    double gt[6];
    if (m.data->GetGeoTransform(gt) != CE_None) stop(path + ": GDAL finds no georeferencing in it");
    if (gt[2] != 0 || gt[4] != 0) stop(path + ": its grid is rotated; a geoid model needs rows of latitude");
    if (!(gt[1] > 0) || gt[5] == 0) stop(path + ": its columns do not run from west to east");
    // A raster without a CRS passes here; the latitude range below is then what can reveal a grid
    // in metres.
    if (const OGRSpatialReference* srs = m.data->GetSpatialRef(); srs && !srs->IsGeographic())
        stop(path + ": its grid is not in latitude and longitude (" + (srs->GetName() ? srs->GetName() : "?") + ")");
    m.lon = axis_of(gt[0], gt[1], m.data->GetRasterXSize());
    m.lat = axis_of(gt[3], gt[5], m.data->GetRasterYSize());
    if (m.lat.count < 2 || m.lon.count < 2) stop(path + ": fewer than two nodes along latitude or longitude");
    if (m.lat.at(0) < -90.000001 || m.lat.at(m.lat.count - 1) > 90.000001)
        stop(path + ": its latitudes run beyond the poles; is it in degrees?");
    find_period(m.lon);
    int has = 0;
    const double nd = m.data->GetRasterBand(1)->GetNoDataValue(&has);
    if (has) m.no_data = nd;
    describe_crs(m);
    return m;
}

// row is a raster row already and is not converted, while column wraps on a periodic axis: column
// 1438, n 4 and period 1440 read columns 1438 and 1439, then 0 and 1.
void read_row(const GeoidModel& m, long row, long column, long n, float* out)
{
    GDALRasterBand* band = m.data->GetRasterBand(1);
    // With a period, a repeated closing column beyond it is never read.
    const long width = m.lon.period > 0 ? m.lon.period : m.lon.count;
    long done = 0;
    while (done < n) {
        long c = column + done;
        if (m.lon.period > 0) c = m.lon.raster_index(c);
        const long take = std::min(n - done, width - c);
        CPLErrorReset();
        if (take <= 0 || band->RasterIO(GF_Read, static_cast<int>(c), static_cast<int>(row), static_cast<int>(take), 1,
                                        out + done, static_cast<int>(take), 1, GDT_Float32, 0, 0,
                                        nullptr) != CE_None)
            stop(m.path + ": cannot read row " + std::to_string(row) + ": " + gdal_message("read error"));
        done += take;
    }
}

bool is_hole(const GeoidModel& m, float v)
{
    // Also covers a no-data value of NaN, which the comparison below could not match.
    if (!std::isfinite(v)) return true;
    // Values are read as float, so the double must be rounded the same way; -9999.9 would
    // otherwise never match.
    if (m.no_data && v == static_cast<float>(*m.no_data)) return true;
    // This range counts as a hole even when the raster declares no no-data value.
    return v >= 9999.0f && v < 10000.0f;
}

}  // namespace veska::geoid
