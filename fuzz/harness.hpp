#pragma once
// Entry points that drive one part of VESKA with arbitrary bytes: the scanner file
// decoding with the measurement chain, the control input reader, the trajectory
// reader with its interpolation, the geoid reader with bilin, and a whole run from
// a control input over small fixture files. The libFuzzer targets call them, and the
// reliability tests replay the seeds and every input that once failed through them.
// Each entry point returns the stop message of a run that stopped, or an empty text
// when it ran to its end: both are correct outcomes. Anything else escaping, a crash
// or a sanitizer report is a finding.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/driver.hpp"
#include "app/control_input.hpp"
#include "common/free_reader.hpp"
#include "common/out_file.hpp"
#include "common/record_format.hpp"
#include "common/stop.hpp"
#include "georef/georeference.hpp"
#include "products/point_output.hpp"
#include "products/regression.hpp"
#include "reference/geoid_grid.hpp"
#include "reference/trajectory.hpp"
#include "scanner/scan_records.hpp"
#include "scanner/scanner_file_writer.hpp"
#include "scanner/scanner_header.hpp"

namespace veska::fuzz {

/// Outputs that throw everything away: the listing and the products of a harness.
/// They are made once per process, since a fresh 1 MiB output buffer on every input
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
    rc.lpts = true;
    rc.lreg = b & 128;
    rc.icalib = rc.lreg ? 2 : 0;
    rc.nunk = rc.icalib + 1;
    rc.isign = rc.iout_type <= 2 ? 1 : -1;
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

/// Scanner file decoding, header and records together, with every measurement passed
/// through georeferencing and the products as the scan loop does, over a fixed
/// aircraft state. Byte 0 selects the control switches; the rest is the scanner file.
inline std::string scanner_file(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return std::string();
    const RunControl rc = control_from_byte(data[0]);
    OutFile &listing = null_out(0), &points = null_out(1), &centre = null_out(2), &test_out = null_out(3),
            &test_pcorr = null_out(4);
    auto scan = std::make_unique<ScanState>();
    Products products;
    Regression reg;
    ByteReader in;
    in.open_memory(data + 1, size - 1, "scan.bin");
    try {
        begin_points(products);
        if (rc.lreg) clear_normals(reg, rc.nunk);
        const ScannerHeader hdr = readhdr(in, listing);
        begin_scans(*scan, hdr, rc, listing);
        GeorefSetup setup;
        setup.rc = &rc;
        setup.cal = &scan->hdr.cal;
        setup.test_out = &test_out;
        DeflectionTable deflection(scan->angle_modulus);
        setup.deflection = &deflection;
        const ProductFiles files{&points, &centre, &test_pcorr, &listing};
        AircraftState ac;
        ac.lat = 60;
        ac.lon = 10;
        ac.h = 1000;
        ac.pitch = 1.5;
        ac.roll = -2;
        ac.heading = 30;
        ac.speed = 250;
        std::int32_t iscan = 1;
        while (read_scan(*scan, in, listing)) {
            const ScanVerdict verdict = time_scan(*scan, iscan, rc, listing);
            if (verdict == ScanVerdict::end) break;
            if (verdict == ScanVerdict::take && scan_selected(iscan, rc.nthin)) {
                begin_block(products);
                const std::int32_t n = scan->hdr.meas_per_scan;
                for (std::int32_t i = 1; i <= n; ++i) {
                    Measurement m;
                    m.thr = time_measurement(*scan, i, rc);
                    m.range = scan->range[i - 1];
                    if (m.range < 1.5) continue;
                    m.angle = scan->angle[i - 1];
                    m.angle_key = scan->angle_key[i - 1];
                    m.timer = scan->timer[i - 1];
                    m.ampl = scan->ampl[i - 1];
                    const GroundPoint g = georeference(setup, m, i, scan->scan_no, iscan, ac);
                    OutputPoint p{m.thr, g.lat, g.lon, g.h, ac.h, g.theta, m.ampl, i, m.range, 1};
                    correct_height(products, i, n, p, rc, iscan, test_pcorr);
                    if (!average_point(products, i, p, rc.navg)) continue;
                    write_point(products, p, rc, iscan, scan->scan_no, scan->gps_sync_flags, files);
                    if (rc.lreg) accumulate_normals(reg, products.xscan, p.h);
                    check_time_gap(*scan, iscan, i, m.thr, listing);
                }
            }
            ++iscan;
        }
        if (rc.lreg) report_regression(reg, listing);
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
            gps_interp(*traj, thr, 800, rc, state, listing);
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

/// The decided meaning of an Fw.d field, written plainly: the value rounded from its
/// exact binary value with std::to_chars (ties to even), right-aligned; a value below
/// 1 in magnitude loses its leading 0 when only that fits; asterisks otherwise.
inline std::string reference_F(double v, int w, int d)
{
    std::string s;
    if (!std::isfinite(v)) {
        s = std::isnan(v) ? "NaN" : (v < 0 ? "-Inf" : "Inf");
    } else {
        char buf[400];
        const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, d);
        s.assign(buf, r.ptr);
        if (d == 0) s += '.';
        if (static_cast<int>(s.size()) > w && s.size() >= 2) {
            if (s[0] == '0') s.erase(0, 1);
            else if (s[0] == '-' && s[1] == '0') s.erase(1, 1);
        }
    }
    if (static_cast<int>(s.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
    return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}

/// The Iw.m field, written plainly.
inline std::string reference_I(long long v, int w, int m)
{
    const unsigned long long mag = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    std::string digits = std::to_string(mag);
    if (static_cast<int>(digits.size()) < m) digits.insert(0, static_cast<std::size_t>(m) - digits.size(), '0');
    if (v < 0) digits.insert(0, 1, '-');
    if (static_cast<int>(digits.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
    return std::string(static_cast<std::size_t>(w) - digits.size(), ' ') + digits;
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

/// The fixed-column writers of Fw.d and Iw.m against their plain reference, over
/// fields of 11 bytes: a mode byte, 8 bytes of a value, the width and the decimals.
/// Mode bit 0 builds the value as a decimal fraction (integer over a power of ten,
/// moved by up to 3 ulps), which puts it on or next to the rounding ties. Returns the
/// first field that differs, starting with "mismatch:", or an empty text.
inline std::string record_fields(const std::uint8_t* data, std::size_t size)
{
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

/// Writes the fixture files of a whole run into `dir`: a scanner file of three
/// three-shot scans at 10:00:00 GPS time, a trajectory around it at 60 N 10 E, a
/// small geoid grid.
inline void write_run_fixtures(const std::filesystem::path& dir)
{
    static const std::string scanner = [] {
        Q120Header h;
        h.meas_per_scan = 3;
        h.range_unit = 0.0625f;
        h.angle_unit = 0.015625f;
        h.timer_unit = 0.000001f;
        h.cal.c[1] = 1;
        for (auto& e : h.cal.e) e[2] = 1;
        h.time_epoch_text = epoch_text(10, 0, 0);
        ScannerFileWriter w;
        w.header(h);
        const RawMeasurement shots[3] = {{12800, 10, 1600, 100}, {12800, 20, 3200, 200}, {12800, 30, 4800, 300}};
        for (int k = 0; k < 3; ++k)
            w.scan(ScanTrailer{static_cast<std::uint16_t>(100 + k), 3, 0, static_cast<std::uint32_t>(50000 * k)},
                   shots);
        return w.str();
    }();
    static const std::string traj = [] {
        std::string text;
        for (int k = 0; k <= 40; ++k)
            text += std::to_string(10.0 + (k - 20) * 0.5 / 3600) + " 60 10 1000 0.5 -1 " + std::to_string(170 + k) +
                    "\n";
        return text;
    }();
    write_text(dir / "scan.bin", scanner);
    write_text(dir / "traj.txt", traj);
    write_text(dir / "geoid.txt", "59 61 9 11 1 1\n40 41 42\n39 40 41\n38 39 9999.5\n");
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
