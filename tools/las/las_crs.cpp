#include "las_crs.hpp"

#include <proj.h>
#include <proj_experimental.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "bilinear_square.hpp"
#include "common/stop.hpp"
#include "crs_choice.hpp"

namespace veska::las {

namespace {

/// Squares of 1/4096 degree: a power of two, so that a point's place in its square is
/// formed without rounding.
constexpr double squares_per_degree = 4096.0;
constexpr std::size_t cache_slots = 4096;  // a power of two
/// The interpolation error allowed, as 0.05 mm.
constexpr double tolerance_metres = 5e-5;
constexpr double metres_per_degree = 111320.0;

std::string label(int epsg) { return "EPSG:" + std::to_string(epsg); }

/// A PROJ object owned here.
struct PjHandle {
    PJ* pj = nullptr;
    PjHandle() = default;
    explicit PjHandle(PJ* p) : pj(p) {}
    PjHandle(const PjHandle&) = delete;
    PjHandle& operator=(const PjHandle&) = delete;
    PjHandle(PjHandle&& o) noexcept : pj(o.pj) { o.pj = nullptr; }
    PjHandle& operator=(PjHandle&& o) noexcept
    {
        std::swap(pj, o.pj);
        return *this;
    }
    ~PjHandle()
    {
        if (pj) proj_destroy(pj);
    }
};

/// A context for one tool's use, quiet: its errors are told by the tool in its words.
PJ_CONTEXT* quiet_context()
{
    PJ_CONTEXT* ctx = proj_context_create();
    proj_log_level(ctx, PJ_LOG_NONE);
    return ctx;
}

PjHandle crs_from_database(PJ_CONTEXT* ctx, int epsg)
{
    const std::string code = std::to_string(epsg);
    return PjHandle(proj_create_from_database(ctx, "EPSG", code.c_str(), PJ_CATEGORY_CRS, 0, nullptr));
}

/// The horizontal part of a CRS PROJ knows, 2D; stops the run when it is not a
/// projected or geographic CRS.
PjHandle horizontal_crs(PJ_CONTEXT* ctx, int epsg, bool& geographic)
{
    PjHandle crs = crs_from_database(ctx, epsg);
    if (!crs.pj) stop("PROJ does not know the CRS " + label(epsg) + " (is proj-data installed?)");
    const PJ_TYPE type = proj_get_type(crs.pj);
    geographic = type == PJ_TYPE_GEOGRAPHIC_2D_CRS || type == PJ_TYPE_GEOGRAPHIC_3D_CRS;
    if (type == PJ_TYPE_GEOGRAPHIC_3D_CRS) return PjHandle(proj_crs_demote_to_2D(ctx, nullptr, crs.pj));
    if (type != PJ_TYPE_PROJECTED_CRS && !geographic)
        stop(label(epsg) + " (" + proj_get_name(crs.pj) + ") is neither a projected nor a geographic coordinate system");
    return crs;
}

/// Metres (or degrees) per unit of the CRS's first axis.
double first_axis_unit(PJ_CONTEXT* ctx, const PJ* crs)
{
    PjHandle cs(proj_crs_get_coordinate_system(ctx, crs));
    double factor = 1.0;
    if (!cs.pj || !proj_cs_get_axis_info(ctx, cs.pj, 0, nullptr, nullptr, nullptr, &factor, nullptr, nullptr, nullptr))
        return 1.0;
    return factor > 0 ? factor : 1.0;
}

/// The CRS of the file, horizontal and vertical, as OGC WKT 1: compound with the
/// vertical CRS, or with ellipsoidal heights.
std::string compound_wkt(PJ_CONTEXT* ctx, PJ* horizontal, const VerticalDatum& vertical)
{
    PjHandle whole;
    if (vertical.epsg) {
        PjHandle v = crs_from_database(ctx, *vertical.epsg);
        if (!v.pj) stop("PROJ does not know the vertical CRS " + label(*vertical.epsg));
        if (proj_get_type(v.pj) != PJ_TYPE_VERTICAL_CRS)
            stop(label(*vertical.epsg) + " (" + proj_get_name(v.pj) + ") is not a vertical coordinate system");
        const std::string name = std::string(proj_get_name(horizontal)) + " + " + proj_get_name(v.pj);
        whole = PjHandle(proj_create_compound_crs(ctx, name.c_str(), horizontal, v.pj));
    } else {
        whole = PjHandle(proj_crs_promote_to_3D(ctx, nullptr, horizontal));
    }
    const char* options[] = {"MULTILINE=NO", "ALLOW_ELLIPSOIDAL_HEIGHT_AS_VERTICAL_CRS=YES", nullptr};
    const char* wkt = whole.pj ? proj_as_wkt(ctx, whole.pj, PJ_WKT1_GDAL, options) : nullptr;
    if (!wkt) stop("PROJ cannot write " + std::string(proj_get_name(horizontal)) + " with its heights as WKT");
    return wkt;
}

bool usable(double v) { return std::isfinite(v) && std::fabs(v) < 1e15; }

/// The floor of v as an integer, for |v| well inside 64 bits.
std::int64_t floor_of(double v)
{
    auto i = static_cast<std::int64_t>(v);
    return static_cast<double>(i) > v ? i - 1 : i;
}

}  // namespace

TargetCrs open_target_crs(int epsg, const VerticalDatum& vertical)
{
    // The context goes with the function, on a refusal (a stop) as on success.
    struct Context {
        PJ_CONTEXT* ctx;
        ~Context() { proj_context_destroy(ctx); }
    } context{quiet_context()};
    PJ_CONTEXT* const ctx = context.ctx;
    TargetCrs t;
    t.epsg = epsg;
    {
        PjHandle crs = horizontal_crs(ctx, epsg, t.geographic);
        t.name = proj_get_name(crs.pj);
        const double unit = first_axis_unit(ctx, crs.pj);
        if (t.geographic) {
            t.xy_scale = 1e-7;
            t.offset_step = 1.0;
        } else {
            // 1 mm and 1 km in the CRS's unit: exactly 0.001 and 1000 in metres.
            t.xy_scale = unit == 1.0 ? 0.001 : 0.001 / unit;
            t.offset_step = unit == 1.0 ? 1000.0 : 1000.0 / unit;
        }
        t.wkt = compound_wkt(ctx, crs.pj, vertical);
    }
    return t;
}

struct PointProjector::Proj {
    PJ_CONTEXT* ctx = nullptr;
    PJ* transform = nullptr;
    ~Proj()
    {
        if (transform) proj_destroy(transform);
        if (ctx) proj_context_destroy(ctx);
    }
};

/// A square of latitude and longitude: its corners' X and Y as the bilinear form
/// c0 + c_lat u + c_lon v + c_both u v over its fractions u (latitude) and v (longitude).
struct PointProjector::Square : tools::BilinearSquare {
    std::int64_t i = 0, j = 0;
    enum State : std::uint8_t { empty, interpolated, exact } state = empty;
};

PointProjector::PointProjector(const TargetCrs& crs) : proj_(std::make_unique<Proj>()), cache_(cache_slots)
{
    proj_->ctx = quiet_context();
    PjHandle wgs84 = crs_from_database(proj_->ctx, tools::wgs84_epsg);
    PjHandle target = crs_from_database(proj_->ctx, crs.epsg);
    if (!wgs84.pj || !target.pj) stop("PROJ does not know WGS 84 or " + label(crs.epsg) + " (is proj-data installed?)");
    PjHandle raw(proj_create_crs_to_crs_from_pj(proj_->ctx, wgs84.pj, target.pj, nullptr, nullptr));
    // Longitude (easting) first, whatever the CRSs' axis orders.
    if (raw.pj) proj_->transform = proj_normalize_for_visualization(proj_->ctx, raw.pj);
    if (!proj_->transform) stop("PROJ has no transformation from WGS 84 into " + label(crs.epsg) + " (" + crs.name + ")");
    tolerance_ = crs.geographic ? tolerance_metres / metres_per_degree : tolerance_metres * (crs.xy_scale / 0.001);
}

PointProjector::~PointProjector() = default;

bool PointProjector::exact(double lat, double lon, double& x, double& y)
{
    PJ_COORD c = proj_coord(lon, lat, 0, 0);
    c = proj_trans(proj_->transform, PJ_FWD, c);
    x = c.xy.x;
    y = c.xy.y;
    return usable(x) && usable(y);
}

void PointProjector::make_square(Square& s, std::int64_t i, std::int64_t j)
{
    s.i = i;
    s.j = j;
    s.state = Square::exact;
    // The four corners, then the centre and the edge midpoints where the interpolation
    // is checked; (u, v) the fractions of the square in latitude and longitude.
    constexpr int n = 9;
    constexpr double u[n] = {0, 1, 0, 1, 0.5, 0.5, 0.5, 0, 1};
    constexpr double v[n] = {0, 0, 1, 1, 0.5, 0, 1, 0.5, 0.5};
    double x[n], y[n];
    for (int k = 0; k < n; ++k) {
        x[k] = (static_cast<double>(j) + v[k]) / squares_per_degree;
        y[k] = (static_cast<double>(i) + u[k]) / squares_per_degree;
    }
    proj_trans_generic(proj_->transform, PJ_FWD, x, sizeof(double), n, y, sizeof(double), n, nullptr, 0, 0, nullptr, 0, 0);
    for (int k = 0; k < n; ++k)
        if (!usable(x[k]) || !usable(y[k])) {
            ++exact_squares_;
            return;
        }
    const double error = tools::fit_bilinear_square(s, u, v, x, y, n);
    // Over a square of some 27 m the projection's second derivatives hardly change: the
    // bilinear form's error is then a quadratic form in (u, v) whose largest value over
    // the square is at most twice the largest at the centre and the edge midpoints.
    if (2.0 * error <= tolerance_) {
        s.state = Square::interpolated;
        ++interpolated_;
    } else {
        ++exact_squares_;
    }
}

PointProjector::Square& PointProjector::square(std::int64_t i, std::int64_t j)
{
    const auto hash = static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(j) * 0xC2B2AE3D27D4EB4Full;
    Square& s = cache_[(hash >> 40) & (cache_slots - 1)];
    if (s.state == Square::empty || s.i != i || s.j != j) make_square(s, i, j);
    return s;
}

std::size_t PointProjector::project(const double* lat, const double* lon, double* x, double* y, std::size_t n)
{
    for (std::size_t k = 0; k < n; ++k) {
        const double a = lat[k] * squares_per_degree, b = lon[k] * squares_per_degree;
        if (!(std::fabs(a) < 1e9 && std::fabs(b) < 1e9)) return k;
        const std::int64_t i = floor_of(a), j = floor_of(b);
        const Square& s = square(i, j);
        if (s.state == Square::interpolated) {
            const double u = a - static_cast<double>(i), v = b - static_cast<double>(j);
            const double uv = u * v;
            x[k] = s.x0 + s.x_lat * u + s.x_lon * v + s.x_both * uv;
            y[k] = s.y0 + s.y_lat * u + s.y_lon * v + s.y_both * uv;
        } else if (!exact(lat[k], lon[k], x[k], y[k])) {
            return k;
        }
    }
    return n;
}

std::optional<int> recorded_vertical_datum(const std::string& geoid_file)
{
    std::ifstream in(geoid_file);
    std::string first;
    if (!in || !std::getline(in, first)) return std::nullopt;
    std::istringstream words(first);
    for (std::string w; words >> w;) {
        const std::string key = "vertical=";
        if (w.compare(0, key.size(), key) == 0) return tools::parse_epsg(w.substr(key.size()));
    }
    return std::nullopt;
}

}  // namespace veska::las
