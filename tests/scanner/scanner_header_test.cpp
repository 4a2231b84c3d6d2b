/*
 * Checks how readhdr turns the first bytes of a scanner file into a ScannerHeader, a listing and,
 * for a header it does not accept, a RunStop. The files are built in memory by ScannerFileWriter,
 * and run_readhdr gathers the outcome in a HeaderRun, so a stop and a normal return can be
 * examined alike. The listing is checked as closely as the values because it shows how far the
 * reading came: the first 47 bytes are checked before the rest of a 210-byte Q120/220 header is
 * needed, and lines printed before a stop remain.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/stop.hpp"
#include "formats/scanner_file_writer.hpp"
#include "scanner/scanner_header.hpp"
#include "support/capture.hpp"

namespace veska {
namespace {

// What readhdr made of a file: the header, the listing, the stop message if any
// and where the reader was left.
struct HeaderRun {
    ScannerHeader hdr;
    std::string listing;
    // When this is true, hdr still holds its default values, since the throw comes before the
    // assignment.
    bool stopped = false;
    std::string message;
    std::uint64_t offset = 0;
};

// Only RunStop is caught; another exception reaches gtest and fails the test. Listing and offset
// are taken after the try block, so they also tell what was printed and consumed before a stop.
HeaderRun run_readhdr(const std::string& bytes)
{
    HeaderRun r;
    test::Captured cap;
    ByteReader in;
    in.open_memory(bytes.data(), bytes.size(), "scan.dat");
    try {
        r.hdr = readhdr(in, cap.out);
    } catch (const RunStop& e) {
        r.stopped = true;
        r.message = e.message();
    }
    r.listing = cap.text();
    r.offset = in.offset();
    return r;
}

// tail stands for the scan data behind the header. With it in place, an offset of 210 shows that
// reading ended with the header and not with the file.
std::string q120_file(const Q120Header& h, std::string_view tail = {})
{
    ScannerFileWriter w;
    w.header(h).raw(tail);
    return w.str();
}

// A calibration set whose every value tells its slot: a = 1..3, b = 4..6, c = 7..9,
// d = 10..12, then e1, eps1 = 13..16 up to e4, eps4 = 25..28.
RieglCalibration numbered_calibration()
{
    RieglCalibration cal;
    float v = 1;
    // The loop order sets the numbers: four sets of three take 1 to 12, then each row of e is
    // followed by its eps, so e[0] is 13 to 15 and eps[0] is 16. Such small whole numbers are
    // exact in single precision.
    for (float* t : {cal.a, cal.b, cal.c, cal.d})
        for (int k = 0; k < 3; ++k) t[k] = v++;
    for (int f = 0; f < 4; ++f) {
        for (int k = 0; k < 3; ++k) cal.e[f][k] = v++;
        cal.eps[f] = v++;
    }
    return cal;
}

// The 41 bytes per scan are 3 * 10 + 11. measid 77 is 1 + 4 + 8 + 64, which gives the range,
// intensity, angle and synctimer lines, and syncflag 5 is shown as the binary digits 0000101.
TEST(ReadHeader, Q120HeaderIsDecodedAndDescribed)
{
    Q120Header h;
    h.meas_per_scan = 3;
    h.protocol_id = 2;
    h.instrument_id = "Q220";
    h.range_unit = 0.005f;
    h.angle_unit = 0.01f;
    h.timer_unit = 0.000001f;
    h.polarangle_id = 4;
    h.cal = numbered_calibration();
    h.time_epoch_text = epoch_text(10, 30, 15);
    h.time_source = "GPS 1";
    h.syncflag = 5;
    const HeaderRun r = run_readhdr(q120_file(h, "next"));

    ASSERT_FALSE(r.stopped) << r.message;
    const std::string want =
        "\n"
        " RIEGL Q120/220 HEADER bytes: 210, bytes pr scan:   41, protocol id: 2\n"
        " scanner output: measid  77\n"
        " - range\n"
        " - intensity\n"
        " - angle\n"
        " - synctimer\n"
        " bytes pr meas:   10, measurements per scan:    3\n"
        " range,angle and timer units:    0.005000    0.010000    0.000001\n"
        " instrument id:  Q220      polarangle id:  4\n"
        " time epoch:  2003/06/12 10:30:15               hr,min,sec = 10 30 15\n"
        " time source: GPS 1    syncflag: 0000101\n"
        " RIEGL calibration parameters:\n"
        " a   1.000      2.000      3.000    \n"
        " b   4.000      5.000      6.000    \n"
        " c   7.000      8.000      9.000    \n"
        " d   10.00      11.00      12.00    \n"
        " e1  13.00      14.00      15.00     eps1  16.00    \n"
        " e2  17.00      18.00      19.00     eps2  20.00    \n"
        " e3  21.00      22.00      23.00     eps3  24.00    \n"
        " e4  25.00      26.00      27.00     eps4  28.00    \n"
        "\n";
    EXPECT_EQ(r.listing, want);

    EXPECT_EQ(r.hdr.meas_per_scan, 3);
    EXPECT_EQ(r.hdr.bytes_per_scan, 41);
    EXPECT_EQ(r.hdr.measid, 77);
    EXPECT_EQ(r.hdr.polarangle_id, 4);
    // The units are the single values widened, not the decimal values.
    EXPECT_EQ(r.hdr.range_unit, static_cast<double>(0.005f));
    EXPECT_EQ(r.hdr.angle_unit, static_cast<double>(0.01f));
    EXPECT_EQ(r.hdr.timer_unit, static_cast<double>(0.000001f));
    // The terms stand in the order minutes, hours, seconds, with products instead of divisions,
    // since the equality allows no rounding difference.
    EXPECT_EQ(r.hdr.epoch_hours, 30 * (1.0 / 60.0) + 10 + 15 * (1.0 / 3600.0));
    const RieglCalibration want_cal = numbered_calibration();
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(r.hdr.cal.a[k], want_cal.a[k]);
        EXPECT_EQ(r.hdr.cal.b[k], want_cal.b[k]);
        EXPECT_EQ(r.hdr.cal.c[k], want_cal.c[k]);
        EXPECT_EQ(r.hdr.cal.d[k], want_cal.d[k]);
        for (int f = 0; f < 4; ++f) EXPECT_EQ(r.hdr.cal.e[f][k], want_cal.e[f][k]);
    }
    for (int f = 0; f < 4; ++f) EXPECT_EQ(r.hdr.cal.eps[f], want_cal.eps[f]);
    EXPECT_EQ(r.offset, 210u);
}

// At 47 the Q140 layout is taken, at 48 and 300 the Q120/220 one. The count does not move the
// start of the scans: 300 still leaves the reader at 210, the fixed length of that layout.
TEST(ReadHeader, HeaderLengthChoosesTheLayoutButNotTheReading)
{
    struct Case {
        std::int32_t hdr_bytes;
        const char* heading;
        std::uint64_t scan_offset;
    };
    const Case cases[] = {
        {47, " RIEGL Q140 HEADER bytes:  47", 47},
        {48, " RIEGL Q120/220 HEADER bytes:  48", 210},
        {300, " RIEGL Q120/220 HEADER bytes: 300", 210},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hdr_bytes);
        // The same bytes in both layouts: a Q120/220 header, its first 47 bytes read
        // as a Q140 header when hdr_bytes says 47.
        Q120Header h;
        h.hdr_bytes = c.hdr_bytes;
        const HeaderRun r = run_readhdr(q120_file(h, "scan"));
        ASSERT_FALSE(r.stopped) << r.message;
        EXPECT_NE(r.listing.find(c.heading), std::string::npos) << r.listing;
        EXPECT_EQ(r.offset, c.scan_offset);
    }
}

// What has been listed at a stop shows which check came first. 76 lacks bit 0 and loses the range
// line; 93 is 77 + 16 and gains meas qual. -3 has bit 0 set as well, yet lists no range, so range
// is not a plain test of that bit.
TEST(ReadHeader, MeasidBitLinesAndTheChecksInOrder)
{
    struct Case {
        std::int16_t measid;
        std::int8_t parIDmain;
        const char* lines;  // after the first heading line
        const char* message;
        bool stops;
    };
    const Case cases[] = {
        {77, 8,
         " scanner output: measid  77\n - range\n - intensity\n - angle\n - synctimer\n"
         " bytes pr meas:",
         "", false},
        // The measid stop comes before the parIDmain test.
        {76, 7, " scanner output: measid  76\n - intensity\n - angle\n - synctimer\n",
         "*** only measid 77 is implemented", true},
        {93, 8, " scanner output: measid  93\n - range\n - intensity\n - angle\n - meas qual\n - synctimer\n",
         "*** only measid 77 is implemented", true},
        // An odd negative pattern sets bits 2, 3, 4 and 6 but is no range.
        {-3, 8, " scanner output: measid  -3\n - intensity\n - angle\n - meas qual\n - synctimer\n",
         "*** only measid 77 is implemented", true},
        {77, 7,
         " scanner output: measid  77\n - range\n - intensity\n - angle\n - synctimer\n"
         " *** error in header: parIDmain not 8: 7\n",
         "*** error in header: parIDmain not 8: 7", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.measid);
        Q120Header h;
        h.measid = c.measid;
        h.parIDmain = c.parIDmain;
        const HeaderRun r = run_readhdr(q120_file(h));
        EXPECT_EQ(r.stopped, c.stops);
        EXPECT_EQ(r.message, c.message);
        const std::string first = "\n RIEGL Q120/220 HEADER bytes: 210, bytes pr scan:   11, protocol id: 1\n";
        // A stopped run must have printed nothing beyond these lines, so the whole listing is
        // compared. An accepted header prints on, so only the beginning is.
        if (c.stops)
            EXPECT_EQ(r.listing, first + c.lines);
        else
            EXPECT_EQ(r.listing.substr(0, first.size() + std::string(c.lines).size()), first + c.lines);
    }
}

TEST(ReadHeader, HeaderidOtherThanTenStopsBeforeAnythingElseIsRead)
{
    Q120Header h;
    h.headerid = 9;
    // measid is wrong as well, so the message shows that headerid is tested first.
    h.measid = 76;
    const std::string whole = q120_file(h);
    // A file cut short behind byte 47 still stops on headerid, not on the end of file.
    const HeaderRun r = run_readhdr(whole.substr(0, 100));
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.message, "*** error in header: headerid is not 10: 9");
    EXPECT_EQ(r.listing,
              "\n RIEGL Q120/220 HEADER bytes: 210, bytes pr scan:   11, protocol id: 1\n"
              " *** error in header: headerid is not 10: 9\n");
}

// With 46 bytes the first part of the header is incomplete and nothing is printed. 47 bytes are
// enough for the heading and the measid lines, and 209, one short of the full length, gets no
// further. The message is the same in each case.
TEST(ReadHeader, EndOfFileInsideTheHeaderStops)
{
    Q120Header h;
    const std::string whole = q120_file(h);
    struct Case {
        std::size_t length;
        bool heading_printed;
    };
    const Case cases[] = {{0, false}, {46, false}, {47, true}, {209, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const HeaderRun r = run_readhdr(whole.substr(0, c.length));
        EXPECT_TRUE(r.stopped);
        EXPECT_EQ(r.message, "*** end of file met in header");
        // The checks of offsets 0-25 run on the first 47 bytes before the end shows.
        EXPECT_EQ(r.listing.find(" - synctimer\n") != std::string::npos, c.heading_printed) << r.listing;
        EXPECT_EQ(r.listing.find(" bytes pr meas:"), std::string::npos);
    }
    // A Q140 header is 47 bytes long, so 46 are one too few and leave the listing empty.
    Q140Header q;
    ScannerFileWriter w;
    w.header(q);
    const HeaderRun short140 = run_readhdr(w.str().substr(0, 46));
    EXPECT_EQ(short140.message, "*** end of file met in header");
    EXPECT_EQ(short140.listing, "");
}

// The epoch text is the same in each case; only a source that begins with GPS or RTC in capitals
// makes it count. What follows these letters does not matter, as in GPSxyz12, while a leading
// blank spoils the match. Otherwise epoch_hours is 0, which begin_scans reports as no gps sync
// found.
TEST(ReadHeader, TimeSourceDecidesWhetherTheEpochCounts)
{
    struct Case {
        const char* source;
        const char* hr_min_sec;
        double epoch_hours;
    };
    const double at_10_30_15 = 30 * (1.0 / 60.0) + 10 + 15 * (1.0 / 3600.0);
    const Case cases[] = {
        {"GPSxyz12", " 10 30 15", at_10_30_15},
        {"RTC", " 10 30 15", at_10_30_15},
        {"gps", " 0 0 0", 0},
        {"rtc", " 0 0 0", 0},
        {" GPS", " 0 0 0", 0},
        {"", " 0 0 0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        Q120Header h;
        h.time_source = c.source;
        h.time_epoch_text = epoch_text(10, 30, 15);
        const HeaderRun r = run_readhdr(q120_file(h));
        ASSERT_FALSE(r.stopped) << r.message;
        EXPECT_EQ(r.hdr.epoch_hours, c.epoch_hours);
        EXPECT_NE(r.listing.find(std::string(" hr,min,sec =") + c.hr_min_sec + "\n"), std::string::npos) << r.listing;
    }
}

// Each clock field has two characters. Blanks are passed over, an all-blank field is 0 and a
// leading sign is allowed, so +9 and -1 give 9 h less 1 min. A letter, a point or a sign behind
// the digit stops the run.
TEST(ReadHeader, EpochFieldsReadLikeIntegerFields)
{
    struct Case {
        const char* clock;  // characters 12 to 19 of the epoch text
        int hours, minutes, seconds;
        bool readable;
    };
    const Case cases[] = {
        {"00:00:00", 0, 0, 0, true},
        {"5 : 7: 0", 5, 7, 0, true},
        {"  :  :  ", 0, 0, 0, true},
        {"+9:-1:0 ", 9, -1, 0, true},
        {"23:59:59", 23, 59, 59, true},
        {"1a:00:00", 0, 0, 0, false},
        {"10:3.:00", 0, 0, 0, false},
        {"10:00:5-", 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clock);
        Q120Header h;
        // Characters 14 and 17 are skipped whatever they hold.
        h.time_epoch_text = std::string("2003/06/12 ") + c.clock;
        // The date and its blank take 11 characters, so the clock starts at index 11 and its
        // separators lie at 13 and 16.
        h.time_epoch_text[13] = 'x';
        h.time_epoch_text[16] = 'x';
        const HeaderRun r = run_readhdr(q120_file(h));
        if (!c.readable) {
            EXPECT_TRUE(r.stopped);
            EXPECT_EQ(r.message, "*** time epoch in header not readable");
            // The epoch is decoded before the measurement lines are printed, so a stop leaves them
            // out.
            EXPECT_EQ(r.listing.find(" bytes pr meas:"), std::string::npos);
            continue;
        }
        ASSERT_FALSE(r.stopped) << r.message;
        EXPECT_EQ(r.hdr.epoch_hours, c.minutes * (1.0 / 60.0) + c.hours + c.seconds * (1.0 / 3600.0));
        const std::string want = " hr,min,sec = " + std::to_string(c.hours) + " " + std::to_string(c.minutes) +
                                 " " + std::to_string(c.seconds) + "\n";
        EXPECT_NE(r.listing.find(want), std::string::npos) << r.listing;
    }
}

// The flag is printed in a field of seven binary digits. 127 fills it; 128 needs an eighth, so
// asterisks take the place of the whole field, as in Fortran output.
TEST(ReadHeader, SyncflagOfEightBitsShowsAsterisks)
{
    const struct {
        std::uint8_t syncflag;
        const char* shown;
    } cases[] = {{0, "0000000"}, {127, "1111111"}, {128, "*******"}, {255, "*******"}};
    for (const auto& c : cases) {
        Q120Header h;
        h.syncflag = c.syncflag;
        const HeaderRun r = run_readhdr(q120_file(h));
        EXPECT_NE(r.listing.find(std::string(" syncflag: ") + c.shown + "\n"), std::string::npos) << r.listing;
    }
}

// readhdr accepts and describes a Q140 header but returns measid 140, for which begin_scans stops.
// An angleid other than 4 only adds a warning line.
TEST(ReadHeader, Q140HeaderIsDescribedAndReportsMeasid140)
{
    for (const std::int8_t angleid : {4, 3}) {
        SCOPED_TRACE(static_cast<int>(angleid));
        Q140Header q;
        // 40 also picks the Q140 layout, yet the reader ends at 47, so this number is not used as
        // the length to read.
        q.hdr_bytes = 40;
        q.meas_per_scan = 2;
        q.bytes_per_meas = 12;
        q.range_unit = 0.25f;
        q.angle_unit = 0.005f;
        q.timer_unit = 0.5f;
        q.angleid = angleid;
        ScannerFileWriter w;
        w.header(q).raw("scan");
        const HeaderRun r = run_readhdr(w.str());
        ASSERT_FALSE(r.stopped) << r.message;
        std::string want =
            "\n"
            " RIEGL Q140 HEADER bytes:  40, bytes pr scan:   31 bytes pr meas:   12\n"
            " measurements per scan:    2\n"
            " range,angle and timer units:    0.250000    0.005000    0.500000\n"
            " \n";
        if (angleid != 4) want += " *** warning: header angleid is not 4 !!\n";
        EXPECT_EQ(r.listing, want);
        EXPECT_EQ(r.hdr.measid, 140);
        EXPECT_EQ(r.hdr.meas_per_scan, 2);
        // 31 equals 2 * 10 + 11, although the header gives 12 bytes per measurement.
        EXPECT_EQ(r.hdr.bytes_per_scan, 31);
        // 0.25 and 0.5 are exact in single precision, so plain literals match; 0.005 is not and
        // has to be widened from the float.
        EXPECT_EQ(r.hdr.range_unit, 0.25);
        EXPECT_EQ(r.hdr.angle_unit, static_cast<double>(0.005f));
        EXPECT_EQ(r.hdr.timer_unit, 0.5);
        // Polarangle id, epoch and calibration come back as zeros for this layout.
        EXPECT_EQ(r.hdr.polarangle_id, 0);
        EXPECT_EQ(r.hdr.epoch_hours, 0);
        EXPECT_EQ(r.hdr.cal.b[1], 0.0f);
        EXPECT_EQ(r.offset, 47u);
    }
}

}  // namespace
}  // namespace veska
