#pragma once
// A small flight in a temporary folder for whole-program runs: a Q120/220 scanner
// file of a few three-shot scans, a trajectory around 10:00 GPS time at 60 N 10 E,
// an optional geoid grid, and the control lines naming them. Each piece is plain
// text or bytes that a test can damage before the run.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "scanner/scanner_file_writer.hpp"
#include "support/control_lines.hpp"
#include "support/run_veska.hpp"
#include "support/test_files.hpp"

namespace veska::test {

// Units exact in binary: 1/64 gon per angle count puts nadir (100 gon) at count 3200.
constexpr float fixture_range_unit = 0.0625f;
constexpr float fixture_angle_unit = 0.015625f;
constexpr float fixture_timer_unit = 0.000001f;

/// Three shots of 800 m: 50 gon right of nadir, nadir, 50 gon left.
inline std::vector<RawMeasurement> three_shots()
{
    return {{12800, 10, 1600, 100}, {12800, 20, 3200, 200}, {12800, 30, 4800, 300}};
}

/// The scanner file header of the fixture flight: three measurements per scan,
/// GPS epoch 10:00:00.
inline Q120Header fixture_header(std::int16_t meas_per_scan = 3)
{
    Q120Header h;
    h.meas_per_scan = meas_per_scan;
    h.range_unit = fixture_range_unit;
    h.angle_unit = fixture_angle_unit;
    h.timer_unit = fixture_timer_unit;
    h.time_epoch_text = epoch_text(10, 0, 0);
    return h;
}

/// Bytes of a scanner file with `nscans` three-shot scans 50 ms apart.
inline std::string fixture_scanner_bytes(int nscans)
{
    ScannerFileWriter w;
    w.header(fixture_header());
    const std::vector<RawMeasurement> shots = three_shots();
    for (int k = 0; k < nscans; ++k) {
        ScanTrailer t;
        t.scan_counter = static_cast<std::uint16_t>(100 + k);
        t.gps_sync_flags = 3;
        t.scan_timer = static_cast<std::uint32_t>(50000 * k);
        w.scan(t, shots);
    }
    return w.str();
}

/// Bytes of a scanner file with `nscans` scans of `nmeas` measurements each, 50 ms
/// apart: 800 m shots swept evenly from 50 gon right of nadir to 50 gon left.
inline std::string wide_scanner_bytes(int nscans, int nmeas)
{
    ScannerFileWriter w;
    w.header(fixture_header(static_cast<std::int16_t>(nmeas)));
    for (int k = 0; k < nscans; ++k) {
        w.begin_scan();
        for (int i = 0; i < nmeas; ++i) {
            RawMeasurement m;
            m.range_count = 12800;
            m.amplitude = static_cast<std::uint8_t>(i % 256);
            m.angle_count = static_cast<std::uint32_t>(1600 + 3200 * i / (nmeas > 1 ? nmeas - 1 : 1));
            m.timer_count = static_cast<std::uint32_t>(40 * i);
            w.measurement(m);
        }
        w.end_scan(ScanTrailer{static_cast<std::uint16_t>(100 + k), 3, 0, static_cast<std::uint32_t>(50000 * k)});
    }
    return w.str();
}

/// Length of one scan record of the fixture: syncseq, three measurements, trailer.
constexpr std::size_t fixture_record_bytes = 2 + 3 * 10 + 9;

/// Trajectory records every 0.5 s from 9:59:50 to 10:00:10, 4 values each.
inline std::string fixture_trajectory()
{
    std::string text;
    for (int k = 0; k <= 40; ++k) {
        char line[64];
        std::snprintf(line, sizeof line, "%.9f 60 10 1000\n", 10.0 + (k - 20) * 0.5 / 3600);
        text += line;
    }
    return text;
}

struct FixtureFlight {
    TempDir dir;
    ControlLines control;
    std::string scanner = fixture_scanner_bytes(3);
    std::string trajectory = fixture_trajectory();
    std::string geoid;  ///< written as geoid.txt when not empty

    FixtureFlight()
    {
        control.window = "9.99 10.01";
        control.area = "59 61 9 11";
        control.options = "1 1 1 F F 0 T";
    }

    /// Writes the input files and runs the program with the control lines.
    RunResult run() const { return run_veska(dir.path().string(), write_inputs()); }

    /// Writes the input files and returns the control input text.
    std::string write_inputs() const
    {
        write_file(dir.file("scan.bin"), scanner);
        write_file(dir.file("traj.txt"), trajectory);
        if (!geoid.empty()) write_file(dir.file("geoid.txt"), geoid);
        return control.text();
    }

    std::string path(const std::string& name) const { return dir.file(name); }
    std::string file(const std::string& name) const { return read_file(dir.file(name)); }
};

}  // namespace veska::test
