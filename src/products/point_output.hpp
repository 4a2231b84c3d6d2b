#pragma once
// Products of the measurement chain: across-scan height correction, averaging
// blocks, the point file records, the output statistics and scan-centre detection
// with the centre file and the centre listing.
#include <cstdint>
#include <vector>

#include "common/field_memo.hpp"
#include "common/output_point.hpp"
#include "common/out_file.hpp"
#include "common/run_control.hpp"
#include "common/run_extremes.hpp"

namespace veska {

/// Where the products go: the point file (null when no point file is named), the
/// centre file, the height correction test file and the listing.
struct ProductFiles {
    OutFile* points = nullptr;
    OutFile* centre = nullptr;
    OutFile* test_pcorr = nullptr;
    OutFile* listing = nullptr;
};

/// The previous deflection angle before the first output point: not negative, so the
/// first point cannot mark a change of side of nadir.
constexpr double prev_theta_start = 999.0;

/// Run statistics, centre-of-scan state, the averaging block and the height
/// correction of the measurement at hand.
struct Products {
    double pcorr_min = no_min_yet, pcorr_max = no_max_yet;
    double lat_min = no_min_yet, lat_max = no_max_yet;
    double lon_min = no_min_yet, lon_max = no_max_yet;
    double h_min = no_min_yet, h_max = no_max_yet;
    /// Laser range extremes over the measurements that pass the position window.
    double range_min = no_min_yet, range_max = no_max_yet;

    double prev_theta = prev_theta_start;  ///< deflection angle of the previous output point
    double last_centre_time = 0.0;    ///< hours, time of the last centre listing line

    std::int32_t c = 0;  ///< measurements in the averaging block
    double sum_thr = 0, sum_lat = 0, sum_lon = 0, sum_airh = 0, sum_h = 0, sum_theta = 0, sum_ampl = 0;

    /// The time and latitude fields of the last text point record.
    FieldMemo record_fields[2];

    double xscan = 0;  ///< across-scan position of the measurement at hand
    double pcorr = 0;  ///< its height correction, metres
};

/// Starting values of the statistics and the centre-of-scan state.
void begin_points(Products& pr);

/// Keeps the laser range extremes with the range of a measurement that passed the
/// position window.
inline void keep_range(Products& pr, double range)
{
    if (range < pr.range_min) pr.range_min = range;
    if (range > pr.range_max) pr.range_max = range;
}

/// Empties the averaging block at every scan taken for processing.
void begin_block(Products& pr);

/// Forms xscan and pcorr of measurement i of n, writes the height correction test
/// line when due (scans 1, 501, ... and |h| < 3.0), and subtracts pcorr from p.h.
void correct_height(Products& pr, std::int32_t i, std::int32_t n, OutputPoint& p, const RunControl& rc,
                    std::int32_t iscan, OutFile& test_pcorr);

/// The across-scan position x and the height correction pcorr of measurement i of n.
void height_correction(std::int32_t i, std::int32_t n, const RunControl& rc, double& x, double& pcorr);

/// correct_height with x and pcorr already formed: both kept in pr, the extremes of
/// pcorr, the test line when due, and pcorr subtracted from p.h.
void apply_correction(Products& pr, double x, double pcorr, OutputPoint& p, std::int32_t iscan, OutFile& test_pcorr);

/// x and pcorr of every measurement of a scan of n: they depend on the measurement's
/// index alone, so the scan loop forms them once for the run.
struct CorrectionTable {
    std::vector<double> xscan, pcorr;  ///< measurement i at index i - 1
};
void fill_correction_table(CorrectionTable& t, std::int32_t n, const RunControl& rc);

/// Averaging: with navg <= 1 returns true and leaves p unchanged. Otherwise returns
/// false when the measurement only joins its block, or true with p replaced by the
/// output point of the block it closes.
bool average_point(Products& pr, std::int32_t i, OutputPoint& p, std::int32_t navg);

/// Writes one output point: statistics and point file record (when a point file is
/// named), centre-of-scan test with the centre file and the centre listing.
void write_point(Products& pr, const OutputPoint& p, const RunControl& rc, std::int32_t iscan, std::int32_t scan_no,
                 std::int32_t gps_sync_flags, const ProductFiles& files);

}  // namespace veska
