#include "sim_world.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/free_reader.hpp"
#include "common/out_file.hpp"
#include "common/record_format.hpp"
#include "common/stop.hpp"

namespace veska::sim {

namespace {

constexpr double two_pi = 6.283185307179586;

/// Largest number of geoid heights the processing holds.
constexpr long long geoid_capacity = 500000;

double oscillation(double amp, double period, double tau, double phase)
{
    if (amp == 0 || !(period > 0)) return 0;
    return amp * std::sin(two_pi * tau / period + phase);
}

/// The value of x to nine decimals, so that grid corners read as plain decimals.
double tidy(double x)
{
    char s[64];
    auto end = std::to_chars(s, s + sizeof s, x, std::chars_format::fixed, 9).ptr;
    double v = x;
    std::from_chars(s, end, v);
    return v;
}

}  // namespace

Surface::Surface(const SimOptions& opt, const LocalFrame& frame)
    : kind_(opt.surface), frame_(frame), base_(base_height(opt))
{
    if (kind_ == SurfaceKind::ice) {
        const double g = opt.slope / 100;
        slope_n_ = g * std::cos(opt.slope_dir * deg_to_rad);
        slope_e_ = g * std::sin(opt.slope_dir * deg_to_rad);
    } else if (kind_ == SurfaceKind::hills) {
        amp_ = opt.hill_amp;
        k1_ = two_pi / opt.hill_wavelength;
        k2_ = two_pi / (1.37 * opt.hill_wavelength);
        k3_ = two_pi / (0.53 * opt.hill_wavelength);
    }
}

double Surface::shaped(double lat, double lon) const
{
    const double n = frame_.north(lat), e = frame_.east(lon);
    switch (kind_) {
    case SurfaceKind::sea: return base_;
    case SurfaceKind::ice: return base_ + slope_n_ * n + slope_e_ * e;
    case SurfaceKind::hills:
        return base_ + amp_ * std::sin(k1_ * n) * std::cos(k2_ * e) + 0.4 * amp_ * std::sin(k3_ * (n + e));
    }
    return base_;
}

void Surface::shaped_gradient(double lat, double lon, double& per_north, double& per_east) const
{
    const double n = frame_.north(lat), e = frame_.east(lon);
    switch (kind_) {
    case SurfaceKind::sea: per_north = per_east = 0; return;
    case SurfaceKind::ice: per_north = slope_n_; per_east = slope_e_; return;
    case SurfaceKind::hills: {
        const double ridge = 0.4 * amp_ * k3_ * std::cos(k3_ * (n + e));
        per_north = amp_ * k1_ * std::cos(k1_ * n) * std::cos(k2_ * e) + ridge;
        per_east = -amp_ * k2_ * std::sin(k1_ * n) * std::sin(k2_ * e) + ridge;
        return;
    }
    }
}

void Surface::shape(double lat, double lon, double& height, double& per_north, double& per_east) const
{
    if (kind_ != SurfaceKind::hills) {
        height = this->height(lat, lon);
        gradient(lat, lon, per_north, per_east);
        return;
    }
    // The hills' sines and cosines once for both.
    const double n = frame_.north(lat), e = frame_.east(lon);
    const double s1 = std::sin(k1_ * n), c1 = std::cos(k1_ * n), s2 = std::sin(k2_ * e), c2 = std::cos(k2_ * e);
    const double c3 = std::cos(k3_ * (n + e));
    height = base_ + amp_ * s1 * c2 + 0.4 * amp_ * std::sin(k3_ * (n + e));
    const double ridge = 0.4 * amp_ * k3_ * c3;
    per_north = amp_ * k1_ * c1 * c2 + ridge;
    per_east = -amp_ * k2_ * s1 * s2 + ridge;
}

GeoidLayout geoid_layout(double spacing, double lat_lo, double lat_hi, double lon_lo, double lon_hi)
{
    if (!(spacing > 0)) stop("geoid spacing must be positive");
    GeoidLayout g;
    g.lat1 = tidy(spacing * std::floor(lat_lo / spacing));
    g.lon1 = tidy(spacing * std::floor(lon_lo / spacing));
    // Counted in floating point first: a box far larger than the grid may hold stops
    // here rather than overflowing the counts.
    const double rows_f = std::ceil((lat_hi - g.lat1) / spacing) + 1;
    const double cols_f = std::ceil((lon_hi - g.lon1) / spacing) + 1;
    if (!(rows_f * cols_f <= static_cast<double>(geoid_capacity)))
        stop("geoid grid of " + std::to_string(static_cast<long long>(rows_f)) + " x " +
             std::to_string(static_cast<long long>(cols_f)) + " heights is more than the limit of " +
             std::to_string(geoid_capacity) + "; use a larger --geoid-spacing");
    const int rows = static_cast<int>(rows_f);
    const int cols = static_cast<int>(cols_f);
    g.lat2 = tidy(g.lat1 + (rows - 1) * spacing);
    g.lon2 = tidy(g.lon1 + (cols - 1) * spacing);
    // The processing sizes the grid from the header alone; the rows and columns written
    // must be the ones it computes.
    g.nlat = static_cast<int>((g.lat2 - g.lat1) / spacing + 1.5);
    g.nlon = static_cast<int>((g.lon2 - g.lon1) / spacing + 1.5);
    if (g.nlat != rows || g.nlon != cols) stop("geoid grid header does not give its own size; change --geoid-spacing");
    return g;
}

GeoidModel::GeoidModel(const LocalFrame& frame, double spacing, double lat_lo, double lat_hi, double lon_lo,
                       double lon_hi)
{
    const GeoidLayout layout = geoid_layout(spacing, lat_lo, lat_hi, lon_lo, lon_hi);
    dlat_ = dlon_ = spacing;
    per_dlat_ = per_dlon_ = 1 / spacing;
    lat1_ = layout.lat1;
    lon1_ = layout.lon1;
    lat2_ = layout.lat2;
    lon2_ = layout.lon2;
    nlat_ = layout.nlat;
    nlon_ = layout.nlon;

    g_.resize(static_cast<std::size_t>(nlat_) * nlon_);
    text_.resize(g_.size());
    for (int r = 1; r <= nlat_; ++r) {
        const double lat = lat1_ + (r - 1) * dlat_;
        for (int c = 1; c <= nlon_; ++c) {
            const double lon = lon1_ + (c - 1) * dlon_;
            // A smooth undulation of a few metres over a degree about a mean of 38 m.
            const double n = 38 + 4 * std::sin(two_pi * (lat - frame.lat0) / 1.3) +
                             2.5 * std::cos(two_pi * (lon - frame.lon0) / 2.1);
            const std::size_t k = static_cast<std::size_t>(r - 1) * nlon_ + (c - 1);
            char s[32];
            auto end = std::to_chars(s, s + sizeof s, n, std::chars_format::fixed, 3).ptr;
            text_[k].assign(s, end);
            std::from_chars(s, end, g_[k]);  // rounded once from the text, as it is read back
        }
    }
}

namespace {

/// The header of a geoid grid file as the processing reads it: six values, and what
/// follows them on the line (a datum record), which it passes over.
struct GridFileHeader {
    double lat1 = 0, lat2 = 0, lon1 = 0, lon2 = 0, dlat = 0, dlon = 0;
    std::string record;
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == ','; }

GridFileHeader read_grid_header(FreeReader& in, const std::string& file)
{
    std::string_view line;
    if (!in.read_line(line)) stop(file + ": empty; a geoid grid begins with its six header values");
    GridFileHeader h;
    double* values[6] = {&h.lat1, &h.lat2, &h.lon1, &h.lon2, &h.dlat, &h.dlon};
    std::size_t k = 0;
    for (double* v : values) {
        while (k < line.size() && is_blank(line[k])) ++k;
        std::size_t b = k;
        while (k < line.size() && !is_blank(line[k])) ++k;
        if (!parse_real(line.substr(b, k - b), *v))
            stop(file + " line 1: expected the six header values lat1 lat2 lon1 lon2 dlat dlon");
    }
    while (k < line.size() && is_blank(line[k])) ++k;
    std::size_t end = line.size();
    while (end > k && is_blank(line[end - 1])) --end;
    h.record = std::string(line.substr(k, end - k));
    return h;
}

/// Nodes from 1 to n at first + (k - 1) * step: the last at or before lo and the
/// first at or after hi (a cell at least). False when they leave the nodes.
bool nodes_between(double first, double step, int n, double lo, double hi, int& k_lo, int& k_hi)
{
    // An edge within a billionth of a cell of a node line is on it.
    const double from = std::floor((lo - first) / step + 1e-9) + 1;
    const double to = std::max(from + 1, std::ceil((hi - first) / step - 1e-9) + 1);
    if (!(from >= 1 && to <= n)) return false;
    k_lo = static_cast<int>(from);
    k_hi = static_cast<int>(to);
    return true;
}

std::string shown(double v)
{
    char s[32];
    auto r = std::to_chars(s, s + sizeof s, v);
    return std::string(s, r.ptr);
}

}  // namespace

GeoidModel::GeoidModel(const std::string& file, double lat_lo, double lat_hi, double lon_lo, double lon_hi)
{
    FreeReader in;
    in.open(file);
    const GridFileHeader h = read_grid_header(in, file);
    // Sized from the header alone, as the processing sizes it.
    const double rows_f = (h.lat2 - h.lat1) / h.dlat + 1.5, cols_f = (h.lon2 - h.lon1) / h.dlon + 1.5;
    if (!(rows_f >= 2 && cols_f >= 2 && std::trunc(rows_f) * std::trunc(cols_f) <= geoid_capacity))
        stop(file + ": its header gives no grid of 2 to " + std::to_string(geoid_capacity) + " heights");
    const int rows = static_cast<int>(rows_f), cols = static_cast<int>(cols_f);
    std::vector<float> all(static_cast<std::size_t>(rows) * cols);
    // The file runs from the northern row (rows) down to row 1.
    for (int r = rows; r >= 1; --r) {
        float* row = all.data() + static_cast<std::size_t>(r - 1) * cols;
        const std::size_t got = in.read_singles(row, static_cast<std::size_t>(cols), "geoid height");
        if (got < static_cast<std::size_t>(cols)) in.fail_at_end(Field::single(row[got], "geoid height"));
    }
    in.close();

    int r_lo = 0, r_hi = 0, c_lo = 0, c_hi = 0;
    double shift = 0;
    bool covered = nodes_between(h.lat1, h.dlat, rows, lat_lo, lat_hi, r_lo, r_hi);
    bool lon_covered = false;
    for (double turn : {0.0, 360.0, -360.0}) {
        if (nodes_between(h.lon1 + turn, h.dlon, cols, lon_lo, lon_hi, c_lo, c_hi)) {
            shift = turn;
            lon_covered = true;
            break;
        }
    }
    if (!covered || !lon_covered)
        stop(file + " (latitudes " + shown(h.lat1) + " to " + shown(h.lat2) + ", longitudes " + shown(h.lon1) + " to " +
             shown(h.lon2) + ") does not cover the line and its swath, latitudes " + shown(lat_lo) + " to " +
             shown(lat_hi) + ", longitudes " + shown(lon_lo) + " to " + shown(lon_hi) +
             ": make it with veska-geoid --control or a larger --box");

    dlat_ = h.dlat;
    dlon_ = h.dlon;
    per_dlat_ = 1 / dlat_;
    per_dlon_ = 1 / dlon_;
    lat1_ = h.lat1 + (r_lo - 1) * h.dlat;
    lat2_ = h.lat1 + (r_hi - 1) * h.dlat;
    lon1_ = h.lon1 + shift + (c_lo - 1) * h.dlon;
    lon2_ = h.lon1 + shift + (c_hi - 1) * h.dlon;
    nlat_ = r_hi - r_lo + 1;
    nlon_ = c_hi - c_lo + 1;
    if (static_cast<int>((lat2_ - lat1_) / dlat_ + 1.5) != nlat_ || static_cast<int>((lon2_ - lon1_) / dlon_ + 1.5) != nlon_)
        stop(file + ": the part of it under the line would not give its own size in its header");
    record_ = h.record;
    g_.resize(static_cast<std::size_t>(nlat_) * nlon_);
    text_.resize(g_.size());
    for (int r = 1; r <= nlat_; ++r)
        for (int c = 1; c <= nlon_; ++c) {
            const std::size_t k = static_cast<std::size_t>(r - 1) * nlon_ + (c - 1);
            g_[k] = all[static_cast<std::size_t>(r_lo + r - 2) * cols + (c_lo + c - 2)];
            // The shortest text that reads back as the same single-precision value.
            char s[32];
            auto end = std::to_chars(s, s + sizeof s, g_[k]).ptr;
            text_[k].assign(s, end);
        }
}

GeoidModel line_geoid(const SimOptions& opt, const LocalFrame& ground, double lat_lo, double lat_hi, double lon_lo,
                      double lon_hi)
{
    if (!opt.geoid_model.empty()) return GeoidModel(opt.geoid_model, lat_lo, lat_hi, lon_lo, lon_hi);
    return GeoidModel(ground, opt.geoid_spacing, lat_lo, lat_hi, lon_lo, lon_hi);
}

void check_line_geoid(const SimOptions& opt, double lat_lo, double lat_hi, double lon_lo, double lon_hi)
{
    if (!opt.geoid_model.empty())
        GeoidModel(opt.geoid_model, lat_lo, lat_hi, lon_lo, lon_hi);
    else
        geoid_layout(opt.geoid_spacing, lat_lo, lat_hi, lon_lo, lon_hi);
}

void GeoidModel::write(OutFile& out) const
{
    FreeLine header(out);
    header.item(lat1_).item(lat2_).item(lon1_).item(lon2_).item(dlat_).item(dlon_);
    if (!record_.empty()) header.item(record_);
    header.end();
    // Rows from north (row nlat) to south, each starting on a new line, ten heights a line.
    constexpr int per_line = 10;
    for (int r = nlat_; r >= 1; --r) {
        for (int c0 = 1; c0 <= nlon_; c0 += per_line) {
            FreeLine line(out);
            for (int c = c0; c < c0 + per_line && c <= nlon_; ++c)
                line.item(text_[static_cast<std::size_t>(r - 1) * nlon_ + (c - 1)]);
            line.end();
        }
    }
    out.close();
}

Motion::Motion(const SimOptions& opt, const LocalFrame& frame, double flight_h)
    : opt_(opt), frame_(frame), flight_h_(flight_h),
      cos_track_(std::cos(opt.heading * deg_to_rad)), sin_track_(std::sin(opt.heading * deg_to_rad))
{
}

Pose Motion::at(double tau) const
{
    Pose p;
    const double along = opt_.speed * tau;
    p.lat = frame_.lat0 + along * cos_track_ / metres_per_degree;
    p.lon = frame_.lon0 + along * sin_track_ / (metres_per_degree * frame_.coslat0);
    p.h = flight_h_;
    if (opt_.attitude) {
        p.pitch = opt_.pitch + oscillation(opt_.pitch_amp, opt_.pitch_period, tau, 0.0);
        p.roll = opt_.roll + oscillation(opt_.roll_amp, opt_.roll_period, tau, 1.0);
        p.heading = opt_.heading + oscillation(opt_.heading_amp, opt_.heading_period, tau, 2.0);
    }
    return p;
}

TrajectoryCursor::TrajectoryCursor(const TrajectoryTable& table, double first_thr) : records_(table.records)
{
    // The first record not earlier than the time, or the last record: where the
    // forward search stops for it.
    auto at = std::lower_bound(records_.begin(), records_.end(), first_thr,
                               [](const TrajRecord& r, double t) { return r.t < t; });
    igps_ = static_cast<std::size_t>(at - records_.begin());
    if (!records_.empty() && igps_ > records_.size() - 1) igps_ = records_.size() - 1;
}

namespace {

/// Linear interpolation between two neighbouring trajectory records, with the
/// misalignments added to the attitude.
struct RecordPair {
    RecordPair(const TrajRecord& first, const TrajRecord& second, double per_dt, const double (&misalign)[3])
        : a(first), b(second), per_dt(per_dt), misalign{misalign[0], misalign[1], misalign[2]}
    {
        // Across the +-180 degree seam the heading runs the short way round.
        if (a.heading > 90 && b.heading < -90)
            b.heading = b.heading + 360;
        else if (a.heading < -90 && b.heading > 90)
            a.heading = a.heading + 360;
    }

    /// Weight of the second record at time thr, from the interval's reciprocal length:
    /// within a rounding step of the quotient, far below any effect on a position.
    double weight(double thr) const { return (thr - a.t) * per_dt; }

    /// Sets pose j of out to the pose at weight w.
    void pose(double w, const PoseColumns& out, std::size_t j) const
    {
        out.lat[j] = (1 - w) * a.lat + w * b.lat;
        out.lon[j] = (1 - w) * a.lon + w * b.lon;
        out.h[j] = (1 - w) * a.h + w * b.h;
        out.pitch[j] = (1 - w) * a.pitch + w * b.pitch + misalign[0];
        out.roll[j] = (1 - w) * a.roll + w * b.roll + misalign[1];
        out.heading[j] = (1 - w) * a.heading + w * b.heading + misalign[2];
    }

    TrajRecord a, b;
    double per_dt;
    double misalign[3];
};

/// Poses at the times thr[0..n), whose weights lie within [0, 1], into out.
[[gnu::target_clones("avx2", "default")]] void interpolate(const RecordPair& pair, const double* thr, std::size_t n,
                                                          const PoseColumns& out)
{
    const RecordPair p = pair;
#if !defined(__clang__)
#pragma GCC ivdep  // the arrays are distinct: no overlap checks before the vector loop
#endif
    for (std::size_t j = 0; j < n; ++j) p.pose(p.weight(thr[j]), out, j);
}

}  // namespace

std::size_t TrajectoryCursor::poses_at(const double* thr, std::size_t n, const double (&misalign)[3],
                                       const PoseColumns& out)
{
    const std::size_t count = records_.size();
    for (std::size_t j = 0; j < n;) {
        // Move forward to the first record not earlier than the time; never back.
        if (count >= 1) {
            while (records_[igps_].t < thr[j]) {
                ++igps_;
                if (igps_ > count - 1) {
                    igps_ = count - 1;
                    break;
                }
            }
        }
        if (count < 2 || igps_ < 1) return j;
        const TrajRecord& a = records_[igps_ - 1];
        const TrajRecord& b = records_[igps_];
        const double dt = b.t - a.t;
        if (dt <= 0 || dt * 3600 > 1) return j;
        if (interval_ != igps_) {
            interval_ = igps_;
            per_dt_ = 1 / dt;
        }
        // The times after it for which the search stays where it is.
        std::size_t end = j + 1;
        while (end < n && (!(records_[igps_].t < thr[end]) || igps_ == count - 1)) ++end;
        const RecordPair pair(a, b, per_dt_, misalign);
        // The weight grows with the time: when the first and the last lie within [0, 1],
        // so do all; otherwise (beyond the last record) they are held there.
        if (pair.weight(thr[j]) >= 0 && pair.weight(thr[end - 1]) <= 1) {
            interpolate(pair, thr + j, end - j, out.from(j));
        } else {
            for (std::size_t k = j; k < end; ++k) pair.pose(std::clamp(pair.weight(thr[k]), 0.0, 1.0), out, k);
        }
        j = end;
    }
    return n;
}

void TrajectoryTable::write(OutFile& out, bool attitude) const
{
    for (const TrajRecord& r : records) {
        FreeLine line(out);
        line.item(r.t).item(r.lat).item(r.lon).item(r.h);
        if (attitude) line.item(r.pitch).item(r.roll).item(r.heading);
        line.end();
    }
    out.close();
}

}  // namespace veska::sim
