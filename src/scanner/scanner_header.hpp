#pragma once
// The scanner file header: the Q120/220 layout (210 bytes, with units, epoch and
// calibration set) and the short Q140 layout (47 bytes).
#include <cstdint>
#include <string>

#include "common/byte_stream.hpp"
#include "common/out_file.hpp"
#include "common/riegl_calibration.hpp"

namespace veska {

/// What the header gives to the rest of the run.
struct ScannerHeader {
    std::int32_t meas_per_scan = 0;   ///< measurements in every scan record
    double range_unit = 0;            ///< metres per range count (single widened)
    double angle_unit = 0;            ///< gon per angle count
    double timer_unit = 0;            ///< seconds per timer count
    std::int16_t measid = 0;          ///< recorded fields bit set; 140 for a Q140 header
    std::int32_t bytes_per_scan = 0;  ///< scan record length the header states
    std::int8_t polarangle_id = 0;    ///< Q120/220 only
    double epoch_hours = 0;           ///< recording start in hours; 0 without a valid epoch
    std::string epoch_text;           ///< the 32 characters of the epoch text (Q120/220 only)
    RieglCalibration cal;             ///< Q120/220 only
};

/// Reads and describes the header at the start of the scanner file, leaving the
/// reader at the first scan record (offset 210, or 47 for Q140). Stops the run on
/// a header it cannot process.
ScannerHeader readhdr(ByteReader& in, OutFile& listing);

}  // namespace veska
