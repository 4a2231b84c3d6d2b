#include "sim_flight.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <filesystem>
#include <functional>
#include <span>
#include <thread>
#include <vector>

#include "common/out_file.hpp"
#include "common/record_format.hpp"
#include "common/stop.hpp"
#include "scanner/scanner_file_writer.hpp"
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
// Beams.

/// Sine and cosine of an angle that changes a little from call to call: exact at an
/// anchor angle, and from there by the addition theorem with the series of the small
/// difference (to full double precision while the difference stays below 1e-3 rad).
class SinCos {
public:
    void operator()(double a, double& s, double& c)
    {
        const double d = a - anchor_;
        if (!valid_ || !(std::fabs(d) <= 1e-3)) {
            anchor_ = a;
            s_ = std::sin(a);
            c_ = std::cos(a);
            valid_ = true;
            s = s_;
            c = c_;
            return;
        }
        // Taylor series of sin d and cos d to d^7 and d^6, with the reciprocals as factors.
        constexpr double r6 = 1.0 / 6, r20 = 1.0 / 20, r42 = 1.0 / 42, r12 = 1.0 / 12, r30 = 1.0 / 30;
        const double d2 = d * d;
        const double sd = d * (1 - d2 * r6 * (1 - d2 * r20 * (1 - d2 * r42)));
        const double cd = 1 - d2 * 0.5 * (1 - d2 * r12 * (1 - d2 * r30));
        s = s_ * cd + c_ * sd;
        c = c_ * cd - s_ * sd;
    }

private:
    double anchor_ = 0, s_ = 0, c_ = 1;
    bool valid_ = false;
};

/// Where a beam meets the surface.
struct Hit {
    double range = 0;       ///< metres along the beam
    double lat = 0, lon = 0;
    double h = 0;           ///< surface height above the geoid
};

/// Casts beams from the aircraft to the surface: the body frame (x forward, y right,
/// z down) turned by roll about x, then pitch about y, then heading about z into
/// north, east, down; positions moved with the local-level approximation.
class BeamCaster {
public:
    BeamCaster(const SimOptions& opt, const Surface& surface, const GeoidModel& geoid, const LocalFrame& frame)
        : surface_(surface), geoid_(geoid), frame_(frame), lever_{opt.lever[0], opt.lever[1], opt.lever[2]}
    {
    }

    /// Sets the aircraft pose for the shots that follow.
    void pose(const Pose& p)
    {
        double sh, ch, sp, cp, sr, cr, sl, cl;
        heading_(p.heading * deg_to_rad, sh, ch);
        pitch_(p.pitch * deg_to_rad, sp, cp);
        roll_(p.roll * deg_to_rad, sr, cr);
        lat_(deg_to_rad * p.lat, sl, cl);
        // Rz(heading) Ry(pitch): columns x, y, z of the level-and-pitched frame.
        const double zy[3][3] = {{ch * cp, -sh, ch * sp}, {sh * cp, ch, sh * sp}, {-sp, 0, cp}};
        // Then Rx(roll): column x stays, y becomes y cos + z sin, z becomes z cos - y sin.
        for (int row = 0; row < 3; ++row) {
            turn_[row][0] = zy[row][0];
            turn_[row][1] = zy[row][1] * cr + zy[row][2] * sr;
            turn_[row][2] = zy[row][2] * cr - zy[row][1] * sr;
        }
        for (int row = 0; row < 3; ++row)
            lever_ned_[row] = turn_[row][0] * lever_[0] + turn_[row][1] * lever_[1] + turn_[row][2] * lever_[2];
        per_east_metre_ = 1 / (cl * metres_per_degree);
        air_ = p;
    }

    /// Casts the beam with deflection theta (sin, cos given) from the current pose,
    /// starting from the surface height `guess` (in the trajectory's height system),
    /// which it replaces by the height found. False when the beam does not reach the
    /// surface at a range of at least 1.5 m.
    bool cast(double sin_theta, double cos_theta, double& guess, Hit& hit) const
    {
        // Beam direction (0, -sin theta, cos theta) in north, east, down.
        double b[3];
        for (int row = 0; row < 3; ++row) b[row] = -turn_[row][1] * sin_theta + turn_[row][2] * cos_theta;
        const double up = -b[2];  // height gained per metre of range
        if (!(up < -0.01)) return false;

        // Newton's method on the beam's height above the surface as a function of the
        // range. A step below 0.1 mm leaves an error far below a micrometre, the geoid's
        // slope being tiny and the surface's own slope part of the derivative.
        double r = (air_.h - lever_ned_[2] - guess) / -up;
        double lat = 0, lon = 0;
        bool converged = false;
        for (int it = 0; it < 60 && !converged; ++it) {
            lat = air_.lat + (lever_ned_[0] + r * b[0]) * degrees_per_metre;
            lon = air_.lon + (lever_ned_[1] + r * b[1]) * per_east_metre_;
            const double t = target(lat, lon);
            const double f = air_.h - (lever_ned_[2] + r * b[2]) - t;
            double per_n, per_e;
            surface_.gradient(lat, lon, per_n, per_e);
            const double slope = up - (per_n * b[0] + per_e * b[1] * frame_.coslat0 * metres_per_degree * per_east_metre_);
            const double step = -f / slope;
            r += step;
            guess = t;
            converged = std::fabs(step) < 1e-4;
        }
        if (!converged || !(r >= min_range)) return false;
        hit.range = r;
        hit.lat = air_.lat + (lever_ned_[0] + r * b[0]) * degrees_per_metre;
        hit.lon = air_.lon + (lever_ned_[1] + r * b[1]) * per_east_metre_;
        hit.h = surface_.height(hit.lat, hit.lon);
        return true;
    }

private:
    /// Height of the surface in the trajectory's height system.
    double target(double lat, double lon) const { return surface_.height(lat, lon) + geoid_.height(lat, lon); }

    const Surface& surface_;
    const GeoidModel& geoid_;
    LocalFrame frame_;
    double lever_[3];
    Pose air_;
    double turn_[3][3] = {};  ///< body to north, east, down
    double lever_ned_[3] = {};
    double per_east_metre_ = 1 / metres_per_degree;  ///< degrees of longitude per metre at the aircraft
    SinCos heading_, pitch_, roll_, lat_;
};

// ---------------------------------------------------------------------------------
// Files.

void check_options(const SimOptions& opt)
{
    if (opt.meas < 1 || opt.meas > 1000) stop("--meas must lie between 1 and 1000");
    if (!(opt.scan_rate > 0)) stop("--scan-rate must be positive");
    if (!(opt.fov > 0 && opt.fov < 160)) stop("--fov must lie between 0 and 160 degrees");
    if (!(opt.sweep > 0 && opt.sweep <= 1)) stop("--sweep must lie in (0, 1]");
    if (!(opt.height > 2)) stop("--height must be more than 2 m");
    if (!(opt.speed >= 0)) stop("--speed must not be negative");
    if (!(opt.lat > -80 && opt.lat < 80)) stop("--lat must lie between -80 and 80 degrees");
    if (!(opt.traj_rate >= 2)) stop("--traj-rate must be at least 2 records per second");
    if (!(opt.range_unit > 0) || !(opt.angle_unit > 0)) stop("--range-unit and --angle-unit must be positive");
    if (opt.counter_start < 0 || opt.counter_start >= counter_modulus) stop("--counter-start must lie in 0..65335");
    if (!(opt.no_return >= 0 && opt.no_return <= 1)) stop("--no-return must lie between 0 and 1");
    if (opt.icalib < 0 || opt.icalib > 5) stop("--icalib must lie between 0 and 5");
    if (opt.reversed && opt.output == PointOutput::binary)
        stop("--direction reversed is processed with the text output only (iout_type 3)");
    if (opt.name.size() > 30 || opt.name.find_first_of("/ \t") != std::string::npos)
        stop("--name must be a plain name of at most 30 characters");
    // The first scan must lie clear of the gap: the processing takes its clock references there.
    if (opt.gap_at >= 0 &&
        !(opt.gap_at >= 1 && opt.gap_at > opt.sweep / opt.scan_rate + 1 / opt.traj_rate && opt.gap_length > 1.2))
        stop("a trajectory gap starts at least 1 s after the first scan, after its last shot, and lasts more than 1.2 s");
    if (opt.surface == SurfaceKind::hills && !(opt.hill_wavelength > 0)) stop("--hill-wavelength must be positive");
}

void write_control(const SimOptions& opt, const ClockPlan& clock, double t1, double t2)
{
    OutFile out;
    out.create(path_of(opt, ".ctl"));
    Line(out).text(name_of(opt, ".bin")).end();
    Line(out).text(name_of(opt, ".traj")).end();
    Line(out).text(opt.geoid ? name_of(opt, ".geoid") : std::string("0")).end();
    Line(out).text(name_of(opt, opt.output == PointOutput::binary ? ".bpts" : ".pts")).end();
    Line(out).text(name_of(opt, ".cen")).end();
    FreeLine(out).item(clock.hr0).item(clock.min0).item(clock.sec0).end();
    FreeLine(out).item(opt.dtsec).item("T").end();
    FreeLine(out).item(t1).item(t2).end();
    FreeLine(out).item(-90.0).item(90.0).item(-180.0).item(180.0).end();
    const int iout_type = opt.reversed ? 3 : opt.output == PointOutput::binary ? 2 : 1;
    FreeLine(out)
        .item(opt.navg)
        .item(1)
        .item(iout_type)
        .item(opt.attitude ? "T" : "F")
        .item(opt.lrcal ? "T" : "F")
        .item(opt.icalib)
        .item("T")
        .end();
    FreeLine(out).item(opt.lever[0]).item(opt.lever[1]).item(opt.lever[2]).end();
    FreeLine(out).item(opt.misalign[0]).item(opt.misalign[1]).item(opt.misalign[2]).end();
    FreeLine(out).item(0.0).item(0.0).item(0.0).item(0.0).end();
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

/// Everything the shots of a flight are computed from; read only while they are.
struct FlightSetup {
    const SimOptions& opt;
    const Surface& surface;
    const GeoidModel& geoid;
    const LocalFrame& frame;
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
    std::vector<RawMeasurement> meas;
    std::string truth;
    std::int64_t points = 0, no_return = 0, in_gap = 0;
    std::exception_ptr failure;
};

/// Computes the shots of a block. Each block starts afresh, so that the result does
/// not depend on which thread computes it.
void compute_block(const FlightSetup& fs, ScanBlock& blk)
{
    const SimOptions& opt = fs.opt;
    const int n = fs.n;
    blk.meas.resize(blk.times.size() * static_cast<std::size_t>(n));
    if (blk.times.empty()) return;

    BeamCaster caster(opt, fs.surface, fs.geoid, fs.frame);
    // Each shot starts its search from the surface height that the shot before it
    // found, half a metre to a few metres away.
    double guess = fs.start_height;
    TrajectoryCursor cursor(fs.traj, shot_time(fs.clock, opt.dtsec, blk.times[0], fs.timer_count[0]));
    Hit hit;
    Pose pose;
    for (std::size_t s = 0; s < blk.times.size(); ++s) {
        const std::int64_t k = blk.first + static_cast<std::int64_t>(s);
        const std::uint32_t facet_base = static_cast<std::uint32_t>(k % fs.polarangle_id) * fs.modulus;
        bool abandoned = false;
        for (int i = 0; i < n; ++i) {
            const double thr = shot_time(fs.clock, opt.dtsec, blk.times[s], fs.timer_count[i]);
            const auto shot = static_cast<std::uint64_t>(k) * static_cast<std::uint64_t>(n) + static_cast<std::uint64_t>(i);
            const ShotDraws draw = shot_draws(opt.seed, shot);
            const double u_return = draw.first, u_ampl = draw.second;

            RawMeasurement& m = blk.meas[s * static_cast<std::size_t>(n) + static_cast<std::size_t>(i)];
            m = RawMeasurement{};
            m.angle_count = facet_base + fs.angle_count[i];
            m.timer_count = fs.timer_count[i];
            // The processing drops short ranges before it looks at the trajectory, and
            // leaves the rest of a scan at the first shot that falls into a gap.
            char status;
            if (abandoned) {
                status = 'G';
            } else if (u_return < opt.no_return) {
                status = 'N';
            } else if (!cursor.pose_at(thr, opt.misalign, pose)) {
                status = 'G';
                abandoned = true;
            } else {
                caster.pose(pose);
                status = caster.cast(fs.sin_theta[i], fs.cos_theta[i], guess, hit) ? 'P' : 'N';
            }

            int ampl = 0;
            if (status == 'G') {
                // Lost to the processing, but the scanner still measured: range from the true pose.
                Pose truep = fs.motion.at((thr - opt.start) * 3600);
                if (!opt.attitude) {
                    truep.pitch = opt.misalign[0];
                    truep.roll = opt.misalign[1];
                    truep.heading = opt.misalign[2];
                }
                caster.pose(truep);
                double from = fs.start_height;
                if (caster.cast(fs.sin_theta[i], fs.cos_theta[i], from, hit))
                    m.range_count = static_cast<std::uint32_t>(nearest(hit.range * fs.per_range_unit));
                ++blk.in_gap;
            } else if (status == 'P') {
                const std::int64_t rc = nearest(hit.range * fs.per_range_unit);
                if (rc >= counts_24) stop("range counts exceed 24 bits; use a larger --range-unit");
                m.range_count = static_cast<std::uint32_t>(rc);
                if (m.range_count * fs.range_unit < min_range) {
                    status = 'N';
                } else {
                    // Dark water, bright ice, and land in between.
                    const double base = opt.surface == SurfaceKind::sea ? 25 : opt.surface == SurfaceKind::ice ? 150 : 60;
                    const double spread = opt.surface == SurfaceKind::sea ? 50 : opt.surface == SurfaceKind::ice ? 100 : 120;
                    ampl = static_cast<int>(base + spread * u_ampl);
                    m.amplitude = static_cast<std::uint8_t>(ampl);
                    ++blk.points;
                }
            }
            if (status == 'N') {
                // A range below 1.5 m: a few counts of noise, or none.
                m.range_count = static_cast<std::uint32_t>(u_ampl * (min_range / fs.range_unit));
                if (m.range_count * fs.range_unit >= min_range) m.range_count = 0;
                ++blk.no_return;
            }
            if (opt.truth) put_truth(blk.truth, k + 1, i + 1, status, thr, status == 'P' ? &hit : nullptr, ampl);
        }
    }
}

}  // namespace

FlightSummary simulate(const SimOptions& opt)
{
    check_options(opt);
    FlightSummary sum;
    const std::int64_t nscans = opt.scans > 0 ? opt.scans : std::max<std::int64_t>(1, std::llround(opt.duration * opt.scan_rate));
    const int n = opt.meas;
    const double period = 1 / opt.scan_rate;
    const double span = (nscans - 1) * period + opt.sweep * period;  // seconds from the first to the last shot

    LocalFrame frame{opt.lat, opt.lon, std::cos(opt.lat * deg_to_rad)};
    const Surface surface(opt, frame);

    // The geoid grid covers the track and the swath with a margin.
    GeoidModel geoid;
    {
        const Motion level(opt, frame, 0);
        const Pose a = level.at(-traj_margin), b = level.at(span + traj_margin);
        const double reach = (opt.height + 2 * opt.hill_amp) *
                                 std::tan(std::min(85.0, opt.fov / 2 + std::fabs(opt.roll) + opt.roll_amp + 5) * deg_to_rad) +
                             1000;
        const double dlat = reach * degrees_per_metre, dlon = reach * degrees_per_metre / frame.coslat0;
        if (opt.geoid)
            geoid = GeoidModel(frame, opt.geoid_spacing, std::min(a.lat, b.lat) - dlat, std::max(a.lat, b.lat) + dlat,
                               std::min(a.lon, b.lon) - dlon, std::max(a.lon, b.lon) + dlon);
    }
    {
        // The processing's position window is the whole globe: the line must not cross a pole or the antimeridian.
        const Motion level(opt, frame, 0);
        for (double tau : {-traj_margin, span + traj_margin}) {
            const Pose p = level.at(tau);
            if (!(std::fabs(p.lat) < 85 && std::fabs(p.lon) < 179.9)) stop("the flight line leaves the map; check --lat, --lon, --heading and its length");
        }
    }
    const double flight_h = surface.height(opt.lat, opt.lon) + geoid.height(opt.lat, opt.lon) + opt.height;
    const Motion motion(opt, frame, flight_h);

    // Trajectory records from before the first scan to after the last shot, the gap left out.
    TrajectoryTable traj;
    for (std::int64_t k = 0;; ++k) {
        const double tau = -traj_margin + k / opt.traj_rate;
        if (tau > span + traj_margin) break;
        if (opt.gap_at >= 0 && tau > opt.gap_at && tau < opt.gap_at + opt.gap_length) continue;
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
    }
    if (traj.records.size() >= 488000) stop("too many trajectory records for the processing; lower --traj-rate");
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
    hdr.polarangle_id = opt.reversed ? 2 : 4;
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
    FlightSetup fs{opt, surface, geoid, frame, motion, traj, clock};
    fs.n = n;
    fs.range_unit = hdr.range_unit;
    fs.per_range_unit = 1 / fs.range_unit;
    fs.start_height = surface.height(opt.lat, opt.lon) + geoid.height(opt.lat, opt.lon);
    fs.polarangle_id = static_cast<std::uint32_t>(hdr.polarangle_id);
    const double angle_unit = hdr.angle_unit;
    const auto modulus = static_cast<std::int64_t>((400.0 / angle_unit) / hdr.polarangle_id);
    if (modulus < 1 || modulus * hdr.polarangle_id >= counts_24) stop("--angle-unit out of range");
    fs.modulus = static_cast<std::uint32_t>(modulus);

    // Scan angles of the shots, the same in every scan: nadir at 100 gon, or at 300 gon
    // counted the other way.
    const int isign = opt.reversed ? -1 : 1;
    for (int i = 0; i < n; ++i) {
        const double deflection = n > 1 ? -opt.fov / 2 + opt.fov * i / (n - 1) : 0;  // degrees
        const double gon = deflection * (400.0 / 360.0);
        const double wanted = opt.reversed ? 300 - gon : 100 + gon;
        const std::int64_t c = std::llround(wanted / (2 * angle_unit));
        if (c < 0 || c >= modulus) stop("the field of view does not fit the angle counts; check --angle-unit");
        fs.angle_count.push_back(static_cast<std::uint32_t>(c));
        const double angle = angle_unit * static_cast<std::int32_t>(2 * c);
        const double theta = (angle * isign) * gon_to_rad - quarter_turn;
        fs.sin_theta.push_back(std::sin(theta));
        fs.cos_theta.push_back(std::cos(theta));
        const std::int64_t tc = std::llround(opt.sweep * period * i / n / clock.unit);
        if (tc >= counts_24) stop("shot timer counts exceed 24 bits; use a larger --timer-unit");
        fs.timer_count.push_back(static_cast<std::uint32_t>(tc));
    }

    std::filesystem::create_directories(opt.out);
    ScannerFileWriter scanner(path_of(opt, ".bin"));
    scanner.header(hdr);
    OutFile truth;
    if (opt.truth) truth.create(path_of(opt, ".truth"));

    // Blocks of about 100000 shots, two at a time: one on this thread, one on a helper.
    // The clock runs first, in order, as the processing will follow it.
    ScanClock scan_clock(clock);
    const double scanner_offset = (opt.start - clock.epoch) * 3600 - opt.dtsec;  // scanner seconds at the first scan
    const std::int64_t per_block = std::max<std::int64_t>(1, 100000 / n);
    double last_thr = -1e300;
    ScanBlock blocks[2];
    for (std::int64_t k = 0; k < nscans;) {
        for (ScanBlock& blk : blocks) {
            blk.first = k;
            blk.times.clear();
            blk.meas.clear();
            blk.truth.clear();
            blk.points = blk.no_return = blk.in_gap = 0;
            for (; k < nscans && k < blk.first + per_block; ++k) {
                ScanTime st = scan_clock.scan(k, scanner_offset + k * period);
                st.trailer.scan_counter = static_cast<std::uint16_t>((opt.counter_start + k) % counter_modulus);
                const double first = shot_time(clock, opt.dtsec, st, fs.timer_count.front());
                if (first < last_thr) stop("simulated shot times run backward; check --timing, --timer-unit and --scan-rate");
                last_thr = shot_time(clock, opt.dtsec, st, fs.timer_count.back());
                blk.times.push_back(st);
            }
        }
        auto guarded = [&fs](ScanBlock& blk) {
            try {
                compute_block(fs, blk);
            } catch (...) {
                blk.failure = std::current_exception();
            }
        };
        std::thread helper;
        if (!blocks[1].times.empty()) helper = std::thread(guarded, std::ref(blocks[1]));
        guarded(blocks[0]);
        if (helper.joinable()) helper.join();
        for (ScanBlock& blk : blocks) {
            if (blk.failure) std::rethrow_exception(blk.failure);
            for (std::size_t s = 0; s < blk.times.size(); ++s)
                scanner.scan(blk.times[s].trailer,
                             std::span<const RawMeasurement>(blk.meas.data() + s * static_cast<std::size_t>(n),
                                                             static_cast<std::size_t>(n)));
            if (opt.truth) truth.write(blk.truth);
            sum.points += blk.points;
            sum.no_return += blk.no_return;
            sum.in_gap += blk.in_gap;
        }
    }
    scanner.finish();
    if (opt.truth) truth.close();
    sum.scans = nscans;
    sum.shots = nscans * n;

    traj.write(path_of(opt, ".traj"), opt.attitude);
    if (geoid.present()) geoid.write(path_of(opt, ".geoid"));
    write_control(opt, clock, opt.start - window_margin / 3600, opt.start + (span + window_margin) / 3600);
    sum.control = name_of(opt, ".ctl");
    return sum;
}

}  // namespace veska::sim
