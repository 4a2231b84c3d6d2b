/*
 * Builds the inputs of a small synthetic flight in memory: the scanner file as bytes, the
 * trajectory and the geoid grid as text. Header and shot lists are made separately and joined by
 * fixture_scanner, so the header's measurement count has to equal the length of each list. The
 * trajectory is centred on the header's epoch, 10:00:00.
 */
#include "testkit/fixture_flight.hpp"

#include <cstdio>

namespace veska {

Q120Header fixture_header(std::int16_t meas_per_scan)
{
    Q120Header h;
    h.meas_per_scan = meas_per_scan;
    h.range_unit = fixture_range_unit;
    h.angle_unit = fixture_angle_unit;
    h.timer_unit = fixture_timer_unit;
    h.time_epoch_text = epoch_text(10, 0, 0);
    return h;
}

void set_identity_calibration(Q120Header& h)
{
    h.cal.c[1] = 1;
    // Only these elements are set; the rest of the calibration keeps what h already holds.
    for (auto& e : h.cal.e) e[2] = 1;
}

std::vector<RawMeasurement> three_shots()
{
    return {{12800, 10, fixture_right, 100}, {12800, 20, fixture_nadir, 200}, {12800, 30, fixture_left, 300}};
}

std::vector<RawMeasurement> wide_sweep(int nmeas)
{
    std::vector<RawMeasurement> shots;
    for (int i = 0; i < nmeas; ++i) {
        RawMeasurement m;
        m.range_count = 12800;
        // Wraps to fit one byte: shot 256 has amplitude 0 again.
        m.amplitude = static_cast<std::uint8_t>(i % 256);
        // Multiplying before the integer division puts the last shot exactly on 4800: four shots
        // give 1600, 2666, 3733 and 4800. For a single shot the divisor becomes 1 to avoid a
        // division by zero.
        m.angle_count = static_cast<std::uint32_t>(1600 + 3200 * i / (nmeas > 1 ? nmeas - 1 : 1));
        m.timer_count = static_cast<std::uint32_t>(40 * i);
        shots.push_back(m);
    }
    return shots;
}

ScanTrailer fixture_trailer(int k)
{
    // At one microsecond a count, 50000 counts are 50 ms: scan 2 has counter 102 and timer 100000.
    return ScanTrailer{static_cast<std::uint16_t>(100 + k), 3, 0, static_cast<std::uint32_t>(50000 * k)};
}

std::string fixture_scanner(const Q120Header& h, const std::vector<std::vector<RawMeasurement>>& scans)
{
    ScannerFileWriter w;
    w.header(h);
    for (std::size_t k = 0; k < scans.size(); ++k) w.scan(fixture_trailer(static_cast<int>(k)), scans[k]);
    return w.str();
}

std::string fixture_scanner_bytes(int nscans)
{
    return fixture_scanner(fixture_header(), std::vector<std::vector<RawMeasurement>>(nscans, three_shots()));
}

std::string wide_scanner_bytes(int nscans, int nmeas)
{
    return fixture_scanner(fixture_header(static_cast<std::int16_t>(nmeas)),
                           std::vector<std::vector<RawMeasurement>>(nscans, wide_sweep(nmeas)));
}

std::string fixture_trajectory(bool attitude)
{
    std::string text;
    for (int k = 0; k <= 40; ++k) {
        char line[96];
        const double t = 10.0 + (k - 20) * 0.5 / 3600;
        if (attitude)
            std::snprintf(line, sizeof line, "%.9f 60 10 1000 0.5 -1 %d\n", t, 170 + k);
        else
            std::snprintf(line, sizeof line, "%.9f 60 10 1000\n", t);
        text += line;
    }
    return text;
}

std::string fixture_geoid() { return "59 61 9 11 1 1\n40 41 42\n39 40 41\n38 39 9999.5\n"; }

}  // namespace veska
