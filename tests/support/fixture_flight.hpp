#pragma once
// The small fixture flight in a temporary folder for whole-program runs: its scanner
// file, trajectory and optional geoid grid (testkit/fixture_flight.hpp) and the
// control lines naming them. Each piece is plain text or bytes that a test can change
// or damage before the run.
#include <string>

#include "support/control_lines.hpp"
#include "support/run_veska.hpp"
#include "support/test_files.hpp"
#include "testkit/fixture_flight.hpp"

namespace veska::test {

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
