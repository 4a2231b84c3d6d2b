// The calibration model with its repeating parts kept: every vector equal to the
// model's own to the last bit, whatever was kept before.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "common/stop.hpp"
#include "georef/calibration_table.hpp"
#include "georef/georeference.hpp"
#include "georef/riegl_cal.hpp"

namespace veska {
namespace {

/// A calibration set with nothing aligned: a tilted axis, offsets, beam terms and
/// four distinct facets, so that every part of the model shows in the last bits.
RieglCalibration tilted_set()
{
    RieglCalibration cal;
    const float a[3] = {0.012f, -0.031f, 0.0045f}, b[3] = {0.0021f, -0.0013f, 0};
    const float c[3] = {0.0123f, 0.99985f, -0.0087f}, d[3] = {0.25f, -0.125f, 0.06f};
    const float e[4][3] = {{0.01f, 0.70f, 0.714f}, {0.707f, 0.02f, 0.707f}, {-0.02f, -0.70f, 0.714f},
                           {-0.707f, 0.01f, 0.707f}};
    const float eps[4] = {0.031f, 0.029f, 0.0305f, 0.0295f};
    for (int i = 0; i < 3; ++i) cal.a[i] = a[i], cal.b[i] = b[i], cal.c[i] = c[i], cal.d[i] = d[i];
    for (int k = 0; k < 4; ++k) {
        for (int i = 0; i < 3; ++i) cal.e[k][i] = e[k][i];
        cal.eps[k] = eps[k];
    }
    return cal;
}

/// The same double to the last bit; any two NaNs count as the same, as the sign and
/// payload of a NaN depend on the order the compiler gives the operands, and every
/// output shows a NaN alike.
bool same_bits(double x, double y)
{
    if (std::isnan(x) && std::isnan(y)) return true;
    return std::memcmp(&x, &y, sizeof x) == 0;
}

// Counts whose slots collide (a whole table apart), ranges a whole range table apart
// and the four facets, in an order that refills slots back and forth: each vector is
// riegl_cal's, on its first use and on every later one.
TEST(CalibrationTable, EveryVectorAsTheModelGivesIt)
{
    const RieglCalibration cal = tilted_set();
    const double range_unit = 0.01, angle_unit = 0.015625;
    CalibrationTable table(cal, range_unit);
    const std::int32_t keys[] = {0, 1, 3200, 6399, 3200 + CalibrationTable::facet_slots, 1 + CalibrationTable::facet_slots};
    const std::int32_t counts[] = {150, 45123, 45124, 45123 + CalibrationTable::range_slots, 999999};
    long compared = 0, mismatches = 0;
    for (int pass = 0; pass < 3; ++pass)
        for (std::int32_t n : {1, 2, 3, 4, 5, 0, -1})
            for (std::int32_t key : keys)
                for (std::int32_t count : counts) {
                    const double r = range_unit * count;
                    const double alpha = (angle_unit * (2 * key)) * gon_to_rad;
                    double want[3], got[3];
                    riegl_cal(r, alpha, n, want[0], want[1], want[2], cal.a, cal.b, cal.c, cal.d, cal.e, cal.eps);
                    table.scan_vector(r, key, alpha, n, got[0], got[1], got[2]);
                    ++compared;
                    for (int i = 0; i < 3; ++i)
                        if (!same_bits(got[i], want[i]) && ++mismatches < 10)
                            ADD_FAILURE() << "scan " << n << ", count " << key << ", range " << r << ", component " << i
                                          << ": " << got[i] << " for " << want[i];
                }
    EXPECT_EQ(compared, 3 * 7 * 6 * 5);
    EXPECT_EQ(mismatches, 0);
}

// Ranges the table cannot place by their count still give the model's vector, and a
// range at or below zero stops the run as the model does.
TEST(CalibrationTable, RangesBeyondTheTableAndBelowZero)
{
    const RieglCalibration cal = tilted_set();
    CalibrationTable table(cal, 0.01);
    for (double r : {1e13, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        double want[3], got[3];
        riegl_cal(r, 0.4, 2, want[0], want[1], want[2], cal.a, cal.b, cal.c, cal.d, cal.e, cal.eps);
        table.scan_vector(r, 7, 0.4, 2, got[0], got[1], got[2]);
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(same_bits(got[i], want[i])) << "range " << r << ", component " << i;
    }
    for (double r : {0.0, -2.5}) {
        double o[3];
        try {
            table.scan_vector(r, 7, 0.4, 2, o[0], o[1], o[2]);
            ADD_FAILURE() << "no stop for r " << r;
        } catch (const RunStop& e) {
            EXPECT_EQ(e.message(), "*** r le zero in riegl_cal ***");
        }
    }
}

}  // namespace
}  // namespace veska
