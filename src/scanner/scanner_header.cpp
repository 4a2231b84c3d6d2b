/*
 * Decodes the binary header at the front of the scanner file into a ScannerHeader and echoes its
 * fields to the listing. readhdr looks at the first 47 bytes and picks the short or the long
 * layout by the length stored there. The chosen reader decodes at fixed byte offsets from the
 * header start and skips the header only after its last use of the buffer. In the long layout the
 * identification checks come before the remaining bytes are requested, so a header of another kind
 * stops the run with its own message.
 */
#include "scanner/scanner_header.hpp"

#include <string_view>

#include "common/record_format.hpp"
#include "common/stop.hpp"

namespace veska {

namespace {

constexpr std::size_t q140_bytes = 47;   // common part, the whole Q140 header
// The last fields read are single bytes at offsets 46 and 209, which gives the sizes 47 and 210.
constexpr std::size_t q120_bytes = 210;  // complete Q120/220 header

// The view copies nothing and is valid only while the bytes at p stay in place. Its length is
// explicit, so padding blanks and zero bytes remain part of it.
std::string_view text_at(const std::uint8_t* p, std::size_t n)
{
    return {reinterpret_cast<const char*>(p), n};
}

void read_floats(const std::uint8_t* p, float* v, int n)
{
    for (int k = 0; k < n; ++k) v[k] = le_f32(p + 4 * k);
}

// Reads one integer field of the epoch text the way a fixed-width integer field
// is read: blanks anywhere are ignored, an optional sign may lead, the rest must
// be digits; a field of blanks (or a lone sign) reads as 0.
bool read_epoch_field(std::string_view field, std::int32_t& v)
{
    bool negative = false;
    bool seen_sign = false;
    bool seen_digit = false;
    std::int32_t value = 0;
    for (char ch : field) {
        // Blanks are dropped, not taken as zeros: both " 7" and "7 " give 7.
        if (ch == ' ') continue;
        // A sign is accepted once and only before the first digit: "-5" gives -5, while "5-" falls
        // through to the digit test and fails.
        if ((ch == '+' || ch == '-') && !seen_sign && !seen_digit) {
            seen_sign = true;
            negative = ch == '-';
            continue;
        }
        if (ch < '0' || ch > '9') return false;
        seen_digit = true;
        value = value * 10 + (ch - '0');
    }
    // v is written only on success; a rejected field leaves the caller's value as it was.
    v = negative ? -value : value;
    return true;
}

// Relies on readhdr having filled the 47 bytes at p. This layout yields no epoch, polar angle id
// or calibration, so those members keep their defaults and epoch_hours stays 0.
ScannerHeader read_q140(ByteReader& in, const std::uint8_t* p, OutFile& listing)
{
    ScannerHeader hdr;
    const std::int32_t hdr_bytes = le_i32(p + 0);
    hdr.bytes_per_scan = le_i16(p + 4);
    const std::int16_t bytes_per_meas = le_i16(p + 10);
    hdr.meas_per_scan = le_i16(p + 12);
    hdr.range_unit = le_f32(p + 34);
    hdr.angle_unit = le_f32(p + 38);
    hdr.timer_unit = le_f32(p + 42);
    const std::int8_t angleid = le_i8(p + 46);
    in.skip(q140_bytes);

    Line(listing)
        .slash()
        .text(" RIEGL Q140 HEADER bytes:").I(hdr_bytes, 4)
        .text(", bytes pr scan:").I(hdr.bytes_per_scan, 5)
        .text(" bytes pr meas:").I(bytes_per_meas, 5)
        .slash()
        .text(" measurements per scan:").I(hdr.meas_per_scan, 5)
        .slash()
        .text(" range,angle and timer units:")
        .F(hdr.range_unit, 12, 6).F(hdr.angle_unit, 12, 6).F(hdr.timer_unit, 12, 6)
        .end();
    FreeLine(listing).end();
    // Another angleid is only reported; the run carries on with the header as read.
    if (angleid != 4) FreeLine(listing).item("*** warning: header angleid is not 4 !!").end();

    // Not read from the file: it marks the layout, and cannot be confused with a Q120/220 header,
    // which gets through only with 77.
    hdr.measid = 140;
    return hdr;
}

// Prints one line of three calibration values, each as a blank and G10.4.
Line& cal_triple(Line& line, const float* v)
{
    for (int k = 0; k < 3; ++k) line.X(1).G(v[k], 10, 4);
    // The line is handed back unfinished, so the caller can append to it (the e rows add their
    // eps) and must end it.
    return line;
}

void print_calibration(const RieglCalibration& cal, OutFile& listing)
{
    static constexpr const char* vec_label[4] = {" a ", " b ", " c ", " d "};
    static constexpr const char* e_label[4] = {" e1", " e2", " e3", " e4"};
    static constexpr const char* eps_label[4] = {" eps1 ", " eps2 ", " eps3 ", " eps4 "};
    // The order must match vec_label, as the loop pairs the two by index.
    const float* vec[4] = {cal.a, cal.b, cal.c, cal.d};

    Line(listing).text(" RIEGL calibration parameters:").end();
    for (int k = 0; k < 4; ++k) {
        Line line(listing);
        cal_triple(line.text(vec_label[k]), vec[k]).end();
    }
    for (int k = 0; k < 4; ++k) {
        Line line(listing);
        cal_triple(line.text(e_label[k]), cal.e[k]).text(eps_label[k]).G(cal.eps[k], 10, 4).end();
    }
    Line(listing).end();
}

// On entry only the first 47 bytes are sure to be there, so nothing beyond offset 46 may be read
// through p until the second fill.
ScannerHeader read_q120(ByteReader& in, const std::uint8_t* p, OutFile& listing)
{
    ScannerHeader hdr;

    // Offsets 0-7: lengths and the header identification.
    const std::int32_t hdr_bytes = le_i32(p + 0);
    hdr.bytes_per_scan = le_i16(p + 4);
    const std::int8_t protocol_id = le_i8(p + 6);
    const std::int8_t headerid = le_i8(p + 7);
    Line(listing)
        .slash()
        .text(" RIEGL Q120/220 HEADER bytes:").I(hdr_bytes, 4)
        .text(", bytes pr scan:").I(hdr.bytes_per_scan, 5)
        .text(", protocol id:").I(protocol_id, 2)
        .end();
    if (headerid != 10) {
        FreeLine(listing).item("*** error in header: headerid is not 10:").item(headerid).end();
        stop("*** error in header: headerid is not 10: " + std::to_string(headerid));
    }

    // Offsets 8-25: the measurement layout and the main parameter set.
    const std::int16_t bytes_per_meas = le_i16(p + 10);
    hdr.meas_per_scan = le_i16(p + 12);
    hdr.measid = le_i16(p + 18);
    const std::int8_t parIDmain = le_i8(p + 23);
    FreeLine(listing).item("scanner output: measid ").item(hdr.measid).end();
    const auto bits = static_cast<std::uint16_t>(hdr.measid);
    if (hdr.measid > 0 && hdr.measid % 2 == 1) FreeLine(listing).item("- range").end();
    if (bits & (1U << 2)) FreeLine(listing).item("- intensity").end();
    if (bits & (1U << 3)) FreeLine(listing).item("- angle").end();
    if (bits & (1U << 4)) FreeLine(listing).item("- meas qual").end();
    if (bits & (1U << 6)) FreeLine(listing).item("- synctimer").end();
    // 77 is 64 + 8 + 4 + 1, so an accepted header has listed range, intensity, angle and
    // synctimer. The check follows the listing, so a refused measid still shows its fields.
    if (hdr.measid != 77) stop("*** only measid 77 is implemented");
    if (parIDmain != 8) {
        FreeLine(listing).item("*** error in header: parIDmain not 8:").item(parIDmain).end();
        stop("*** error in header: parIDmain not 8: " + std::to_string(parIDmain));
    }

    // Offsets 26-209: instrument, units, calibration set, epoch.
    if (in.fill(q120_bytes) < q120_bytes) stop("*** end of file met in header");
    // The pointer from before the fill is not relied on. Offsets still count from the header
    // start, as nothing has been skipped yet.
    p = in.data();
    const std::string_view instrument_id = text_at(p + 26, 8);
    hdr.range_unit = le_f32(p + 34);
    hdr.angle_unit = le_f32(p + 38);
    hdr.timer_unit = le_f32(p + 42);
    hdr.polarangle_id = le_i8(p + 46);
    RieglCalibration& cal = hdr.cal;
    read_floats(p + 57, cal.a, 3);
    read_floats(p + 69, cal.b, 3);
    read_floats(p + 81, cal.c, 3);
    read_floats(p + 93, cal.d, 3);
    // Each set takes 16 bytes, three floats and then its eps. The last one (k = 3) has e at 153
    // and eps at 165, ending where the epoch text starts at 169.
    for (int k = 0; k < 4; ++k) {
        read_floats(p + 105 + 16 * k, cal.e[k], 3);
        cal.eps[k] = le_f32(p + 117 + 16 * k);
    }
    const std::string_view time_epoch_text = text_at(p + 169, 32);
    const std::string_view time_source = text_at(p + 201, 8);
    const std::int8_t syncflag = le_i8(p + 209);

    // The epoch is valid only when the time source names GPS or the real-time clock.
    std::int32_t hours = 0, minutes = 0, seconds = 0;
    // Only three characters are compared, so a blank-padded name matches. With another source the
    // three fields and epoch_hours stay 0, though the epoch text is still kept and listed.
    const std::string_view source3 = time_source.substr(0, 3);
    if (source3 == "GPS" || source3 == "RTC") {
        if (!read_epoch_field(time_epoch_text.substr(11, 2), hours) ||
            !read_epoch_field(time_epoch_text.substr(14, 2), minutes) ||
            !read_epoch_field(time_epoch_text.substr(17, 2), seconds))
            stop("*** time epoch in header not readable");
    }
    // For 10:30:36 this is 0.5 + 10 + 0.01 = 10.51 hours.
    hdr.epoch_hours = minutes * (1.0 / 60.0) + hours + seconds * (1.0 / 3600.0);
    hdr.epoch_text = time_epoch_text;

    // The text views point into the reader's buffer, which holds until the skip below.
    Line(listing)
        .text(" bytes pr meas:").I(bytes_per_meas, 5)
        .text(", measurements per scan:").I(hdr.meas_per_scan, 5)
        .slash()
        .text(" range,angle and timer units:")
        .F(hdr.range_unit, 12, 6).F(hdr.angle_unit, 12, 6).F(hdr.timer_unit, 12, 6)
        .end();
    FreeLine(listing).item("instrument id: ").item(instrument_id).item(" polarangle id: ")
        .item(hdr.polarangle_id).end();
    FreeLine(listing).item("time epoch: ").item(time_epoch_text).item(" hr,min,sec =")
        .item(hours).item(minutes).item(seconds).end();
    Line(listing).text(" time source: ").A(time_source, 8).text(" syncflag: ").B(syncflag, 7, 7).end();
    print_calibration(cal, listing);

    in.skip(q120_bytes);
    return hdr;
}

}  // namespace

ScannerHeader readhdr(ByteReader& in, OutFile& listing)
{
    if (in.fill(q140_bytes) < q140_bytes) stop("*** end of file met in header");
    const std::uint8_t* p = in.data();
    // A stored length up to 47 selects Q140, 48 or more Q120/220. The cast keeps the comparison
    // signed; against an unsigned 47 a negative length would count as a huge one and take the
    // other branch.
    if (le_i32(p) <= static_cast<std::int32_t>(q140_bytes)) return read_q140(in, p, listing);
    return read_q120(in, p, listing);
}

}  // namespace veska
