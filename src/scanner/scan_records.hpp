#pragma once
// Scan records: decoding of the measurements into the scan tables, the scan and
// measurement times with the counter and timer wrap rules, the time window
// verdict and the time continuity check.
#include <cmath>
#include <cstdint>

#include "common/byte_stream.hpp"
#include "common/out_file.hpp"
#include "common/run_control.hpp"
#include "scanner/scanner_header.hpp"

namespace veska {

/// Capacity of the scan tables: measurements per scan.
constexpr std::int32_t iscandim = 1000;

/// Added to a scan number that falls below the previous one: the scanner's counter
/// runs from 0 to 65335 and then starts again from 0 (not over all 16 bits), so that
/// its scans keep consecutive numbers.
constexpr std::int32_t counter_carry = 65336;

/// Timer seconds above which a GPS second that went up since the last scan is taken
/// back: a timer this close to a whole second still counts the second before. In
/// single precision, as the scanner's timing thresholds are.
constexpr double one_second_less = static_cast<double>(0.999f);

/// Remainder by a divisor fixed for the run, by two multiplications instead of a
/// division: exact for every 32-bit dividend and divisor (a fractional reciprocal
/// of 64 bits, after Lemire, Kaser and Kurz).
class Remainder {
public:
    Remainder() = default;
    explicit Remainder(std::uint32_t divisor)
        : divisor_(divisor), reciprocal_(divisor ? ~std::uint64_t{0} / divisor + 1 : 0) {}
    /// n % divisor.
    std::uint32_t of(std::uint32_t n) const
    {
        __extension__ typedef unsigned __int128 Wide;
        const std::uint64_t fraction = reciprocal_ * n;
        return static_cast<std::uint32_t>((static_cast<Wide>(fraction) * divisor_) >> 64);
    }

private:
    std::uint64_t divisor_ = 1;
    std::uint64_t reciprocal_ = 0;
};

/// Verdict on a scan by its time.
enum class ScanVerdict { skip, take, end };

/// Scanner timing state and the scan tables, held for the whole run.
struct ScanState {
    ScannerHeader hdr;

    // Set by begin_scans.
    std::int32_t angle_modulus = 0;
    Remainder angle_remainder;    ///< by angle_modulus
    double file_start_epoch = 0;  ///< hours
    bool gps_sync_used = false;

    // Scan tables of the current scan, measurement i at index i-1.
    double range[iscandim] = {};   ///< metres
    double angle[iscandim] = {};   ///< gon
    std::int32_t angle_key[iscandim] = {};  ///< angle count within its facet (the angle's source)
    double timer[iscandim] = {};   ///< seconds after the scan time
    std::int32_t ampl[iscandim] = {};

    // Trailer of the current scan.
    std::int16_t syncseq = 0;
    std::int32_t gps_sync_flags = 0;
    std::int32_t gps_seconds = 0;         ///< after its correction in time_scan
    std::int32_t scan_counter_word = 0;   ///< low 16 bits replaced by each trailer; holds scan_no after time_scan
    std::int32_t scan_timer_word = 0;     ///< low 24 bits replaced by each trailer

    // References and previous values.
    std::int32_t scan_counter0 = 0;
    std::int32_t scan_timer0 = 0;
    std::int32_t prev_scan_no = 0;
    std::int32_t prev_gps_seconds = 0;

    // Results of time_scan.
    std::int32_t scan_no = 0;
    double scan_time = 0;       ///< hours
    double timer_seconds = 0;   ///< timer_unit * scan timer word

    double last_time = 0;       ///< hours, time of the last point checked for continuity

    /// Bytes of a last scan record cut off by the end of the file (0: the file ended
    /// between records).
    std::size_t cut_record_bytes = 0;
};

/// Checks the header for processing, sets angle_modulus, file_start_epoch and
/// gps_sync_used, and prints the start lines. Stops the run on a header it cannot use.
void begin_scans(ScanState& s, const ScannerHeader& hdr, const RunControl& rc, OutFile& listing);

/// Bytes of one scan record: syncseq, the measurements and the trailer.
std::size_t scan_record_bytes(const ScannerHeader& hdr);

/// Reads the next scan record into the scan tables and trailer values. Returns false
/// at the end of the data (end of file at syncseq or inside the measurements, the
/// bytes of such a cut record in cut_record_bytes); an end of file inside the trailer
/// stops the run.
bool read_scan(ScanState& s, ByteReader& in, OutFile& listing);

/// Sets scan_no and scan_time of the scan just read, prints the first-scan lines, and
/// returns skip (before t1), end (after t2) or take.
ScanVerdict time_scan(ScanState& s, std::int32_t iscan, const RunControl& rc, OutFile& listing);

/// Scan thinning: true when the scan handled under iscan is processed. With nthin
/// greater than 1 only iscan 1, 1 + nthin, 1 + 2 nthin, ... are; the count includes
/// the scans skipped before t1.
inline bool scan_selected(std::int32_t iscan, std::int32_t nthin)
{
    return nthin <= 1 || iscan % nthin == 1;
}

/// Time in hours of measurement i (1-based) of the current scan.
double time_measurement(const ScanState& s, std::int32_t i, const RunControl& rc);

/// The terms of the measurement times that every measurement of a scan shares, taken
/// out of the scan state once so that they stay in registers over its measurements.
struct ScanClock {
    double gps_seconds = 0, timer_seconds = 0, dtsec = 0, file_start_epoch = 0;
    const double* timer = nullptr;
};

inline ScanClock scan_clock(const ScanState& s, const RunControl& rc)
{
    return ScanClock{static_cast<double>(s.gps_seconds), s.timer_seconds, rc.dtsec, s.file_start_epoch, s.timer};
}

/// time_measurement from the scan's clock: the same sums in the same order.
inline double measurement_time(const ScanClock& c, std::int32_t i)
{
    return (((c.gps_seconds + c.timer[i - 1]) + c.timer_seconds) + c.dtsec) * (1.0 / 3600.0) + c.file_start_epoch;
}

/// The time continuity threshold, hours, as a single precision value.
constexpr double time_gap_hours = static_cast<double>(0.0001f);

/// The listing line of a time gap of d hours before measurement i of scan iscan.
void report_time_gap(std::int32_t iscan, std::int32_t i, double thr, double d, OutFile& listing);

/// Time continuity check for a point that reached the output stage: a step of more
/// than time_gap_hours from the previous output point is listed, unless it is the
/// run's first. Inline, as every output point passes it and a gap is rare.
inline void check_time_gap(ScanState& s, std::int32_t iscan, std::int32_t i, double thr, OutFile& listing)
{
    const double d = std::fabs(thr - s.last_time);
    if (d > time_gap_hours && (i > 1 || iscan > 1)) report_time_gap(iscan, i, thr, d, listing);
    s.last_time = thr;
}

}  // namespace veska
