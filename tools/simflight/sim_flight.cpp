#include "sim_flight.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <numbers>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "common/byte_stream.hpp"
#include "common/out_file.hpp"
#include "common/record_format.hpp"
#include "common/stop.hpp"
#include "formats/control_file.hpp"
#include "formats/scanner_file_writer.hpp"
#include "reference/trajectory.hpp"
#include "sim_world.hpp"

namespace veska::sim {

namespace {

constexpr double gon_to_rad = 0.015707963268;
constexpr double quarter_turn = 1.5707963268;  // deflection is the scan angle less this
constexpr std::int64_t counts_24 = 1 << 24;
constexpr int counter_modulus = 65336;          // the scanner counter runs 0..65335
constexpr double min_range = 1.5;               // shorter ranges are no returns
constexpr double traj_margin = 2;               // trajectory seconds before and after the scans
constexpr double window_margin = 10;            // time window seconds before and after the scans

std::string name_of(const SimOptions& opt, const char* ext) { return opt.name + ext; }

std::string path_of(const SimOptions& opt, const char* ext)
{
    return (std::filesystem::path(opt.out) / name_of(opt, ext)).string();
}

// ---------------------------------------------------------------------------------
// The scanner's clock: what it writes into each scan trailer, and the times the
// processing derives from those counts.

struct ClockPlan {
    bool sync = true;
    float unit_f = 0;       ///< seconds per count, as the header stores it
    double unit = 0;        ///< the same, widened
    double epoch = 0;       ///< file start epoch, hours, as the processing forms it
    int ep_h = 0, ep_m = 0; ///< header epoch (sync)
    double hr0 = 0;         ///< control input epoch
    int min0 = 0;
    double sec0 = 0;
    std::int64_t c0 = 0;    ///< free-running: timer word of the first scan
};

/// A free-running timer plan for a timer unit: the first word puts the 24-bit wrap
/// just before the second scan when the scan period is short enough for the
/// processing to recognise the wrap there, and the whole file must stay within
/// one wrap. Returns false when the unit cannot hold the flight.
bool free_running_plan(double unit, double period, double span, std::int64_t& c0)
{
    const double period_counts = period / unit;
    const double span_counts = span / unit + 2;
    // After a wrap the word reads raw + 2^24; the wrap is seen only when the raw value
    // is at most the first word less 16700000.
    if (period_counts + 100 < 77000) {
        c0 = counts_24 - std::llround(period_counts) + 50;
        return c0 + span_counts < 2.0 * counts_24 - 2;
    }
    c0 = 1000;
    return c0 + span_counts < counts_24 - 2;
}

ClockPlan plan_clock(const SimOptions& opt, double period, double span)
{
    ClockPlan c;
    c.sync = opt.timing == Timing::sync;
    double unit = opt.timer_unit;
    if (c.sync) {
        if (unit == 0) unit = 1e-6;
        if (!(unit > 1.0 / (counts_24 - 1) && unit < 0.5)) stop("--timer-unit must lie between 6e-8 and 0.5 s");
    } else if (unit == 0) {
        static const double units[] = {1e-6, 2e-6, 5e-6, 1e-5, 2e-5, 5e-5, 1e-4, 2e-4, 5e-4, 1e-3, 2e-3, 5e-3, 1e-2};
        for (double u : units) {
            std::int64_t c0;
            if (free_running_plan(static_cast<double>(static_cast<float>(u)), period, span, c0)) {
                unit = u;
                break;
            }
        }
        if (unit == 0) stop("the flight is too long for a free-running 24-bit timer");
    }
    c.unit_f = static_cast<float>(unit);
    c.unit = c.unit_f;
    if (!(c.unit > 0)) stop("--timer-unit must be positive");

    if (c.sync) {
        // Header epoch at the whole minute before the first scan; GPS seconds count from it.
        const double first = std::floor(opt.start * 3600 / 60) * 60;
        if (!(first >= 60 && first < 100 * 3600.0)) stop("--start must lie between 00:01 and 99:59 hours with --timing sync");
        const auto minutes = static_cast<long long>(first / 60);
        c.ep_h = static_cast<int>(minutes / 60);
        c.ep_m = static_cast<int>(minutes % 60);
        c.epoch = c.ep_m * (1.0 / 60.0) + c.ep_h + 0 * (1.0 / 3600.0);
        c.hr0 = c.ep_h;
        c.min0 = c.ep_m;
        c.sec0 = 0;
    } else {
        if (!free_running_plan(c.unit, period, span, c.c0))
            stop("the flight is too long for a free-running 24-bit timer of this unit; use a larger --timer-unit");
        // The control input's epoch is the moment the timer read zero.
        const double zero = opt.start - (c.c0 * c.unit + opt.dtsec) / 3600;
        if (!(zero >= 0)) stop("--start is too early for a free-running timer");
        c.hr0 = std::floor(zero);
        c.min0 = static_cast<int>(std::floor((zero - c.hr0) * 60));
        c.sec0 = ((zero - c.hr0) * 60 - c.min0) * 60;
        c.epoch = c.min0 * (1.0 / 60.0) + c.hr0 + c.sec0 * (1.0 / 3600.0);
    }
    return c;
}

/// What the processing derives from one scan trailer: the GPS seconds after their
/// correction and the timer seconds of the scan.
struct ScanTime {
    ScanTrailer trailer;
    std::int32_t gps = 0;
    double timer_seconds = 0;
};

/// Time in hours of a shot whose timer count is `count` in a scan.
double shot_time(const ClockPlan& plan, double dtsec, const ScanTime& st, std::uint32_t count)
{
    const double timer = plan.unit * count;
    return (((st.gps + timer) + st.timer_seconds) + dtsec) * (1.0 / 3600.0) + plan.epoch;
}

/// The clock as the processing follows it from scan to scan: the timer word with
/// its one wrap correction and the GPS second that ticked early.
class ScanClock {
public:
    explicit ScanClock(const ClockPlan& plan) : plan_(plan) {}

    /// The trailer time fields of scan k (from 0) that starts at scanner time u
    /// (seconds after the epoch), and the scan's GPS seconds and timer seconds as
    /// the processing will work them out.
    ScanTime scan(std::int64_t k, double u)
    {
        ScanTime st;
        ScanTrailer& trailer = st.trailer;
        std::uint32_t raw;
        std::int64_t gps = 0;
        if (plan_.sync) {
            gps = static_cast<std::int64_t>(std::floor(u));
            std::int64_t count = static_cast<std::int64_t>(std::floor((u - gps) / plan_.unit));
            if (count > counts_24 - 1) count = counts_24 - 1;
            raw = static_cast<std::uint32_t>(count);
            // The GPS second is latched a moment early when the timer is about to roll
            // over; the processing takes the second back.
            if (k > 0 && plan_.unit * count > static_cast<double>(0.999f)) gps += 1;
            trailer.gps_sync_flags = 0b0000011;
        } else {
            raw = static_cast<std::uint32_t>(std::llround(u / plan_.unit) & (counts_24 - 1));
            trailer.gps_sync_flags = 0;
        }
        if (gps < 0 || gps >= counts_24) stop("GPS seconds out of the 24-bit range; check --start and --dtsec");
        trailer.gps_seconds = static_cast<std::uint32_t>(gps);
        trailer.scan_timer = raw;

        // The processing's view: the word keeps its top byte, a wrap below the first
        // scan's word adds 2^24 - 1 once, and a second that rose while the timer shows
        // more than 0.999 s is taken back.
        word_ = static_cast<std::int32_t>((static_cast<std::uint32_t>(word_) & 0xFF000000U) | raw);
        std::int32_t gps_read = static_cast<std::int32_t>(gps);
        if (k == 0) {
            word0_ = word_;
        } else if (!plan_.sync && word_ - word0_ <= -16700000) {
            word_ += 16777215;
        }
        if (k > 0 && gps_read > prev_gps_ && plan_.unit * word_ > static_cast<double>(0.999f)) gps_read -= 1;
        prev_gps_ = gps_read;
        st.gps = gps_read;
        st.timer_seconds = plan_.unit * word_;
        return st;
    }

private:
    const ClockPlan& plan_;
    std::int32_t word_ = 0, word0_ = 0;
    std::int32_t prev_gps_ = 0;
};

// ---------------------------------------------------------------------------------
// What a line needs, worked out alike when it is checked and when it is simulated.

std::string show(double v)
{
    char s[32];
    auto r = std::to_chars(s, s + sizeof s, v);
    return std::string(s, r.ptr);
}

/// Calls record(tau) with the seconds after the first scan of each trajectory record,
/// from before the first scan to after the last shot, the gap left out, until it
/// returns false.
template <class Record>
void each_record_time(const SimOptions& opt, double span, Record&& record)
{
    for (std::int64_t k = 0;; ++k) {
        const double tau = -traj_margin + k / opt.traj_rate;
        if (tau > span + traj_margin) break;
        if (opt.gap_at >= 0 && tau > opt.gap_at && tau < opt.gap_at + opt.gap_length) continue;
        if (!record(tau)) return;
    }
}

/// The box the geoid grid covers: the track and the swath with a margin.
struct GeoidBox {
    double lat_lo, lat_hi, lon_lo, lon_hi;
};

GeoidBox geoid_box(const SimOptions& opt, const LocalFrame& frame, double span)
{
    const Motion level(opt, frame, 0);
    const Pose a = level.at(-traj_margin), b = level.at(span + traj_margin);
    const double reach = (opt.height + 2 * opt.hill_amp) *
                             std::tan(std::min(85.0, opt.fov / 2 + std::fabs(opt.roll) + opt.roll_amp + 5) * deg_to_rad) +
                         1000;
    const double dlat = reach * degrees_per_metre, dlon = reach * degrees_per_metre / frame.coslat0;
    return {std::min(a.lat, b.lat) - dlat, std::max(a.lat, b.lat) + dlat, std::min(a.lon, b.lon) - dlon,
            std::max(a.lon, b.lon) + dlon};
}

/// Polar angle facets of the scanner: 4, or 2 for angles counted the other way.
int facets(const SimOptions& opt) { return opt.reversed ? 2 : 4; }

/// Angle counts of one facet at the header's angle unit; stops when they do not fit 24 bits.
std::int64_t facet_counts(double angle_unit, int facets)
{
    const auto modulus = static_cast<std::int64_t>((400.0 / angle_unit) / facets);
    if (modulus < 1 || modulus * facets >= counts_24) stop("--angle-unit out of range");
    return modulus;
}

/// Angle count within a facet of shot i of a scan: nadir at 100 gon, or at 300 gon
/// counted the other way. Stops when the field of view does not fit the facet.
std::int64_t angle_count_of(const SimOptions& opt, double angle_unit, std::int64_t modulus, int i)
{
    const int n = opt.meas;
    const double deflection = n > 1 ? -opt.fov / 2 + opt.fov * i / (n - 1) : 0;  // degrees
    const double gon = deflection * (400.0 / 360.0);
    const double wanted = opt.reversed ? 300 - gon : 100 + gon;
    const std::int64_t c = std::llround(wanted / (2 * angle_unit));
    if (c < 0 || c >= modulus) stop("the field of view does not fit the angle counts; check --angle-unit");
    return c;
}

/// Timer count of shot i after its scan's start; stops when it does not fit 24 bits.
std::int64_t timer_count_of(const SimOptions& opt, double period, const ClockPlan& clock, int i)
{
    const std::int64_t tc = std::llround(opt.sweep * period * i / opt.meas / clock.unit);
    if (tc >= counts_24) stop("shot timer counts exceed 24 bits; use a larger --timer-unit");
    return tc;
}

/// Scanner seconds after the epoch at the first scan.
double scanner_offset(const SimOptions& opt, const ClockPlan& clock) { return (opt.start - clock.epoch) * 3600 - opt.dtsec; }

// ---------------------------------------------------------------------------------
// Beams.

/// Sines and cosines of angles a[0..n) near an anchor angle whose sine and cosine are
/// given: by the addition theorem with the Taylor series of sin d and cos d of the
/// difference d to d^7 and d^6 (full double precision while d stays below 1e-3 rad),
/// the reciprocals as factors. Marks in far[j] the angles further from the anchor.
[[gnu::target_clones("avx2", "default")]] void sin_cos_near(const double* a, std::size_t n, double anchor,
                                                            double sin_anchor, double cos_anchor, double* s, double* c,
                                                            unsigned char* far)
{
    constexpr double r6 = 1.0 / 6, r20 = 1.0 / 20, r42 = 1.0 / 42, r12 = 1.0 / 12, r30 = 1.0 / 30;
#if !defined(__clang__)
#pragma GCC ivdep  // the arrays are distinct: no overlap checks before the vector loop
#endif
    for (std::size_t j = 0; j < n; ++j) {
        const double d = a[j] - anchor;
        const double d2 = d * d;
        const double sd = d * (1 - d2 * r6 * (1 - d2 * r20 * (1 - d2 * r42)));
        const double cd = 1 - d2 * 0.5 * (1 - d2 * r12 * (1 - d2 * r30));
        s[j] = sin_anchor * cd + cos_anchor * sd;
        c[j] = cos_anchor * cd - sin_anchor * sd;
        far[j] = !(std::fabs(d) <= 1e-3);
    }
}

/// Sines and cosines of an angle that changes a little from shot to shot: exact at
/// an anchor angle, and near it by sin_cos_near. The anchor moves to the angle
/// itself once the angle has drifted more than 1e-3 rad from it, and carries over
/// from one run of angles to the next.
class SinCosTrack {
public:
    /// Forgets the anchor: the next angle becomes one.
    void reset() { valid_ = false; }

    /// Sines and cosines of a[0..n), taken in order, into s and c.
    void run(const double* a, std::size_t n, double* s, double* c)
    {
        for (std::size_t j = 0; j < n;) {
            if (valid_) {
                // The angles up to the first one too far from the anchor, a stretch at a time.
                const std::size_t m = std::min(n - j, stretch);
                sin_cos_near(a + j, m, anchor_, s_, c_, s + j, c + j, far_);
                const void* first_far = std::memchr(far_, 1, m);
                if (!first_far) {
                    j += m;
                    continue;
                }
                j += static_cast<std::size_t>(static_cast<const unsigned char*>(first_far) - far_);
            }
            anchor_ = a[j];
            s_ = std::sin(a[j]);
            c_ = std::cos(a[j]);
            valid_ = true;
            s[j] = s_;
            c[j] = c_;
            ++j;
        }
    }

private:
    static constexpr std::size_t stretch = 128;
    double anchor_ = 0, s_ = 0, c_ = 1;
    bool valid_ = false;
    unsigned char far_[stretch] = {};
};

/// Where a beam meets the surface.
struct Hit {
    double range = 0;       ///< metres along the beam
    double lat = 0, lon = 0;
    double h = 0;           ///< surface height above the geoid
};

/// The beams of a scan, cast from the aircraft to the surface: the body frame (x
/// forward, y right, z down) turned by roll about x, then pitch about y, then
/// heading about z into north, east, down; positions moved with the local-level
/// approximation. The beams are held value by value, so that the geometry, which
/// does not depend on the beam before, is worked out for all of them in one go.
class BeamBatch {
public:
    /// A batch for up to `capacity` beams.
    BeamBatch(const SimOptions& opt, const Surface& surface, const GeoidModel& geoid, const LocalFrame& frame,
              std::size_t capacity)
        : surface_(surface), geoid_(geoid), frame_(frame), lever_{opt.lever[0], opt.lever[1], opt.lever[2]}
    {
        for (std::vector<double>* v : {&lat_, &lon_, &h_, &pitch_, &roll_, &heading_, &sin_theta_, &cos_theta_, &angle_,
                                       &sh_, &ch_, &sp_, &cp_, &sr_, &cr_, &sl_, &cl_, &b0_, &b1_, &b2_, &lever0_,
                                       &lever1_, &lever2_, &per_east_metre_})
            v->resize(capacity);
    }

    std::size_t size() const { return size_; }

    /// Empties the batch; the angles' anchors carry over to the next one.
    void clear() { size_ = 0; }

    /// Empties the batch and forgets the angles' anchors.
    void restart()
    {
        clear();
        for (SinCosTrack* t : {&heading_trig_, &pitch_trig_, &roll_trig_, &lat_trig_}) t->reset();
    }

    /// Adds a beam with deflection theta (sin, cos given); its pose is set through
    /// poses() or set_pose().
    void add(double sin_theta, double cos_theta)
    {
        sin_theta_[size_] = sin_theta;
        cos_theta_[size_] = cos_theta;
        ++size_;
    }

    /// Keeps the first `count` beams.
    void truncate(std::size_t count) { size_ = std::min(size_, count); }

    /// The aircraft poses of the beams.
    PoseColumns poses() { return {lat_.data(), lon_.data(), h_.data(), pitch_.data(), roll_.data(), heading_.data()}; }

    /// Sets the aircraft pose of beam j.
    void set_pose(std::size_t j, const Pose& p)
    {
        lat_[j] = p.lat;
        lon_[j] = p.lon;
        h_[j] = p.h;
        pitch_[j] = p.pitch;
        roll_[j] = p.roll;
        heading_[j] = p.heading;
    }

    /// Turns the beams' poses and deflections into directions and lever arms in
    /// north, east, down.
    void aim();

    /// Casts beam j, starting from the surface height `guess` (in the trajectory's
    /// height system), which it replaces by the height found; the range in metres
    /// into `range`. False when the beam does not reach the surface at a range of at
    /// least 1.5 m.
    bool cast(std::size_t j, double& guess, double& range)
    {
        const double b[3] = {b0_[j], b1_[j], b2_[j]};
        const double up = -b[2];  // height gained per metre of range
        if (!(up < -0.01)) return false;
        const double lever_ned[3] = {lever0_[j], lever1_[j], lever2_[j]};
        const double air_h = h_[j], air_lat = lat_[j], air_lon = lon_[j], per_east_metre = per_east_metre_[j];

        // Change of the beam's height above the surface per metre of range, from the
        // surface's slope; on a plane the same at every range.
        const auto slope_of = [&](double per_n, double per_e) {
            return up - (per_n * b[0] + per_e * b[1] * frame_.coslat0 * metres_per_degree * per_east_metre);
        };
        const bool planar = surface_.planar();
        double plane_slope = 0;
        if (planar) {
            double per_n, per_e;
            surface_.gradient(air_lat, air_lon, per_n, per_e);
            plane_slope = slope_of(per_n, per_e);
        }

        // Newton's method on the beam's height above the surface as a function of the
        // range. A step below 0.1 mm leaves an error far below a micrometre, the geoid's
        // slope being tiny and the surface's own slope part of the derivative.
        double r = (air_h - lever_ned[2] - guess) / -up;
        bool converged = false;
        for (int it = 0; it < 60 && !converged; ++it) {
            const double lat = air_lat + (lever_ned[0] + r * b[0]) * degrees_per_metre;
            const double lon = air_lon + (lever_ned[1] + r * b[1]) * per_east_metre;
            double h = 0, slope = plane_slope;
            if (planar) {
                h = surface_.height(lat, lon);
            } else {
                double per_n, per_e;
                surface_.shape(lat, lon, h, per_n, per_e);
                slope = slope_of(per_n, per_e);
            }
            // The surface in the trajectory's height system.
            const double t = h + geoid_.height(lat, lon, geoid_cell_);
            const double f = air_h - (lever_ned[2] + r * b[2]) - t;
            const double step = -f / slope;
            r += step;
            guess = t;
            converged = std::fabs(step) < 1e-4;
        }
        if (!converged || !(r >= min_range)) return false;
        range = r;
        return true;
    }

    /// Where beam j meets the surface at a range found by cast().
    Hit hit(std::size_t j, double range) const
    {
        Hit h;
        h.range = range;
        h.lat = lat_[j] + (lever0_[j] + range * b0_[j]) * degrees_per_metre;
        h.lon = lon_[j] + (lever1_[j] + range * b1_[j]) * per_east_metre_[j];
        h.h = surface_.height(h.lat, h.lon);
        return h;
    }

private:
    const Surface& surface_;
    const GeoidModel& geoid_;
    GeoidCell geoid_cell_;
    LocalFrame frame_;
    double lever_[3];
    SinCosTrack heading_trig_, pitch_trig_, roll_trig_, lat_trig_;
    std::size_t size_ = 0;
    // Per beam: the aircraft pose and the deflection.
    std::vector<double> lat_, lon_, h_, pitch_, roll_, heading_, sin_theta_, cos_theta_;
    // Per beam: an angle in radians, and the sines and cosines of heading, pitch, roll
    // and latitude.
    std::vector<double> angle_, sh_, ch_, sp_, cp_, sr_, cr_, sl_, cl_;
    // Per beam: direction and lever arm in north, east, down; degrees of longitude per
    // metre at the aircraft.
    std::vector<double> b0_, b1_, b2_, lever0_, lever1_, lever2_, per_east_metre_;
};

[[gnu::target_clones("avx2", "default")]] void BeamBatch::aim()
{
    const std::size_t n = size_;
    const auto trig = [&](const std::vector<double>& deg, SinCosTrack& track, std::vector<double>& s,
                          std::vector<double>& c) {
        for (std::size_t j = 0; j < n; ++j) angle_[j] = deg[j] * deg_to_rad;
        track.run(angle_.data(), n, s.data(), c.data());
    };
    trig(heading_, heading_trig_, sh_, ch_);
    trig(pitch_, pitch_trig_, sp_, cp_);
    trig(roll_, roll_trig_, sr_, cr_);
    trig(lat_, lat_trig_, sl_, cl_);

    const double *sh = sh_.data(), *ch = ch_.data(), *sp = sp_.data(), *cp = cp_.data(), *sr = sr_.data(),
                 *cr = cr_.data(), *cl = cl_.data(), *sin_theta = sin_theta_.data(), *cos_theta = cos_theta_.data();
    double *b0 = b0_.data(), *b1 = b1_.data(), *b2 = b2_.data(), *lever0 = lever0_.data(), *lever1 = lever1_.data(),
           *lever2 = lever2_.data(), *per_east_metre = per_east_metre_.data();
    const double lever[3] = {lever_[0], lever_[1], lever_[2]};
#if !defined(__clang__)
#pragma GCC ivdep  // the arrays are distinct: no overlap checks before the vector loop
#endif
    for (std::size_t j = 0; j < n; ++j) {
        // Rz(heading) Ry(pitch): columns x, y, z of the level-and-pitched frame.
        const double zy[3][3] = {
            {ch[j] * cp[j], -sh[j], ch[j] * sp[j]}, {sh[j] * cp[j], ch[j], sh[j] * sp[j]}, {-sp[j], 0, cp[j]}};
        // Then Rx(roll): column x stays, y becomes y cos + z sin, z becomes z cos - y sin.
        double turn[3][3];
        for (int row = 0; row < 3; ++row) {
            turn[row][0] = zy[row][0];
            turn[row][1] = zy[row][1] * cr[j] + zy[row][2] * sr[j];
            turn[row][2] = zy[row][2] * cr[j] - zy[row][1] * sr[j];
        }
        double lever_ned[3], b[3];
        for (int row = 0; row < 3; ++row) {
            lever_ned[row] = turn[row][0] * lever[0] + turn[row][1] * lever[1] + turn[row][2] * lever[2];
            // Beam direction (0, -sin theta, cos theta) in north, east, down.
            b[row] = -turn[row][1] * sin_theta[j] + turn[row][2] * cos_theta[j];
        }
        lever0[j] = lever_ned[0];
        lever1[j] = lever_ned[1];
        lever2[j] = lever_ned[2];
        b0[j] = b[0];
        b1[j] = b[1];
        b2[j] = b[2];
        per_east_metre[j] = 1 / (cl[j] * metres_per_degree);
    }
}

// ---------------------------------------------------------------------------------
// Files.

void write_control(OutFile& out, const SimOptions& opt, const ClockPlan& clock, double t1, double t2)
{
    RunControl rc;
    rc.scanfile = name_field(name_of(opt, ".bin"));
    rc.gpsfile = name_field(name_of(opt, ".traj"));
    rc.geoidfile = name_field(opt.geoid ? name_of(opt, ".geoid") : std::string("0"));
    rc.outfile = name_field(name_of(opt, opt.output == PointOutput::binary ? ".bpts" : ".pts"));
    rc.centrefile = name_field(name_of(opt, ".cen"));
    rc.hr0 = clock.hr0;
    rc.min0 = clock.min0;
    rc.sec0 = clock.sec0;
    rc.dtsec = opt.dtsec;
    rc.lsync = true;
    rc.t1 = t1;
    rc.t2 = t2;
    rc.latmin = -90;
    rc.latmax = 90;
    rc.lonmin = -180;
    rc.lonmax = 180;
    rc.navg = opt.navg;
    rc.nthin = 1;
    rc.iout_type = opt.reversed ? 3 : opt.output == PointOutput::binary ? 2 : 1;
    rc.lattit = opt.attitude;
    rc.lrcal = opt.lrcal;
    rc.icalib = opt.icalib;
    rc.lgeoref = true;
    rc.offx = opt.lever[0];
    rc.offy = opt.lever[1];
    rc.offz = opt.lever[2];
    const double* misalign = opt.control_misalign ? opt.control_misalign->data() : opt.misalign;
    rc.dpitch = misalign[0];
    rc.droll = misalign[1];
    rc.dhead = misalign[2];
    out.write(control_text(rc));
    out.close();
}

/// The header's calibration set that changes nothing: rotation about the body's
/// y axis of the scanner frame, facets of unit normal at zero distance.
RieglCalibration identity_calibration()
{
    RieglCalibration cal;
    cal.c[1] = 1;
    const float normals[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}};
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 3; ++j) cal.e[k][j] = normals[k][j];
    return cal;
}

template <class T>
void append_number(std::string& out, T v)
{
    char text[32];
    auto r = std::to_chars(text, text + sizeof text, v);
    out.append(text, r.ptr);
}

/// Appends one truth line: scan, index, status, time, position and height, amplitude.
void put_truth(std::string& out, std::int64_t scan, int i, char status, double thr, const Hit* hit, int ampl)
{
    append_number(out, scan);
    out += ' ';
    append_number(out, i);
    out += ' ';
    out += status;
    out += ' ';
    append_number(out, thr);
    for (double v : {hit ? hit->lat : 0.0, hit ? hit->lon : 0.0, hit ? hit->h : 0.0}) {
        out += ' ';
        append_number(out, v);
    }
    out += ' ';
    append_number(out, ampl);
    out += '\n';
}

/// Nearest integer of a count that is not negative (halves up).
std::int64_t nearest(double x) { return static_cast<std::int64_t>(x + 0.5); }

double wrap_heading(double h)
{
    h = std::fmod(h, 360.0);
    if (h >= 180) h -= 360;
    if (h < -180) h += 360;
    return h;
}

// ---------------------------------------------------------------------------------
// The trajectory as an INS post-processing writes it: SBET records of 17 little-endian
// doubles.

/// The GPS day of the week of the flight: the scanner header's date, 2003-06-12, a Thursday.
constexpr int sbet_day_of_week = 4;
constexpr double radians_per_degree = std::numbers::pi / 180;

/// The wander angle of the navigation frame at tau seconds after the first scan, radians:
/// slowly turning, so that the heading is the platform heading less the angle of each record.
double wander_angle(double tau) { return 0.3 + 0.002 * tau; }

std::uint8_t* put_le_f64(std::uint8_t* p, double v)
{
    const auto u = std::bit_cast<std::uint64_t>(v);
    p = put_le_u32(p, static_cast<std::uint32_t>(u));
    return put_le_u32(p, static_cast<std::uint32_t>(u >> 32));
}

/// The records of the trajectory table as SBET: GPS seconds of the week, latitude and
/// longitude in radians, height, the velocities of the track in the wander frame (x, y)
/// and down, roll, pitch, platform heading (the heading plus the wander angle, 0 to 2 pi)
/// and wander angle in radians, and zero accelerations and angular rates. The attitude is
/// the recorded one, the true attitude less the misalignments, as in the text.
void write_sbet(OutFile& out, const SimOptions& opt, const TrajectoryTable& traj)
{
    for (const TrajRecord& r : traj.records) {
        const double tau = (r.t - opt.start) * 3600;
        const double wander = wander_angle(tau);
        const double track = opt.heading * radians_per_degree - wander;
        double platform = std::fmod(r.heading * radians_per_degree + wander, 2 * std::numbers::pi);
        if (platform < 0) platform += 2 * std::numbers::pi;
        const double values[17] = {sbet_day_of_week * 86400.0 + r.t * 3600,
                                   r.lat * radians_per_degree,
                                   r.lon * radians_per_degree,
                                   r.h,
                                   opt.speed * std::cos(track),
                                   opt.speed * std::sin(track),
                                   0,
                                   r.roll * radians_per_degree,
                                   r.pitch * radians_per_degree,
                                   platform,
                                   wander};
        std::uint8_t record[sizeof values];
        std::uint8_t* p = record;
        for (double v : values) p = put_le_f64(p, v);
        out.write(reinterpret_cast<const char*>(record), sizeof record);
    }
    out.close();
}

/// Everything the shots of a flight are computed from; read only while they are.
struct FlightSetup {
    const SimOptions& opt;
    const Surface& surface;
    const GeoidModel& geoid;
    const LocalFrame& ground;  ///< the frame the surface is described in
    const Motion& motion;
    const TrajectoryTable& traj;
    const ClockPlan& clock;
    int n = 0;                  ///< measurements per scan
    double range_unit = 0;      ///< metres per count as the header holds it
    double per_range_unit = 0;  ///< its reciprocal
    double start_height = 0;    ///< surface height below the start, trajectory height system
    std::uint32_t polarangle_id = 4;
    std::uint32_t modulus = 0;  ///< angle counts of one facet
    std::vector<std::uint32_t> angle_count{}, timer_count{};  ///< per shot of a scan, within a facet
    std::vector<double> sin_theta{}, cos_theta{};            ///< deflection of each shot
};

/// A run of consecutive scans computed together: their trailers and times, then
/// their measurements, truth lines and counts.
struct ScanBlock {
    std::int64_t first = 0;  ///< number of the first scan, from 0
    std::vector<ScanTime> times;
    std::vector<std::uint8_t> records;  ///< the scan records as the file holds them
    std::string truth;
    std::int64_t points = 0, no_return = 0, in_gap = 0;
    std::exception_ptr failure;
};

/// The scans in blocks of about 100000 shots, handed out in order with their
/// trailers and times: the clock runs from scan to scan, as the processing will
/// follow it.
class BlockSource {
public:
    BlockSource(const FlightSetup& fs, std::int64_t nscans, double period)
        : fs_(fs), clock_(fs.clock), nscans_(nscans), per_block_(std::max(1, 100000 / fs.n)), period_(period),
          scanner_offset_(scanner_offset(fs.opt, fs.clock))
    {
    }

    /// Fills `blk` with the next block's scans and clears its results; false when
    /// every scan has been handed out.
    bool next(ScanBlock& blk)
    {
        if (k_ >= nscans_) return false;
        const SimOptions& opt = fs_.opt;
        blk.first = k_;
        blk.times.clear();
        blk.truth.clear();
        blk.points = blk.no_return = blk.in_gap = 0;
        blk.failure = nullptr;
        for (; k_ < nscans_ && k_ < blk.first + per_block_; ++k_) {
            ScanTime st = clock_.scan(k_, scanner_offset_ + k_ * period_);
            st.trailer.scan_counter = static_cast<std::uint16_t>((opt.counter_start + k_) % counter_modulus);
            const double first = shot_time(fs_.clock, opt.dtsec, st, fs_.timer_count.front());
            if (first < last_thr_) stop("simulated shot times run backward; check --timing, --timer-unit and --scan-rate");
            last_thr_ = shot_time(fs_.clock, opt.dtsec, st, fs_.timer_count.back());
            blk.times.push_back(st);
        }
        return true;
    }

private:
    const FlightSetup& fs_;
    ScanClock clock_;
    std::int64_t nscans_, per_block_;
    double period_;
    double scanner_offset_;  ///< scanner seconds at the first scan
    std::int64_t k_ = 0;     ///< the next scan
    double last_thr_ = -1e300;
};

/// Computes the shots of blocks, one block after the other. Each block starts
/// afresh, so that its result does not depend on which worker computes it or what
/// that worker computed before.
class BlockWorker {
public:
    explicit BlockWorker(const FlightSetup& fs)
        : fs_(fs), n_(static_cast<std::size_t>(fs.n)), beams_(fs.opt, fs.surface, fs.geoid, fs.ground, n_), thr_(n_),
          u_ampl_(n_), fate_(n_), range_count_(n_), amplitude_(n_), beam_thr_(n_), beam_shot_(n_)
    {
    }

    /// Computes the block's scan records, truth lines and counts; its times are set.
    void compute(ScanBlock& blk);

private:
    /// What becomes of a shot before its beam is cast.
    enum class Fate : std::uint8_t {
        no_return,  ///< drawn to have no return
        beam,       ///< a beam to cast from the trajectory's pose
        in_gap,     ///< lost to a trajectory gap: cast from the true pose
    };

    /// The times, draws and fates of the shots of scan k, and their beams' geometry.
    void prepare(std::int64_t k, const ScanTime& st, TrajectoryCursor& cursor);
    /// The beams of scan k in firing order, each search starting from the surface
    /// height that the one before it found: the range counts and amplitudes.
    void shoot(std::int64_t k, double& guess, ScanBlock& blk);
    /// Puts scan k's record at p: sync word, measurements, trailer.
    void put_record(std::int64_t k, const ScanTrailer& trailer, std::uint8_t* p) const;

    const FlightSetup& fs_;
    std::size_t n_;
    BeamBatch beams_;
    // Per shot of the scan: time (hours), the draw for the amplitude or the noise, the
    // fate, and the measurement.
    std::vector<double> thr_, u_ampl_;
    std::vector<Fate> fate_;
    std::vector<std::uint32_t> range_count_, amplitude_;
    // Per beam that the trajectory is asked for: time and shot.
    std::vector<double> beam_thr_;
    std::vector<std::size_t> beam_shot_;
};

void BlockWorker::compute(ScanBlock& blk)
{
    const std::size_t bytes = scan_record_bytes(static_cast<std::size_t>(fs_.n));
    blk.records.resize(blk.times.size() * bytes);
    if (blk.times.empty()) return;
    beams_.restart();
    TrajectoryCursor cursor(fs_.traj, shot_time(fs_.clock, fs_.opt.dtsec, blk.times[0], fs_.timer_count[0]));
    // Each shot starts its search from the surface height that the shot before it
    // found, half a metre to a few metres away.
    double guess = fs_.start_height;
    for (std::size_t s = 0; s < blk.times.size(); ++s) {
        const std::int64_t k = blk.first + static_cast<std::int64_t>(s);
        prepare(k, blk.times[s], cursor);
        shoot(k, guess, blk);
        put_record(k, blk.times[s].trailer, blk.records.data() + s * bytes);
    }
}

void BlockWorker::prepare(std::int64_t k, const ScanTime& st, TrajectoryCursor& cursor)
{
    const SimOptions& opt = fs_.opt;
    const ClockPlan clock = fs_.clock;
    const double dtsec = opt.dtsec, no_return = opt.no_return;
    const std::uint64_t seed = opt.seed, first_shot = static_cast<std::uint64_t>(k) * n_;
    const std::uint32_t* timer_count = fs_.timer_count.data();
    double *thr = thr_.data(), *u_ampl = u_ampl_.data(), *beam_thr = beam_thr_.data();
    Fate* fate = fate_.data();
    std::size_t* beam_shot = beam_shot_.data();
    std::size_t asked = 0;
    for (std::size_t i = 0, n = n_; i < n; ++i) {
        thr[i] = shot_time(clock, dtsec, st, timer_count[i]);
        const ShotDraws draw = shot_draws(seed, first_shot + i);
        u_ampl[i] = draw.second;
        // The processing drops short ranges before it looks at the trajectory.
        fate[i] = draw.first < no_return ? Fate::no_return : Fate::beam;
        beam_thr[asked] = thr[i];
        beam_shot[asked] = i;
        asked += fate[i] == Fate::beam;
    }
    beams_.clear();
    for (std::size_t j = 0; j < asked; ++j) beams_.add(fs_.sin_theta[beam_shot[j]], fs_.cos_theta[beam_shot[j]]);
    const std::size_t posed = cursor.poses_at(beam_thr, asked, opt.misalign, beams_.poses());
    if (posed < asked) {
        // The processing leaves the rest of the scan at the first shot that falls into a
        // gap. The scanner still measured: ranges from the true pose.
        beams_.truncate(posed);
        for (std::size_t i = beam_shot[posed]; i < n_; ++i) {
            fate[i] = Fate::in_gap;
            Pose truep = fs_.motion.at((thr[i] - opt.start) * 3600);
            if (!opt.attitude) {
                truep.pitch = opt.misalign[0];
                truep.roll = opt.misalign[1];
                truep.heading = opt.misalign[2];
            }
            beams_.add(fs_.sin_theta[i], fs_.cos_theta[i]);
            beams_.set_pose(beams_.size() - 1, truep);
        }
    }
    beams_.aim();
}

void BlockWorker::shoot(std::int64_t k, double& guess_io, ScanBlock& blk)
{
    const SimOptions& opt = fs_.opt;
    // Dark water, bright ice, and land in between.
    const double base = opt.surface == SurfaceKind::sea ? 25 : opt.surface == SurfaceKind::ice ? 150 : 60;
    const double spread = opt.surface == SurfaceKind::sea ? 50 : opt.surface == SurfaceKind::ice ? 100 : 120;
    const double per_range_unit = fs_.per_range_unit, range_unit = fs_.range_unit;
    double guess = guess_io;
    std::int64_t points = 0, no_return = 0, in_gap = 0;
    bool range_overflow = false;
    std::size_t beam = 0;
    for (std::size_t i = 0; i < n_; ++i) {
        std::uint32_t range_count = 0, amplitude = 0;
        char status = 'N';  // as the truth file tells it: P a point, N no return, G in a gap
        double range = 0;
        if (fate_[i] != Fate::no_return) {
            // A shot in a gap searches from the start height and leaves the guess alone.
            const bool gap = fate_[i] == Fate::in_gap;
            double from = fs_.start_height;
            const bool reached = beams_.cast(beam++, gap ? from : guess, range);
            if (gap) {
                if (reached) range_count = static_cast<std::uint32_t>(nearest(range * per_range_unit));
                status = 'G';
                ++in_gap;
            } else if (reached) {
                const std::int64_t rc = nearest(range * per_range_unit);
                range_overflow = range_overflow || rc >= counts_24;
                range_count = static_cast<std::uint32_t>(rc);
                if (range_count * range_unit >= min_range) {
                    amplitude = static_cast<std::uint32_t>(base + spread * u_ampl_[i]);
                    status = 'P';
                    ++points;
                }
            }
        }
        if (status == 'N') {
            // A range below 1.5 m: a few counts of noise, or none.
            range_count = static_cast<std::uint32_t>(u_ampl_[i] * (min_range / range_unit));
            if (range_count * range_unit >= min_range) range_count = 0;
            ++no_return;
        }
        range_count_[i] = range_count;
        amplitude_[i] = amplitude;
        if (opt.truth) {
            const Hit hit = status == 'P' ? beams_.hit(beam - 1, range) : Hit{};
            put_truth(blk.truth, k + 1, static_cast<int>(i) + 1, status, thr_[i], status == 'P' ? &hit : nullptr,
                      static_cast<int>(amplitude));
        }
    }
    if (range_overflow) stop("range counts exceed 24 bits; use a larger --range-unit");
    guess_io = guess;
    blk.points += points;
    blk.no_return += no_return;
    blk.in_gap += in_gap;
}

void BlockWorker::put_record(std::int64_t k, const ScanTrailer& trailer, std::uint8_t* p) const
{
    const std::uint32_t facet_base = static_cast<std::uint32_t>(k % fs_.polarangle_id) * fs_.modulus;
    const std::uint32_t *range_count = range_count_.data(), *amplitude = amplitude_.data();
    const std::uint32_t *angle_count = fs_.angle_count.data(), *timer_count = fs_.timer_count.data();
    p = put_le_u16(p, static_cast<std::uint16_t>(scan_record_bytes(static_cast<std::size_t>(fs_.n))));
    for (std::size_t i = 0, n = n_; i < n; ++i)
        p = put_measurement(p, range_count[i], amplitude[i], facet_base + angle_count[i], timer_count[i]);
    put_trailer(p, trailer);
}

/// Computes the blocks on worker threads and passes each, in order, to `write` on
/// the calling thread, while the workers go on with the blocks after it. A failure
/// in a block stops the run when the writer comes to that block.
void run_blocks(const FlightSetup& fs, BlockSource& source, const std::function<void(const ScanBlock&)>& write)
{
    const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 16);
    // Block b goes to slot b mod nslots, and the slot takes a block again once written:
    // each worker may start on a block while the writer works through its last one.
    enum class Slot { free, computing, ready };
    const std::size_t nslots = 2 * workers;
    std::vector<ScanBlock> blocks(nslots);
    std::vector<Slot> slots(nslots, Slot::free);
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t taken = 0;   // blocks handed out
    bool exhausted = false;  // no block left to hand out
    bool stopping = false;   // the writer gave up

    const auto work = [&] {
        BlockWorker worker(fs);
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stopping || exhausted || slots[taken % nslots] == Slot::free; });
            if (stopping || exhausted) return;
            const std::size_t b = taken % nslots;
            ScanBlock& blk = blocks[b];
            bool filled = false;
            try {
                filled = source.next(blk);
            } catch (...) {
                blk.failure = std::current_exception();
                filled = true;
                exhausted = true;
            }
            if (!filled) {
                exhausted = true;
                changed.notify_all();
                return;
            }
            ++taken;
            if (!blk.failure) {
                slots[b] = Slot::computing;
                lock.unlock();
                try {
                    worker.compute(blk);
                } catch (...) {
                    blk.failure = std::current_exception();
                }
                lock.lock();
            }
            slots[b] = Slot::ready;
            changed.notify_all();
        }
    };

    std::vector<std::thread> threads;
    // However the writer leaves, the workers stop and are joined.
    struct Joiner {
        std::vector<std::thread>& threads;
        std::mutex& mutex;
        std::condition_variable& changed;
        bool& stopping;
        ~Joiner()
        {
            {
                std::lock_guard lock(mutex);
                stopping = true;
            }
            changed.notify_all();
            for (std::thread& t : threads) t.join();
        }
    } joiner{threads, mutex, changed, stopping};
    for (std::size_t w = 0; w < workers; ++w) threads.emplace_back(work);

    for (std::size_t next = 0;; ++next) {
        const std::size_t b = next % nslots;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return slots[b] == Slot::ready || (exhausted && next >= taken); });
            if (slots[b] != Slot::ready) return;
        }
        if (blocks[b].failure) std::rethrow_exception(blocks[b].failure);
        write(blocks[b]);
        {
            std::lock_guard lock(mutex);
            slots[b] = Slot::free;
        }
        changed.notify_all();
    }
}

}  // namespace

std::int64_t scan_count(const SimOptions& opt)
{
    return opt.scans > 0 ? opt.scans : std::max<std::int64_t>(1, std::llround(opt.duration * opt.scan_rate));
}

double scanning_span(const SimOptions& opt)
{
    const double period = 1 / opt.scan_rate;
    return (scan_count(opt) - 1) * period + opt.sweep * period;
}

std::vector<tools::ToolOutput*> LineFiles::outputs()
{
    return {&scanner, &truth, &trajectory, &sbet, &geoid, &control};
}

std::vector<std::string> line_file_names(const SimOptions& opt)
{
    std::vector<std::string> names{path_of(opt, ".bin")};
    if (opt.truth) names.push_back(path_of(opt, ".truth"));
    names.push_back(path_of(opt, ".traj"));
    if (opt.trajectory_format == TrajectoryFormat::sbet) names.push_back(path_of(opt, ".sbet"));
    if (opt.geoid) names.push_back(path_of(opt, ".geoid"));
    names.push_back(path_of(opt, ".ctl"));
    return names;
}

void check_line(const SimOptions& opt)
{
    // A pattern's lines start away from the centre given.
    if (!(opt.lat > -80 && opt.lat < 80))
        stop("the line " + opt.name + " starts at latitude " + show(opt.lat) + ", not between -80 and 80 degrees");

    // The sizes first, before any of them is worked through.
    const std::int64_t nscans = scan_count(opt);
    const double period = 1 / opt.scan_rate;
    const double span = scanning_span(opt);
    if (!(span <= max_scanning_seconds))
        stop("the line " + opt.name + " scans for " + show(span) + " s, more than the limit of " +
             show(max_scanning_seconds) + " s");
    const std::int64_t shots = nscans * opt.meas;
    if (shots > max_measurements)
        stop("the line " + opt.name + " has " + std::to_string(shots) + " measurements (" +
             std::to_string(nscans * static_cast<std::int64_t>(scan_record_bytes(static_cast<std::size_t>(opt.meas)))) +
             " bytes of scan records), more than the limit of " + std::to_string(max_measurements));
    if (opt.truth && shots > max_truth_shots)
        stop("the truth file of the line " + opt.name + " would hold " + std::to_string(shots) +
             " shots, more than the limit of " + std::to_string(max_truth_shots) + "; use --truth off");

    // The processing's position window is the whole globe: the line must not cross a pole or the antimeridian.
    const LocalFrame frame{opt.lat, opt.lon, std::cos(opt.lat * deg_to_rad)};
    {
        const Motion level(opt, frame, 0);
        for (double tau : {-traj_margin, span + traj_margin}) {
            const Pose p = level.at(tau);
            if (!(std::fabs(p.lat) < 85 && std::fabs(p.lon) < 179.9)) stop("the flight line leaves the map; check --lat, --lon, --heading and its length");
        }
    }
    if (opt.geoid) {
        const GeoidBox box = geoid_box(opt, frame, span);
        check_line_geoid(opt, box.lat_lo, box.lat_hi, box.lon_lo, box.lon_hi);
    }
    // The processing stops on a trajectory that fills its table.
    std::int64_t records = 0;
    each_record_time(opt, span, [&](double) { return ++records < nmax; });
    if (records >= nmax)
        stop("the trajectory of the line " + opt.name + " would hold more than the processing's limit of " +
             std::to_string(nmax - 1) + " records; lower --traj-rate");

    // The scanner's counts: the GPS seconds of the first and the last scan, the angles and
    // timer counts of a scan's shots.
    const ClockPlan clock = plan_clock(opt, period, span);
    if (clock.sync) {
        const double offset = scanner_offset(opt, clock);
        for (double u : {offset, offset + (nscans - 1) * period}) {
            const double gps = std::floor(u);
            if (gps < 0 || gps >= counts_24) stop("GPS seconds out of the 24-bit range; check --start and --dtsec");
        }
    }
    const double angle_unit = static_cast<float>(opt.angle_unit);
    const std::int64_t modulus = facet_counts(angle_unit, facets(opt));
    for (int i = 0; i < opt.meas; ++i) {
        angle_count_of(opt, angle_unit, modulus, i);
        timer_count_of(opt, period, clock, i);
    }
}

FlightSummary simulate(const SimOptions& opt, LineFiles& files)
{
    check_line(opt);
    FlightSummary sum;
    const std::int64_t nscans = scan_count(opt);
    const int n = opt.meas;
    const double period = 1 / opt.scan_rate;
    const double span = scanning_span(opt);

    LocalFrame frame{opt.lat, opt.lon, std::cos(opt.lat * deg_to_rad)};
    // The surface and the geoid belong to the ground: fixed to the terrain origin when one
    // is given, otherwise to the start of the line.
    const LocalFrame ground = opt.terrain_origin ? LocalFrame{(*opt.terrain_origin)[0], (*opt.terrain_origin)[1],
                                                              std::cos((*opt.terrain_origin)[0] * deg_to_rad)}
                                                 : frame;
    const Surface surface(opt, ground);

    GeoidModel geoid;
    if (opt.geoid) {
        const GeoidBox box = geoid_box(opt, frame, span);
        geoid = line_geoid(opt, ground, box.lat_lo, box.lat_hi, box.lon_lo, box.lon_hi);
    }
    const double flight_h = surface.height(opt.lat, opt.lon) + geoid.height(opt.lat, opt.lon) + opt.height;
    const Motion motion(opt, frame, flight_h);

    // Trajectory records from before the first scan to after the last shot, the gap left
    // out; check_line has counted them within the processing's table.
    TrajectoryTable traj;
    each_record_time(opt, span, [&](double tau) {
        const Pose p = motion.at(tau);
        TrajRecord r;
        r.t = opt.start + tau / 3600;
        r.lat = p.lat;
        r.lon = p.lon;
        r.h = p.h;
        if (opt.attitude) {
            // The processing adds the misalignments back to the recorded attitude.
            r.pitch = p.pitch - opt.misalign[0];
            r.roll = p.roll - opt.misalign[1];
            r.heading = wrap_heading(p.heading - opt.misalign[2]);
        }
        traj.records.push_back(r);
        return true;
    });
    sum.traj_records = static_cast<std::int64_t>(traj.records.size());

    const ClockPlan clock = plan_clock(opt, period, span);
    sum.timer_unit = clock.unit;

    // Scanner header: units, the identity calibration set, the epoch when synchronised.
    Q120Header hdr;
    hdr.meas_per_scan = static_cast<std::int16_t>(n);
    hdr.instrument_id = "SIMQ240";
    hdr.range_unit = static_cast<float>(opt.range_unit);
    hdr.angle_unit = static_cast<float>(opt.angle_unit);
    hdr.timer_unit = clock.unit_f;
    hdr.polarangle_id = static_cast<std::int8_t>(facets(opt));
    hdr.cal = identity_calibration();
    if (clock.sync) {
        hdr.time_epoch_text = epoch_text(clock.ep_h, clock.ep_m, 0);
        hdr.time_source = "GPS";
        hdr.syncflag = 1;
    } else {
        hdr.time_epoch_text = epoch_text(0, 0, 0);
        hdr.time_source = "INT";
        hdr.syncflag = 0;
    }
    FlightSetup fs{opt, surface, geoid, ground, motion, traj, clock};
    fs.n = n;
    fs.range_unit = hdr.range_unit;
    fs.per_range_unit = 1 / fs.range_unit;
    fs.start_height = surface.height(opt.lat, opt.lon) + geoid.height(opt.lat, opt.lon);
    fs.polarangle_id = static_cast<std::uint32_t>(hdr.polarangle_id);
    const double angle_unit = hdr.angle_unit;
    const std::int64_t modulus = facet_counts(angle_unit, hdr.polarangle_id);
    fs.modulus = static_cast<std::uint32_t>(modulus);

    // Scan angles of the shots, the same in every scan.
    const int isign = opt.reversed ? -1 : 1;
    for (int i = 0; i < n; ++i) {
        const std::int64_t c = angle_count_of(opt, angle_unit, modulus, i);
        fs.angle_count.push_back(static_cast<std::uint32_t>(c));
        const double angle = angle_unit * static_cast<std::int32_t>(2 * c);
        const double theta = (angle * isign) * gon_to_rad - quarter_turn;
        fs.sin_theta.push_back(std::sin(theta));
        fs.cos_theta.push_back(std::cos(theta));
        fs.timer_count.push_back(static_cast<std::uint32_t>(timer_count_of(opt, period, clock, i)));
    }

    // Each file goes to a temporary name through a buffer of its own.
    const auto attach = [](tools::ToolOutput& file, const std::string& path, OutFile& out) {
        file.open(path, tools::Writing::sequential);
        out.attach(file.fd(), path);
    };
    OutFile scanner, truth;
    attach(files.scanner, path_of(opt, ".bin"), scanner);
    {
        ScannerFileWriter header;
        header.header(hdr);
        scanner.write(reinterpret_cast<const char*>(header.bytes().data()), header.bytes().size());
    }
    if (opt.truth) attach(files.truth, path_of(opt, ".truth"), truth);

    // Blocks of about 100000 shots, computed on worker threads while this one writes.
    BlockSource source(fs, nscans, period);
    run_blocks(fs, source, [&](const ScanBlock& blk) {
        scanner.write(reinterpret_cast<const char*>(blk.records.data()), blk.records.size());
        if (opt.truth) truth.write(blk.truth);
        sum.points += blk.points;
        sum.no_return += blk.no_return;
        sum.in_gap += blk.in_gap;
    });
    scanner.close();
    if (opt.truth) truth.close();
    sum.scans = nscans;
    sum.shots = nscans * n;

    {
        OutFile out;
        attach(files.trajectory, path_of(opt, ".traj"), out);
        traj.write(out, opt.attitude);
    }
    if (opt.trajectory_format == TrajectoryFormat::sbet) {
        OutFile out;
        attach(files.sbet, path_of(opt, ".sbet"), out);
        write_sbet(out, opt, traj);
    }
    if (geoid.present()) {
        OutFile out;
        attach(files.geoid, path_of(opt, ".geoid"), out);
        geoid.write(out);
    }
    {
        OutFile out;
        attach(files.control, path_of(opt, ".ctl"), out);
        write_control(out, opt, clock, opt.start - window_margin / 3600, opt.start + (span + window_margin) / 3600);
    }
    sum.control = name_of(opt, ".ctl");
    return sum;
}

}  // namespace veska::sim
