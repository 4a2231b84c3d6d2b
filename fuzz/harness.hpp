#pragma once
// Entry points that drive one part of VESKA with arbitrary bytes: the scanner file
// decoding with the program's scan loop, the control input reader, the trajectory
// reader with its interpolation, the geoid reader with bilin, a whole run from a
// control input over the small fixture flight, and the record fields against their
// plain reference. The libFuzzer targets call them, and the reliability tests replay
// the seeds through them. Each entry point returns the stop message of a run that
// stopped, or an empty text when it ran to its end: both are correct outcomes. Anything
// else escaping, a crash or a sanitizer report is a finding.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "app/driver.hpp"
#include "app/run_report.hpp"
#include "app/scan_loop.hpp"
#include "common/fixed_fields.hpp"
#include "common/free_reader.hpp"
#include "common/out_file.hpp"
#include "common/record_format.hpp"
#include "common/stop.hpp"
#include "formats/control_file.hpp"
#include "line/flight_line.hpp"
#include "reference/geoid_grid.hpp"
#include "reference/trajectory.hpp"
#include "reference_fields.hpp"
#include "scanner/scanner_header.hpp"
#include "testkit/fixture_flight.hpp"

namespace veska::fuzz {

/// Outputs that throw everything away: the listing and the products of a harness.
/// They are made once per process, since a fresh 128 KiB output buffer on every input
/// would cost more than the code under test.
class NullOuts {
public:
    NullOuts()
    {
        fd_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        for (OutFile& o : outs_) o.attach(fd_, "null output");
    }
    ~NullOuts()
    {
        for (OutFile& o : outs_) o.flush_quietly();
        if (fd_ >= 0) ::close(fd_);
    }
    NullOuts(const NullOuts&) = delete;
    OutFile& operator[](std::size_t k) { return outs_[k]; }

private:
    int fd_ = -1;
    OutFile outs_[5];
};

inline OutFile& null_out(std::size_t k)
{
    static NullOuts outs;
    return outs[k];
}

/// Control parameters taken from the first byte of an input, so that the fuzzer
/// reaches both georeferencing modes, the calibration, averaging and thinning.
inline RunControl control_from_byte(std::uint8_t b)
{
    RunControl rc;
    rc.lsync = b & 1;
    rc.lrcal = b & 2;
    rc.lgeoref = b & 4;
    rc.navg = (b & 8) ? 3 : 1;
    rc.nthin = (b & 16) ? 2 : 1;
    rc.iout_type = (b & 32) ? 2 : ((b & 64) ? 3 : 1);
    rc.icalib = (b & 128) ? 2 : 0;
    rc.outfile = name_field("points");
    rc.geoidfile = name_field("0");
    derive_control(rc);
    rc.t1 = 0;
    rc.t2 = 48;
    rc.latmin = -90;
    rc.latmax = 90;
    rc.lonmin = -180;
    rc.lonmax = 180;
    rc.poly1 = 0.5;
    rc.poly2 = -0.25;
    return rc;
}

/// The line of the scanner_file target, its trajectory steady: the aircraft holds 60 N
/// 10 E at 1000 m with pitch 1.5, roll -2 and heading 30 degrees at 250 km/h, with a
/// record every 0.75 s through the whole time window, so that every scan in it finds
/// its state. Built once; each input's scanner file is a new pass over it.
inline FlightLine& steady_line()
{
    static FlightLine* line = [] {
        auto* l = new FlightLine;
        Trajectory& t = l->traj;
        GpsPoint g;
        g.lat = 60;
        g.lon = 10;
        g.h = 1000;
        g.pitch = 1.5;
        g.roll = -2;
        g.heading = 30;
        g.speed = 250;
        const double spacing = 0.75 / 3600;  // hours
        for (int k = -2; k * spacing <= 48 + spacing; ++k) {
            g.t = k * spacing;
            t.points.push_back(g);
        }
        t.ngps = static_cast<std::int32_t>(t.points.size());
        return l;
    }();
    return *line;
}

/// Scanner file decoding, header and records together, through the flight-line library
/// and the program's products over a steady trajectory: every measurement is timed,
/// placed, corrected and written, and the report follows. Byte 0 selects the control switches; the rest is
/// the scanner file.
inline std::string scanner_file(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return std::string();
    FlightLine& line = steady_line();
    line.rc = control_from_byte(data[0]);
    line.misalignment = misalignment_of(line.rc);
    const RunControl& rc = line.rc;
    OutFile& listing = null_out(0);
    LineReport report(listing);
    auto st = std::make_unique<ScanRun>();
    line.scanner.open_memory(data + 1, size - 1, "scan.bin");
    const ProductFiles out{&null_out(1), &null_out(2), &null_out(4), &listing};
    try {
        begin_scan_run(*st, rc);
        begin_scanner(line, report, &null_out(3));
        scan_loop(line, *st, out, report);
        write_run_report(rc, RunTotals{line.iscan, st->npts}, line.traj, st->products, listing);
        if (rc.lreg) report_regression(st->reg, listing);
    } catch (const RunStop& s) {
        return s.message();
    }
    return std::string();
}

/// The control input: the thirteen lines read by the free-format reader.
inline std::string control_input(const std::uint8_t* data, std::size_t size)
{
    FreeReader in;
    in.open_text(std::string_view(reinterpret_cast<const char*>(data), size), "control input");
    try {
        read_control(in);
    } catch (const RunStop& s) {
        return s.message();
    }
    return std::string();
}

/// The trajectory file: byte 0 selects 4 or 7 values per record and the time window;
/// the rest is the file. After reading, the trajectory is interpolated at times
/// running through the window, with a dropped measurement now and then.
inline std::string trajectory_file(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return std::string();
    RunControl rc;
    rc.lattit = data[0] & 1;
    rc.t1 = (data[0] & 2) ? 9.99 : -1e9;
    rc.t2 = (data[0] & 4) ? 10.01 : 1e9;
    rc.latmin = (data[0] & 8) ? 59.5 : -90;
    rc.latmax = 90;
    rc.lonmin = -180;
    rc.lonmax = (data[0] & 16) ? 10.5 : 180;
    rc.dhead = (data[0] & 32) ? 1.5 : 0;
    OutFile& listing = null_out(0);
    FreeReader in;
    in.open_text(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), "traj.txt");
    auto traj = std::make_unique<Trajectory>();
    try {
        readgps(in, rc, *traj, listing);
        reset_extremes(*traj);
        double lo = traj->ngps > 0 ? traj->points.front().t : 0;
        double hi = traj->ngps > 0 ? traj->points.back().t : 1;
        AircraftState state;
        for (int k = -2; k <= 66; ++k) {
            const double thr = lo + (hi - lo) * k / 64;
            gps_interp(*traj, thr, rc, state, listing);
        }
    } catch (const RunStop& s) {
        return s.message();
    }
    return std::string();
}

/// The geoid file, read by name through an in-memory file, then bilin at positions
/// on, between and beyond the grid nodes.
inline std::string geoid_file(const std::uint8_t* data, std::size_t size)
{
    struct MemoryFile {
        int fd = ::memfd_create("geoid", MFD_CLOEXEC);
        ~MemoryFile()
        {
            if (fd >= 0) ::close(fd);
        }
    } file;
    if (file.fd < 0) return "no memory file";
    std::size_t done = 0;
    while (done < size) {
        const ssize_t w = ::write(file.fd, data + done, size - done);
        if (w <= 0) break;
        done += static_cast<std::size_t>(w);
    }
    RunControl rc;
    rc.geoidfile = "/proc/self/fd/" + std::to_string(file.fd);
    rc.geoidfile.resize(name_field_width, ' ');
    rc.lgeoid = true;
    OutFile& listing = null_out(0);
    auto grid = std::make_unique<GeoidGrid>();
    try {
        if (readgeoid(rc, *grid, listing)) {
            for (int k = -3; k <= 40; ++k) {
                const double x = grid->nlat * k / 37.0 + 0.00003 * k;
                const double y = grid->nlon * (40 - k) / 37.0 - 0.00002 * k;
                bilin(x, y, grid->heights.data(), grid->nlat, grid->nlon, geoid_capacity);
            }
        }
    } catch (const RunStop& s) {
        return s.message();
    }
    return std::string();
}

/// Text of a field written by one of the put_* writers.
template <class Put>
std::string written(int w, Put put)
{
    char buf[512];
    char* end = put(buf);
    if (end != buf + w) return "<wrong width " + std::to_string(end - buf) + ">";
    return std::string(buf, end);
}

/// The record fields of fixed width and decimals (fixed_fields.hpp) in the layouts
/// the program writes, and the widest and narrowest the writers take.
struct FixedField {
    int w, d;
    char* (*put)(char*, double, FieldMemo*);
};
template <int W, int D>
char* put_fixed(char* p, double v, FieldMemo* memo)
{
    return put_F<W, D>(p, v, memo);
}
inline constexpr FixedField fixed_fields[] = {
    {9, 6, put_fixed<9, 6>},   {10, 6, put_fixed<10, 6>}, {11, 6, put_fixed<11, 6>}, {11, 7, put_fixed<11, 7>},
    {8, 2, put_fixed<8, 2>},   {9, 3, put_fixed<9, 3>},   {16, 8, put_fixed<16, 8>}, {8, 1, put_fixed<8, 1>},
};

/// The field pairs of fixed_fields.hpp: the longitude and height of a point record,
/// and the widest.
struct FixedPair {
    int w1, d1, w2, d2;
    char* (*put)(char*, double, double);
};
template <int W1, int D1, int W2, int D2>
char* put_fixed_pair(char* p, double v1, double v2)
{
    return put_F_pair<W1, D1, W2, D2>(p, v1, v2);
}
inline constexpr FixedPair fixed_pairs[] = {
    {11, 6, 8, 2, put_fixed_pair<11, 6, 8, 2>},
    {9, 6, 16, 8, put_fixed_pair<9, 6, 16, 8>},
};

/// The fixed-column writers of Fw.d and Iw.m against their plain reference, and the
/// record fields of fixed width and decimals (alone, with a memo kept over the input,
/// and in pairs with the previous value) against the general Fw.d, over fields of 11
/// bytes: a mode byte, 8 bytes of a value, the width and the decimals. Mode bit 0
/// builds the value as a decimal fraction (integer over a power of ten, moved by up
/// to 3 ulps), which puts it on or next to the rounding ties. The width byte also
/// picks the record field and the pair. Returns the first field that differs,
/// starting with "mismatch:", or an empty text.
inline std::string record_fields(const std::uint8_t* data, std::size_t size)
{
    FieldMemo memos[std::size(fixed_fields)];
    double previous = 0;
    for (; size >= 11; data += 11, size -= 11) {
        std::uint64_t bits;
        std::memcpy(&bits, data + 1, sizeof bits);
        const int w = 1 + data[9] % 40;
        const int d = data[10] % 12;
        double v;
        if (data[0] & 1) {
            const auto mantissa = static_cast<std::int64_t>(bits >> 8) - (std::int64_t(1) << 55);
            v = static_cast<double>(mantissa) / std::pow(10.0, (bits & 0xFF) % 24);
            for (int k = 0; k < static_cast<int>((data[0] >> 1) & 3); ++k)
                v = std::nextafter(v, (data[0] & 8) ? INFINITY : -INFINITY);
        } else {
            std::memcpy(&v, &bits, sizeof v);
        }
        const std::string f = written(w, [&](char* p) { return put_F(p, v, w, d); });
        const std::string ref = reference_F(v, w, d);
        if (f != ref) {
            char text[128];
            std::snprintf(text, sizeof text, "mismatch: F%d.%d of %a: ", w, d, v);
            return text + f + " against " + ref;
        }
        const auto iv = static_cast<long long>(bits);
        const int m = data[10] % 24;
        const std::string i = written(w, [&](char* p) { return put_I(p, iv, w, m); });
        const std::string iref = reference_I(iv, w, m);
        if (i != iref) return "mismatch: I" + std::to_string(w) + "." + std::to_string(m) + " of " +
                              std::to_string(iv) + ": " + i + " against " + iref;

        const std::size_t k = data[9] % std::size(fixed_fields);
        const FixedField& ff = fixed_fields[k];
        const std::string general = written(ff.w, [&](char* p) { return put_F(p, v, ff.w, ff.d); });
        const std::string fixed = written(ff.w, [&](char* p) { return ff.put(p, v, nullptr); });
        const std::string memo = written(ff.w, [&](char* p) { return ff.put(p, v, &memos[k]); });
        if (fixed != general || memo != general) {
            char text[128];
            std::snprintf(text, sizeof text, "mismatch: record field F%d.%d of %a: ", ff.w, ff.d, v);
            return text + fixed + " and with its memo " + memo + " against " + general;
        }
        const FixedPair& fp = fixed_pairs[data[9] % std::size(fixed_pairs)];
        const std::string pair_general = written(fp.w1 + fp.w2, [&](char* p) {
            return put_F(put_F(p, previous, fp.w1, fp.d1), v, fp.w2, fp.d2);
        });
        const std::string pair = written(fp.w1 + fp.w2, [&](char* p) { return fp.put(p, previous, v); });
        if (pair != pair_general) {
            char text[160];
            std::snprintf(text, sizeof text, "mismatch: record field pair F%d.%d F%d.%d of %a, %a: ", fp.w1, fp.d1,
                          fp.w2, fp.d2, previous, v);
            return text + pair + " against " + pair_general;
        }
        previous = v;
    }
    return std::string();
}

/// Writes a small text file, replacing it.
inline void write_text(const std::filesystem::path& path, std::string_view text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t ignored = ::write(fd, text.data(), text.size());
    (void)ignored;
    ::close(fd);
}

/// Writes the fixture flight into `dir`: a scanner file of three three-shot scans
/// with the identity calibration set, the trajectory with attitude, the geoid grid.
inline void write_run_fixtures(const std::filesystem::path& dir)
{
    static const std::string scanner = [] {
        Q120Header h = fixture_header();
        set_identity_calibration(h);
        return fixture_scanner(h, {three_shots(), three_shots(), three_shots()});
    }();
    static const std::string traj = fixture_trajectory(true);
    static const std::string geoid = fixture_geoid();
    write_text(dir / "scan.bin", scanner);
    write_text(dir / "traj.txt", traj);
    write_text(dir / "geoid.txt", geoid);
}

/// What whole_run returns for an input it does not run.
inline const std::string not_run = "not run: a name line leaves the folder";

/// A whole run in a private folder, driven by a control input over the fixture
/// files. Inputs whose name lines leave the folder (a '/' in lines 1 to 5) are
/// skipped, so that a run never touches a file outside it. The folder is cleaned and
/// the fixtures written anew for every input, since a run may replace any of them.
inline std::string whole_run(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t pos = 0;
    for (int line = 1; line <= 5 && pos <= text.size(); ++line) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        if (text.substr(pos, end - pos).find('/') != std::string_view::npos) return not_run;
        pos = end + 1;
    }

    // The private folder lives as long as the process.
    struct Folder {
        std::filesystem::path path;
        Folder()
        {
            std::string pattern = (std::filesystem::temp_directory_path() / "veska-fuzz-run-XXXXXX").string();
            if (::mkdtemp(pattern.data())) path = pattern;
        }
        ~Folder()
        {
            std::error_code ec;
            if (!path.empty()) std::filesystem::remove_all(path, ec);
        }
    };
    static const Folder folder;
    const std::filesystem::path& dir = folder.path;
    if (dir.empty()) return "no private folder";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) std::filesystem::remove_all(entry, ec);
    write_run_fixtures(dir);

    const std::filesystem::path back = std::filesystem::current_path(ec);
    if (::chdir(dir.c_str()) != 0) return "no private folder";
    std::string stopped;
    {
        OutFile& listing = null_out(0);
        FreeReader control;
        control.open_text(text, "control input");
        try {
            run(control, listing);
        } catch (const RunStop& s) {
            stopped = s.message();
        }
    }
    if (!back.empty() && ::chdir(back.c_str()) != 0) return "cannot return to " + back.string();
    return stopped;
}

}  // namespace veska::fuzz
