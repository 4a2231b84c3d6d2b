// The floor of a processing run: per measurement only the work the method itself
// requires, decoding the 10 bytes of a measurement and the full-mode trigonometry
// (four sine-cosine pairs and one cosine) with the rotation sums. Its throughput is
// the reference the end-to-end runs are measured against.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "common/byte_stream.hpp"

namespace {

constexpr int meas_per_scan = 1000;

std::vector<std::uint8_t> make_scan()
{
    std::vector<std::uint8_t> bytes(10 * meas_per_scan);
    std::mt19937 rng(7);
    for (int i = 0; i < meas_per_scan; ++i) {
        std::uint8_t* p = bytes.data() + 10 * i;
        veska::put_le_u24(p, 80000 + rng() % 20000);
        p[3] = static_cast<std::uint8_t>(rng());
        veska::put_le_u24(p + 4, 2500 + 5 * i);
        veska::put_le_u24(p + 7, 50 * i);
    }
    return bytes;
}

void floor_kernel(benchmark::State& state)
{
    const std::vector<std::uint8_t> scan = make_scan();
    const double range_unit = 0.01, angle_unit = 0.01, timer_unit = 1e-6;
    const std::uint32_t modulus = 10000;
    const double gon = 0x1.015bf92176090p-6, deg = 0.01745329252;
    double heading = 12.5, pitch = 1.25, roll = -2.5, lat = 60.0;
    double sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < meas_per_scan; ++i) {
            const std::uint8_t* m = scan.data() + 10 * i;
            const double r = range_unit * veska::le_u24(m);
            const double ampl = m[3];
            const double angle = angle_unit * static_cast<std::int32_t>(2 * (veska::le_u24(m + 4) % modulus));
            const double timer = timer_unit * veska::le_u24(m + 7);
            const double theta = angle * gon - 1.5707963268;
            const double cH = std::cos(heading * deg), sH = std::sin(heading * deg);
            const double cp = std::cos(deg * pitch), sp = std::sin(deg * pitch);
            const double cr = std::cos(deg * roll), sr = std::sin(deg * roll);
            const double cL = std::cos(deg * lat);
            const double X = 0.5, Y = 0.25 - std::sin(theta) * r, Z = r * std::cos(theta) + 0.1;
            const double N = (cH * cp) * X + (cH * sp * sr - sH * cr) * Y + (cH * sp * cr + sH * sr) * Z;
            const double E = (sH * cp) * X + (sH * sp * sr + cH * cr) * Y + (sH * sp * cr - cH * sr) * Z;
            const double U = (sp * X - (cp * sr) * Y) - (cp * cr) * Z;
            sum += N * 8.999280057595392e-06 + E / (cL * 111120) + U + ampl + timer;
            // The attitude changes from measurement to measurement, as interpolated.
            heading += 1e-6;
            pitch += 1e-6;
            roll -= 1e-6;
            lat += 1e-9;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * meas_per_scan);
}

}  // namespace

BENCHMARK(floor_kernel);  // run time from --benchmark_min_time
BENCHMARK_MAIN();
