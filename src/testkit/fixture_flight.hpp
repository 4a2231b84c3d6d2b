#pragma once
// The small fixture flight of the tests and the fuzz harness: a Q120/220 scanner
// file of three-shot scans 50 ms apart from 10:00:00 GPS time, a trajectory around
// it with the aircraft at 60 N 10 E and 1000 m, and a small geoid grid under it.
// Units exact in binary keep hand computations exact: 1/16 m per range count and
// 1/64 gon per angle count, so 6400 counts to a facet and nadir (100 gon) at 3200.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/scanner_file_writer.hpp"

namespace veska {

constexpr float fixture_range_unit = 0.0625f;
constexpr float fixture_angle_unit = 0.015625f;
constexpr float fixture_timer_unit = 0.000001f;

/// Angle counts of the fixture shots: 50 gon right of nadir, nadir, 50 gon left.
constexpr std::uint32_t fixture_right = 1600, fixture_nadir = 3200, fixture_left = 4800;

/// The header of the fixture flight: `meas_per_scan` measurements a scan, GPS epoch
/// 10:00:00, no calibration set.
Q120Header fixture_header(std::int16_t meas_per_scan = 3);

/// The calibration set that leaves the plain beam geometry: axis along y, unit facet
/// normals, no offsets.
void set_identity_calibration(Q120Header& h);

/// Three shots of 800 m: right, nadir and left, amplitudes 10, 20, 30, timer counts
/// 100, 200 and 300 microseconds.
std::vector<RawMeasurement> three_shots();

/// `nmeas` shots of 800 m swept evenly from 50 gon right of nadir to 50 gon left,
/// amplitudes 0, 1, 2 ..., 40 microseconds apart.
std::vector<RawMeasurement> wide_sweep(int nmeas);

/// The trailer of scan k (from 0): counter 100 + k, GPS sync flags 3, the scan
/// timer 50 ms further on for each scan.
ScanTrailer fixture_trailer(int k);

/// Scanner file bytes: the header, then one scan of each measurement list with the
/// fixture trailers.
std::string fixture_scanner(const Q120Header& h, const std::vector<std::vector<RawMeasurement>>& scans);

/// Scanner file bytes of `nscans` scans of three_shots.
std::string fixture_scanner_bytes(int nscans);

/// Scanner file bytes of `nscans` scans of wide_sweep(nmeas).
std::string wide_scanner_bytes(int nscans, int nmeas);

/// Bytes of one scan record of three shots: syncseq, three measurements, trailer.
constexpr std::size_t fixture_record_bytes = 2 + 3 * 10 + 9;

/// Trajectory records 0.5 s apart from 9:59:50 to 10:00:10 at 60 N 10 E and 1000 m;
/// with `attitude`, each also holds pitch 0.5, roll -1 and a heading from 170 degrees
/// turning by one degree a record.
std::string fixture_trajectory(bool attitude = false);

/// A geoid grid of 3 by 3 nodes one degree apart from 59 N 9 E, with a no-data node
/// in its north-east corner.
std::string fixture_geoid();

}  // namespace veska
