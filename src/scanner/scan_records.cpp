#include "scanner/scan_records.hpp"

#include <cmath>
#include <limits>

#include "common/record_format.hpp"
#include "common/stop.hpp"

namespace veska {

namespace {

constexpr std::size_t meas_bytes = 10;     // one measurement
constexpr std::size_t trailer_bytes = 9;   // scan_counter, gps_sync_flags, gps_seconds, scan_timer

// 32-bit integer arithmetic that wraps around instead of overflowing.
std::int32_t add32(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
std::int32_t sub32(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// Truncation toward zero to a 32-bit integer. A value that has no 32-bit integer
// (too large, infinite, not a number) gives the most negative integer, as the
// processor's own conversion does.
std::int32_t trunc32(double x)
{
    if (!(x > -2147483649.0 && x < 2147483648.0)) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(x);
}

}  // namespace

void begin_scans(ScanState& s, const ScannerHeader& hdr, const RunControl& rc, OutFile& listing)
{
    s.hdr = hdr;
    if (hdr.measid != 77) stop("*** only measis 77 implemented");
    if (hdr.meas_per_scan > iscandim) stop("*** increase iscandim");

    // Angle counts run over polarangle_id facets; the count within a facet is the
    // remainder by the counts of one facet.
    s.angle_modulus = trunc32((400.0 / hdr.angle_unit) / hdr.polarangle_id);
    if (s.angle_modulus <= 0) stop("*** angle modulus not positive, check header units");
    s.angle_remainder = Remainder(static_cast<std::uint32_t>(s.angle_modulus));
    if (rc.lrcal && rc.lgeoref && !beam_terms_in_range(hdr.cal.b))
        stop("*** calibration parameter b out of range");

    if (!rc.lrcal) FreeLine(listing).item("- Riegl calibration par not used").end();

    if (hdr.epoch_hours == 0) {
        s.file_start_epoch = rc.min0 * (1.0 / 60.0) + rc.hr0 + rc.sec0 * (1.0 / 3600.0);
        s.gps_sync_used = false;
        FreeLine(listing).item("- Riegl header record: no gps sync found").end();
    } else {
        s.file_start_epoch = hdr.epoch_hours;
        s.gps_sync_used = rc.lsync;
        if (!rc.lsync) FreeLine(listing).item("- GPS sync found, but not used").end();
    }

    const double epoch = s.file_start_epoch;
    const std::int32_t h = trunc32(epoch);
    const std::int32_t m = trunc32((epoch - h) * 60);
    const double sec = ((epoch - h) - m * (1.0 / 60.0)) * 3600;
    Line(listing)
        .text(" File start epoch:").F(epoch, 9, 5)
        .text(" ").I(h, 5).I(m, 3).F(sec, 6, 2)
        .text(", dtsec:").F(rc.dtsec, 7, 2)
        .end();
}

std::size_t scan_record_bytes(const ScannerHeader& hdr)
{
    const std::size_t n = hdr.meas_per_scan > 0 ? static_cast<std::size_t>(hdr.meas_per_scan) : 0;
    return 2 + meas_bytes * n + trailer_bytes;
}

bool read_scan(ScanState& s, ByteReader& in, OutFile& listing)
{
    const std::size_t n = s.hdr.meas_per_scan > 0 ? static_cast<std::size_t>(s.hdr.meas_per_scan) : 0;
    const std::size_t record = scan_record_bytes(s.hdr);
    const std::size_t trailer_at = record - trailer_bytes;

    // The whole record in one piece when the file holds it; fewer bytes only at its end.
    const std::size_t got = in.fill(record);
    if (got < 2) {
        in.skip(got);
        s.cut_record_bytes = got;
        return false;
    }
    const std::uint8_t* p = in.data();
    s.syncseq = le_i16(p);
    if (s.syncseq != s.hdr.bytes_per_scan)
        FreeLine(listing).item("*** warning - syncseq not ok").item(s.syncseq).item(s.hdr.bytes_per_scan).end();
    if (got < trailer_at) {  // the file ends inside the measurements: end of the data
        in.skip(got);
        s.cut_record_bytes = got;
        return false;
    }
    if (got < record) stop("*** end of file inside a scan record trailer of " + in.name());

    const double range_unit = s.hdr.range_unit;
    const double angle_unit = s.hdr.angle_unit;
    const double timer_unit = s.hdr.timer_unit;
    const Remainder modulus = s.angle_remainder;
    const std::uint8_t* m = p + 2;
    for (std::size_t k = 0; k < n; ++k, m += meas_bytes) {
        s.range[k] = range_unit * le_u24(m);
        s.ampl[k] = le_u8(m + 3);
        const std::uint32_t key = modulus.of(le_u24(m + 4));
        s.angle_key[k] = static_cast<std::int32_t>(key);
        s.angle[k] = angle_unit * static_cast<std::int32_t>(2 * key);
        s.timer[k] = timer_unit * le_u24(m + 7);
    }

    const std::uint8_t* t = p + trailer_at;
    s.scan_counter_word = static_cast<std::int32_t>(
        (static_cast<std::uint32_t>(s.scan_counter_word) & 0xFFFF0000U) | le_u16(t));
    s.gps_sync_flags = le_u8(t + 2);
    s.gps_seconds = static_cast<std::int32_t>(le_u24(t + 3));
    s.scan_timer_word = static_cast<std::int32_t>(
        (static_cast<std::uint32_t>(s.scan_timer_word) & 0xFF000000U) | le_u24(t + 6));
    in.skip(record);
    return true;
}

ScanVerdict time_scan(ScanState& s, std::int32_t iscan, const RunControl& rc, OutFile& listing)
{
    const double timer_unit = s.hdr.timer_unit;

    // Reference words of the first scan, or the unwrapping of a free-running timer.
    // The correction adds 2^24 - 1 and stays in the word's top byte.
    if (iscan == 1) {
        Line(listing)
            .slash()
            .text(" First scan epoch (seconds from GPS init):")
            .F(timer_unit * s.scan_timer_word + s.gps_seconds, 12, 6)
            .end();
        s.scan_timer0 = s.scan_timer_word;
        s.scan_counter0 = s.scan_counter_word;
    } else if (!s.gps_sync_used) {
        if (sub32(s.scan_timer_word, s.scan_timer0) <= -16700000)
            s.scan_timer_word = add32(s.scan_timer_word, 16777215);
    }

    // Scan number relative to the first scan; a counter that started again from 0
    // is carried on. The word keeps the number so its high half carries.
    s.scan_no = add32(sub32(s.scan_counter_word, s.scan_counter0), 1);
    if (iscan > 1 && s.scan_no < s.prev_scan_no) s.scan_no = add32(s.scan_no, counter_carry);
    s.scan_counter_word = s.scan_no;
    s.prev_scan_no = s.scan_no;

    // A GPS second that already ticked while the timer still shows the second before.
    if (iscan > 1 && s.gps_seconds > s.prev_gps_seconds && timer_unit * s.scan_timer_word > one_second_less)
        s.gps_seconds -= 1;
    s.prev_gps_seconds = s.gps_seconds;

    s.timer_seconds = timer_unit * s.scan_timer_word;
    s.scan_time = ((s.timer_seconds + s.gps_seconds) + rc.dtsec) * (1.0 / 3600.0) + s.file_start_epoch;

    if (iscan <= 5) {
        Line(listing)
            .text(" scan no:").I(iscan, 4).I(s.scan_no, 4)
            .text(", time (hr)").F(s.scan_time, 10, 6)
            .text(", GPS sync flags: ").B(s.gps_sync_flags, 7, 7)
            .end();
        if (iscan == 5) {
            Line(listing)
                .text(" Centre of scan data every 30 sec: ")
                .slash()
                .text("     scan no     thr       lat        lon        h")
                .text("   ampl  flags")
                .end();
        }
    }

    if (s.scan_time < rc.t1) {
        if (iscan % 10000 == 0) {
            Line(listing)
                .text(" ").I(iscan, 6).I(s.scan_no, 6).F(s.scan_time, 9, 5)
                .text(" skipped, before t1")
                .end();
        }
        s.last_time = s.scan_time;
        return ScanVerdict::skip;
    }
    if (s.scan_time > rc.t2) return ScanVerdict::end;
    return ScanVerdict::take;
}

double time_measurement(const ScanState& s, std::int32_t i, const RunControl& rc)
{
    return measurement_time(scan_clock(s, rc), i);
}

void report_time_gap(std::int32_t iscan, std::int32_t i, double thr, double d, OutFile& listing)
{
    Line(listing)
        .text(" ** time gap scan").I(iscan, 7).I(i, 4).F(thr, 11, 7)
        .text(", seconds").F(d * 3600, 10, 3)
        .end();
}

}  // namespace veska
