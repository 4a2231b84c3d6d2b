/*
 * Answers each measurement from a facet slot and a range slot, refilling either when it was kept
 * for another key or range, then combines both in calibrated_vector.
 */
#include "georef/calibration_table.hpp"

namespace veska {

// Only the address of cal is kept, so it must outlive the table.
CalibrationTable::CalibrationTable(const RieglCalibration& cal, double range_unit)
    : cal_(&cal),
      units_per_metre_(range_unit > 0 ? 1 / range_unit : 100),
      beam_(beam_angles(cal.b)),
      facets_(4 * facet_slots),
      ranges_(range_slots)
{
    for (int k = 0; k < 4; ++k) facet_reflection(cal.e[k], m_[k], H_[k]);
}

void CalibrationTable::scan_vector(double r, std::int32_t key, double alpha, std::int32_t n, double& out1,
                                   double& out2, double& out3)
{
    // Comes first because r = 0 would match an empty range slot and skip its fill.
    check_cal_range(r);
    const std::int32_t k = facet_index(n);

    FacetSlot& f = facets_[static_cast<std::size_t>(k - 1) * facet_slots +
                           static_cast<std::size_t>(key & (facet_slots - 1))];
    // Empty slots hold -1, so key must not be negative.
    if (f.key != key) {
        double R[9];
        axis_rotation(alpha, cal_->c, R);
        turned_facet(R, H_[k - 1], m_[k - 1], f.M, f.q);
        f.key = key;
    }

    // The slot holds the range whose direction it keeps; a range beyond any count of
    // units (or not a number) is not kept.
    double fresh[3];
    const double(*u)[3] = &fresh;
    const double units = r * units_per_metre_;
    if (units < 0x1p40) {
        // With 0.01 m units, 655.37 m is count 65537 and shares slot 1 with 0.01 m.
        RangeSlot& s = ranges_[static_cast<std::size_t>(static_cast<std::int64_t>(units + 0.5) & (range_slots - 1))];
        if (s.r != r) {
            beam_direction(beam_, r, s.u);
            s.r = r;
        }
        u = &s.u;
    } else {
        beam_direction(beam_, r, fresh);
    }
    calibrated_vector(f.M, f.q, *u, r, cal_->a, cal_->eps[k - 1], cal_->d, out1, out2, out3);
}

}  // namespace veska
