#pragma once
// veska's output rules over the points of one taken scan, the one place they are
// written down: every point's laser range kept for the statistics and its height
// corrected across the scan (with its test line), then the averaging blocks, each
// point that completes one handed to the caller. veska writes its products from what
// it is handed; veska-las writes LAS records from the same points.
#include <cstdint>

#include "common/out_file.hpp"
#include "products/point_output.hpp"

namespace veska {

/// Applies the output rules to the scan batch `b` (a ScanBatch of the flight line:
/// count, point[], iscan) and calls `emit(p, k)` for every output point p in the order
/// of the measurements, k being the batch index of the measurement that closes it.
/// A template so that the caller's work per point is compiled into the loop.
template <class Batch, class Emit>
inline void output_scan_points(Products& pr, Batch& b, const CorrectionTable& corrections, std::int32_t navg,
                               OutFile& test_pcorr, Emit&& emit)
{
    const std::int32_t iscan = b.iscan;
    for (std::int32_t k = 0; k < b.count; ++k) {
        OutputPoint& p = b.point[k];
        keep_range(pr, p.range);
        const auto at = static_cast<std::size_t>(p.i - 1);
        apply_correction(pr, corrections.xscan[at], corrections.pcorr[at], p, iscan, test_pcorr);
    }

    begin_block(pr);
    for (std::int32_t k = 0; k < b.count; ++k) {
        OutputPoint& p = b.point[k];
        if (!average_point(pr, p.i, p, navg)) continue;
        emit(static_cast<const OutputPoint&>(p), k);
    }
}

}  // namespace veska
