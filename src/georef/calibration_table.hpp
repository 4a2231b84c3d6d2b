#pragma once
// The calibration model's repeating parts kept for a run: the turned facet (M, q) of
// every angle count and facet met, and the beam direction of every range met.
#include <cstdint>
#include <vector>

#include "common/riegl_calibration.hpp"
#include "georef/riegl_cal.hpp"

namespace veska {

/// The calibration model of riegl_cal with its parts kept rather than rebuilt. The
/// turned facet depends on the scan angle, which is a function of the angle count,
/// and on the facet; the beam direction on the range alone. A line repeats both
/// endlessly: the counts of a scan sweep the same field of view scan after scan, and
/// ranges are whole range units over a surface that changes slowly. Each part is
/// computed on its first use by the functions riegl_cal composes, so a vector from
/// the table equals riegl_cal's to the last bit.
///
/// Both stores are direct-mapped: a slot keeps the key it was filled for, and a
/// different key refills it. Their size is fixed, whatever the angle modulus. Ranges
/// go to the slot of their count of range units, so that the near ranges of
/// neighbouring measurements sit in neighbouring slots.
class CalibrationTable {
public:
    /// For the calibration set `cal` of a scanner file whose ranges come in units of
    /// `range_unit` metres.
    CalibrationTable(const RieglCalibration& cal, double range_unit);

    /// riegl_cal(r, alpha, n, ...) for the measurement with angle count `key`, whose
    /// signed scan angle is alpha. Stops the run when r <= 0.
    void scan_vector(double r, std::int32_t key, double alpha, std::int32_t n, double& out1, double& out2,
                     double& out3);

    static constexpr std::int32_t facet_slots = 1 << 13;  ///< per facet
    static constexpr std::int32_t range_slots = 1 << 16;

private:
    struct FacetSlot {
        std::int32_t key = -1;
        double M[9];
        double q[3];
    };
    struct RangeSlot {
        double r = 0;  ///< 0: empty, as no range at or below 0 is ever kept
        double u[3];
    };

    const RieglCalibration* cal_;
    double units_per_metre_;
    BeamAngles beam_;
    double m_[4][3];  ///< facet normals
    double H_[4][9];  ///< facet reflections
    std::vector<FacetSlot> facets_;  ///< facet k's slots from (k - 1) * facet_slots
    std::vector<RangeSlot> ranges_;
};

}  // namespace veska
