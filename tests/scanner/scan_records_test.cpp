/*
 * Checks how the scanner reader sets up a run, decodes scan records and gives each scan and
 * measurement its time. The fixture tests write a small file into memory with ScannerFileWriter,
 * so the expected values follow from known counts, and walk it in the order the code needs:
 * readhdr, begin_scans, then read_scan and time_scan per record. ScanState carries the counter,
 * timer and GPS second from one record to the next, so tests that loop over cases start each from
 * a fresh one. Doubles are compared for equality, which pins the order of the arithmetic and the
 * single-precision units.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/stop.hpp"
#include "formats/scanner_file_writer.hpp"
#include "scanner/scan_records.hpp"
#include "support/capture.hpp"

namespace veska {
namespace {

// A header that begin_scans accepts: 10 measurements per scan, epoch 10:00:00 GPS.
ScannerHeader usable_header()
{
    // These values fit together: 10 measurements of 10 bytes plus 11 bytes of syncseq and trailer
    // make 111, and 400 / 0.01f / 4 truncates to an angle modulus of 10000.
    ScannerHeader h;
    h.meas_per_scan = 10;
    h.bytes_per_scan = 111;
    h.range_unit = 0.01f;
    h.angle_unit = 0.01f;
    h.timer_unit = 0.000001f;
    h.measid = 77;
    h.polarangle_id = 4;
    h.epoch_hours = 10;
    return h;
}

// A scanner file walked the way the driver walks it: header, begin_scans, then
// read_scan and time_scan per record. The header's lines go to their own capture,
// the lines of the scans to `cap`.
class ScanFile : public ::testing::Test {
protected:
    ScanFile()
    {
        // A window of 0 to 48 hours keeps time_scan from skipping or ending unless a test narrows
        // it. The latest scan timed under it, 123400 s after 13:07:41, lies near 47.4 h and still
        // fits.
        rc.t1 = 0;
        rc.t2 = 48;
        rc.lrcal = true;
    }

    // Opens the written bytes under a name that stop messages quote, then runs the two setup steps
    // in order, as begin_scans needs the header from readhdr. s is not reset here: a value set
    // before the call, such as last_time in the time window test, is still there afterwards.
    void start(const ScannerFileWriter& w)
    {
        const auto& b = w.bytes();
        in.open_memory(b.data(), b.size(), "flight.dat");
        const ScannerHeader hdr = readhdr(in, header_cap.out);
        begin_scans(s, hdr, rc, header_cap.out);
    }

    /// Reads and times the next record; nothing at the end of the data.
    std::optional<ScanVerdict> next(std::int32_t iscan)
    {
        // False from read_scan is the end of the data and becomes nullopt, which is not the same
        // as ScanVerdict::end. time_scan runs only on a record that was read whole.
        if (!read_scan(s, in, cap.out)) return std::nullopt;
        return time_scan(s, iscan, rc, cap.out);
    }

    RunControl rc;
    ScanState s;
    ByteReader in;
    test::Captured header_cap{"header.txt"};
    test::Captured cap;
};

// Each case alters a usable header or run control and expects either a stop with the given message
// or no stop. Limits are tested from both sides: 1000 measurements pass and 1001 do not.
TEST(BeginScans, RejectsWhatTheScanLoopCannotUseBeforePrintingAnything)
{
    // The ratio under test is b(1) / sqrt(1 - b(2)^2). With b(2) = 0.5 the root is 0.8660254, so
    // this b(1) gives 1; with b(2) = 1 or -1 the root is 0 and there is no usable ratio.
    const float b0_at_limit = 0.8660254f;  // b(1) / sqrt(1 - 0.25) is 1 in single precision
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::function<void(ScannerHeader&, RunControl&)> change;
        const char* message;  // empty: accepted
    };
    // The modulus is 400 / angle_unit / polarangle_id cut to an integer. Unit 1000 gives 400 /
    // 1000 / 4 = 0.1 and so 0, unit 1e-30 gives 1e32, which no 32-bit integer holds, and unit 0
    // gives no finite quotient. Each must stop, as the modulus later divides the angle counts.
    const Case cases[] = {
        {"Q140 header", [](ScannerHeader& h, RunControl&) { h.measid = 140; }, "*** only measis 77 implemented"},
        {"measid 76", [](ScannerHeader& h, RunControl&) { h.measid = 76; }, "*** only measis 77 implemented"},
        {"1001 per scan", [](ScannerHeader& h, RunControl&) { h.meas_per_scan = 1001; }, "*** increase iscandim"},
        {"1000 per scan", [](ScannerHeader& h, RunControl&) { h.meas_per_scan = 1000; }, ""},
        {"polarangle 0", [](ScannerHeader& h, RunControl&) { h.polarangle_id = 0; },
         "*** angle modulus not positive, check header units"},
        {"polarangle -4", [](ScannerHeader& h, RunControl&) { h.polarangle_id = -4; },
         "*** angle modulus not positive, check header units"},
        {"quotient below 1", [](ScannerHeader& h, RunControl&) { h.angle_unit = 1000; },
         "*** angle modulus not positive, check header units"},
        {"angle unit 0", [](ScannerHeader& h, RunControl&) { h.angle_unit = 0; },
         "*** angle modulus not positive, check header units"},
        {"quotient beyond 32 bits", [](ScannerHeader& h, RunControl&) { h.angle_unit = 1e-30; },
         "*** angle modulus not positive, check header units"},
        {"b(2) is 1", [](ScannerHeader& h, RunControl&) { h.cal.b[1] = 1; },
         "*** calibration parameter b out of range"},
        {"b(2) is -1", [](ScannerHeader& h, RunControl&) { h.cal.b[1] = -1; },
         "*** calibration parameter b out of range"},
        {"b(2) NaN", [nan](ScannerHeader& h, RunControl&) { h.cal.b[1] = nan; },
         "*** calibration parameter b out of range"},
        {"b(1) NaN", [nan](ScannerHeader& h, RunControl&) { h.cal.b[0] = nan; },
         "*** calibration parameter b out of range"},
        {"ratio 1", [b0_at_limit](ScannerHeader& h, RunControl&) { h.cal.b[0] = b0_at_limit, h.cal.b[1] = 0.5f; }, ""},
        {"ratio -1", [b0_at_limit](ScannerHeader& h, RunControl&) { h.cal.b[0] = -b0_at_limit, h.cal.b[1] = -0.5f; },
         ""},
        {"ratio above 1",
         [b0_at_limit](ScannerHeader& h, RunControl&) {
             // nextafter gives the smallest float above the limit, so a comparison with a
             // tolerance would fail this case.
             h.cal.b[0] = std::nextafter(b0_at_limit, 1.0f), h.cal.b[1] = 0.5f;
         },
         "*** calibration parameter b out of range"},
        {"b unused without calibration",
         [](ScannerHeader& h, RunControl& rc) { h.cal.b[1] = 1, rc.lrcal = false; }, ""},
        {"b unused without georeferencing",
         [](ScannerHeader& h, RunControl& rc) { h.cal.b[1] = 1, rc.lgeoref = false; }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Header, run control, state and capture are new for each case, so a change cannot leak
        // into the next one.
        ScannerHeader h = usable_header();
        RunControl rc;
        rc.lrcal = true;
        rc.lgeoref = true;
        c.change(h, rc);
        auto s = std::make_unique<ScanState>();
        test::Captured cap;
        std::string message;
        try {
            begin_scans(*s, h, rc, cap.out);
        } catch (const RunStop& e) {
            message = e.message();
        }
        EXPECT_EQ(message, c.message);
        // A rejected header must leave the listing empty, so the checks have to come before the
        // first print in begin_scans.
        if (!message.empty()) {
            EXPECT_EQ(cap.text(), "");
        }
    }
}

// A header epoch other than 0 is the file start even with lsync off; without it the start comes
// from hr0, min0 and sec0. The GPS sync counts as used only if the epoch is there and lsync is
// set.
TEST(BeginScans, StartEpochComesFromTheHeaderOrTheControlInput)
{
    struct Case {
        const char* what;
        double epoch_hours;
        bool lsync, lrcal;
        double file_start_epoch;
        bool gps_sync_used;
        const char* listing;
    };
    // In the first case 30 / 60 + 9 + 15 / 3600 = 9.50417. The sum is written with products and
    // with the minutes first because EXPECT_EQ allows no rounding difference.
    const Case cases[] = {
        {"no header epoch", 0, true, false, 30 * (1.0 / 60.0) + 9.0 + 15.0 * (1.0 / 3600.0), false,
         " - Riegl calibration par not used\n"
         " - Riegl header record: no gps sync found\n"
         " File start epoch:  9.50417     9 30 15.00, dtsec:   0.50\n"},
        {"header epoch not used for sync", 10, false, true, 10, false,
         " - GPS sync found, but not used\n"
         " File start epoch: 10.00000    10  0  0.00, dtsec:   0.50\n"},
        {"header epoch with sync", 10, true, true, 10, true,
         " File start epoch: 10.00000    10  0  0.00, dtsec:   0.50\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScannerHeader h = usable_header();
        h.epoch_hours = c.epoch_hours;
        RunControl rc;
        rc.hr0 = 9;
        rc.min0 = 30;
        rc.sec0 = 15;
        rc.dtsec = 0.5;
        rc.lsync = c.lsync;
        rc.lrcal = c.lrcal;
        auto s = std::make_unique<ScanState>();
        test::Captured cap;
        begin_scans(*s, h, rc, cap.out);
        EXPECT_EQ(s->file_start_epoch, c.file_start_epoch);
        EXPECT_EQ(s->gps_sync_used, c.gps_sync_used);
        EXPECT_EQ(s->angle_modulus, 10000);
        EXPECT_EQ(s->hdr.meas_per_scan, 10);
        EXPECT_EQ(cap.text(), c.listing);
    }
}

// The three measurements cover ordinary counts, the largest 24-bit counts and zeros. The syncseq
// for 3 measurements is 3 * 10 + 11 = 41, so no warning may appear in cap.
TEST_F(ScanFile, MeasurementsAndTrailerAreDecoded)
{
    Q120Header h;
    h.meas_per_scan = 3;
    h.range_unit = 0.005f;
    h.angle_unit = 0.01f;
    h.timer_unit = 0.000001f;
    ScannerFileWriter w;
    const RawMeasurement meas[] = {
        {.range_count = 20000, .amplitude = 7, .angle_count = 15000, .timer_count = 250},
        {.range_count = 16777215, .amplitude = 255, .angle_count = 9999, .timer_count = 16777215},
        {.range_count = 0, .amplitude = 0, .angle_count = 16777215, .timer_count = 0},
    };
    w.header(h).scan({.scan_counter = 65535, .gps_sync_flags = 200, .gps_seconds = 16777215, .scan_timer = 123456},
                     meas);
    start(w);
    // The high parts of the two words stay as they are.
    s.scan_counter_word = 0x12340005;
    // read_scan replaces only the low 16 bits of the counter word and the low 24 bits of the timer
    // word. Counter 65535 turns 0x12340005 into 0x1234FFFF, and timer 123456 turns 0x05000001 into
    // 0x05000000 + 123456. The kept high parts carry numbers that outgrow the file's fields.
    s.scan_timer_word = 0x05000001;

    ASSERT_TRUE(read_scan(s, in, cap.out));
    const double ru = 0.005f, au = 0.01f, tu = 0.000001f;
    const struct {
        double range, angle, timer;
        std::int32_t ampl;
    } want[] = {
        {ru * 20000, au * 10000, tu * 250, 7},  // 15000 mod 10000 = 5000, doubled
        {ru * 16777215, au * 19998, tu * 16777215, 255},
        {0, au * (2 * (16777215 % 10000)), 0, 0},
    };
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(s.range[k], want[k].range);
        EXPECT_EQ(s.angle[k], want[k].angle);
        EXPECT_EQ(s.timer[k], want[k].timer);
        EXPECT_EQ(s.ampl[k], want[k].ampl);
    }
    // 0.01f is slightly below 0.01, so 10000 times the widened unit stays below 100; a decimal
    // unit would give 100.
    EXPECT_LT(s.angle[0], 100.0);
    EXPECT_EQ(s.syncseq, 41);
    EXPECT_EQ(s.scan_counter_word, 0x1234FFFF);
    EXPECT_EQ(s.gps_sync_flags, 200);
    EXPECT_EQ(s.gps_seconds, 16777215);
    EXPECT_EQ(s.scan_timer_word, 0x05000000 + 123456);
    EXPECT_EQ(cap.text(), "");
    // The only record is used up, so this call reports the end of the data and does not stop the
    // run.
    EXPECT_FALSE(read_scan(s, in, cap.out));
}

// The quotient 400 / angle_unit / polarangle_id is cut, not rounded. For 0.001f it is 99999.995,
// so the modulus is 99999 and not 100000: count 99999 leaves 0, and count 100000 leaves 1, which
// doubles to 2.
TEST_F(ScanFile, AngleModulusComesFromTheSingleUnit)
{
    struct Case {
        float angle_unit;
        std::int32_t modulus;
        std::uint32_t count;
        std::int32_t doubled_remainder;
    };
    const Case cases[] = {
        {0.01f, 10000, 15000, 10000},   // 400 / 0.01f / 4 = 10000.0002...
        {0.001f, 99999, 99999, 0},      // 400 / 0.001f / 4 = 99999.995...
        {0.001f, 99999, 100000, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        Q120Header h;
        h.meas_per_scan = 1;
        h.angle_unit = c.angle_unit;
        h.polarangle_id = 4;
        ScannerFileWriter w;
        w.header(h).scan({}, std::vector<RawMeasurement>{{.angle_count = c.count}});
        s = ScanState{};
        start(w);
        EXPECT_EQ(s.angle_modulus, c.modulus);
        ASSERT_TRUE(read_scan(s, in, cap.out));
        EXPECT_EQ(s.angle[0], static_cast<double>(c.angle_unit) * c.doubled_remainder);
    }
}

// The leading 99 is the syncseq to write; a record of one measurement should carry 1 * 10 + 11 =
// 21. The mismatch yields one line with the found and the expected number, and the record is
// decoded as usual.
TEST_F(ScanFile, SyncseqMismatchOnlyWarns)
{
    Q120Header h;
    h.meas_per_scan = 1;
    ScannerFileWriter w;
    w.header(h).scan(99, {.gps_seconds = 5}, std::vector<RawMeasurement>{{.range_count = 300}});
    start(w);
    ASSERT_TRUE(read_scan(s, in, cap.out));
    EXPECT_EQ(cap.text(), " *** warning - syncseq not ok 99 21\n");
    EXPECT_EQ(s.range[0], static_cast<double>(0.01f) * 300);
    EXPECT_EQ(s.gps_seconds, 5);
}

// A cut before the end of the measurements ends the data quietly, while a missing or partial
// trailer stops the run. With 2 measurements the trailer starts at 2 + 2 * 10 = 22, so 22 kept
// bytes already stop although no trailer byte is there. Without measurements it starts at 2.
TEST_F(ScanFile, EndOfFileEndsTheDataUnlessItCutsTheTrailer)
{
    struct Case {
        const char* what;
        std::int16_t meas_per_scan;
        std::size_t kept;  // bytes of the second record left in the file
        bool stops;
    };
    // A record of 2 measurements is 31 bytes: syncseq 2, measurements 20, trailer 9.
    const Case cases[] = {
        {"right after the first record", 2, 0, false},
        {"inside syncseq", 2, 1, false},
        {"after syncseq", 2, 2, false},
        {"inside a measurement", 2, 17, false},
        {"at the trailer", 2, 22, true},
        {"inside the trailer", 2, 26, true},
        {"last trailer byte missing", 2, 30, true},
        {"trailer of a scan without measurements", 0, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Q120Header h;
        h.meas_per_scan = c.meas_per_scan;
        ScannerFileWriter w;
        w.header(h).scan({}, std::vector<RawMeasurement>(c.meas_per_scan));
        // Taken before the second scan is added, so the cut can be placed a chosen number of bytes
        // into the second record.
        const std::size_t first_end = w.bytes().size();
        // The second record has a wrong syncseq: its warning shows even when the record is cut.
        w.scan(7, {}, std::vector<RawMeasurement>(c.meas_per_scan));
        ScannerFileWriter cut;
        cut.raw(w.str().substr(0, first_end + c.kept));
        s = ScanState{};
        test::Captured out;
        start(cut);
        // The first record is whole and has the right syncseq, so what out holds at the end comes
        // from the second read.
        ASSERT_TRUE(read_scan(s, in, out.out));
        std::string message;
        bool more = false;
        try {
            more = read_scan(s, in, out.out);
        } catch (const RunStop& e) {
            message = e.message();
        }
        // more keeps its false when read_scan throws, so this holds for both endings and the
        // message alone tells them apart.
        EXPECT_FALSE(more);
        EXPECT_EQ(message, c.stops ? "*** end of file inside a scan record trailer of flight.dat" : "");
        // The expected syncseq is 31 for 2 measurements and 11 for none. It is compared as soon as
        // both its bytes are there, hence the limit of 2 kept bytes.
        const std::string warning = " *** warning - syncseq not ok 7 " + std::to_string(10 * c.meas_per_scan + 11) + "\n";
        EXPECT_EQ(out.text(), c.kept >= 2 ? warning : "");
    }
}

TEST(ScanRecordsFile, LongFileIsReadBackRecordByRecordAcrossBlocks)
{
    // About 3 MB: records straddle the reader's 1 MiB blocks and the writer's flushes.
    test::TempDir dir;
    const std::string path = dir.file("long.dat");
    const int scans = 300;
    const int n = 1000;
    // Recomputes a measurement from its scan and index, so nothing has to be stored for the
    // comparison. v stays below 2^24, at most 299 * 7919 + 999 * 31 = 2398750, but v * 13 can
    // exceed it, and the mask cuts it to the 24 bits a record holds.
    auto meas_of = [](int scan, int k) {
        const auto v = static_cast<std::uint32_t>(scan * 7919 + k * 31);
        return RawMeasurement{.range_count = v & 0xFFFFFF,
                              .amplitude = static_cast<std::uint8_t>(v),
                              .angle_count = (v * 13) & 0xFFFFFF,
                              .timer_count = static_cast<std::uint32_t>(k * 100)};
    };
    {
        Q120Header h;
        h.meas_per_scan = n;
        ScannerFileWriter w(path);
        w.header(h);
        for (int scan = 0; scan < scans; ++scan) {
            w.begin_scan();
            for (int k = 0; k < n; ++k) w.measurement(meas_of(scan, k));
            w.end_scan({.scan_counter = static_cast<std::uint16_t>(scan), .gps_seconds = static_cast<std::uint32_t>(scan)});
        }
        // The writer is finished and its scope left before the reader opens the path, so the file
        // is complete by then.
        w.finish();
    }
    ByteReader in;
    in.open(path);
    test::Captured cap;
    RunControl rc;
    auto s = std::make_unique<ScanState>();
    begin_scans(*s, readhdr(in, cap.out), rc, cap.out);
    const double ru = 0.01f, au = 0.01f, tu = 0.000001f;
    int read = 0;
    // One flag gathers the results of 300000 measurements; once false it stays false.
    bool all_equal = true;
    while (read_scan(*s, in, cap.out)) {
        for (int k = 0; k < n; ++k) {
            const RawMeasurement m = meas_of(read, k);
            all_equal = all_equal && s->range[k] == ru * m.range_count && s->ampl[k] == m.amplitude &&
                        s->angle[k] == au * static_cast<std::int32_t>(2 * (m.angle_count % 10000)) &&
                        s->timer[k] == tu * m.timer_count;
        }
        // The trailer must belong to the same scan as the measurements. Only the low half of the
        // counter word is compared, as read_scan leaves the high half alone.
        all_equal = all_equal && s->gps_seconds == read && (s->scan_counter_word & 0xFFFF) == read;
        ++read;
    }
    EXPECT_EQ(read, scans);
    EXPECT_TRUE(all_equal);
    // After the last, failed read the reader must stand right behind the final record: 210 + 300 *
    // 10011 = 3003510.
    EXPECT_EQ(in.offset(), 210u + static_cast<std::uint64_t>(scans) * (10 * n + 11));
}

// A counter below the previous one has started again from 0 and is carried on by
// counter_carry: consecutive numbers for the scanner's counter, which runs to 65335;
// a counter run on to 65535 steps back by 199. A number past 65535 keeps its high
// half in the counter word, so the next trailer's counter is read on top of it.
TEST_F(ScanFile, ScanCounterRestartIsCarriedOn)
{
    struct Case {
        const char* what;
        std::vector<std::uint16_t> counters;
        std::vector<std::int32_t> scan_no;
    };
    // The first scan gets number 1, so counter 60000 sets a base of 59999. A restart adds 65336: 0
    // + 65336 - 59999 = 5337, which follows 5336 for counter 65335 but lies 199 below 5536 for
    // 65535. In the last case number 65536 leaves 1 in the high half, so counter 0 is read as
    // 65536 and no restart is seen.
    const Case cases[] = {
        {"restart after 65335: consecutive", {60000, 65334, 65335, 0, 1}, {1, 5335, 5336, 5337, 5338}},
        {"restart after 65535: a step back", {60000, 65534, 65535, 0}, {1, 5535, 5536, 5337}},
        {"number past 65535: the high half stays", {0, 1, 65535, 0}, {1, 2, 65536, 65537}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Q120Header h;
        ScannerFileWriter w;
        w.header(h);
        for (std::uint16_t counter : c.counters) w.scan({.scan_counter = counter});
        s = ScanState{};
        start(w);
        for (std::size_t k = 0; k < c.counters.size(); ++k) {
            SCOPED_TRACE(c.counters[k]);
            ASSERT_TRUE(next(static_cast<std::int32_t>(k + 1)).has_value());
            EXPECT_EQ(s.scan_no, c.scan_no[k]);
            // time_scan writes the number back into the counter word, which is how its high half
            // reaches the next read_scan.
            EXPECT_EQ(s.scan_counter_word, c.scan_no[k]);
        }
    }
}

// Without the scanner's sync, a timer below the first scan's has wrapped: 40000 becomes 40000 +
// 16777215 = 16817215. That is 2^24 + 39999, so the top byte is now 1. The next trailer puts 40010
// into the low 24 bits, giving 16817226 without a second addition.
TEST_F(ScanFile, FreeRunningTimerIsUnwrappedAgainstTheFirstScan)
{
    struct Case {
        bool lsync;
        std::vector<std::int32_t> words;
    };
    const Case cases[] = {
        {false, {16750000, 16817215, 16817226}},  // adds 2^24 - 1 once; the top byte then stays
        {true, {16750000, 40000, 40010}},         // the scanner's sync is used: no correction
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lsync);
        rc.lsync = c.lsync;
        Q120Header h;
        ScannerFileWriter w;
        w.header(h).scan({.scan_timer = 16750000}).scan({.scan_timer = 40000}).scan({.scan_timer = 40010});
        s = ScanState{};
        start(w);
        for (std::size_t k = 0; k < c.words.size(); ++k) {
            ASSERT_TRUE(next(static_cast<std::int32_t>(k + 1)).has_value());
            EXPECT_EQ(s.scan_timer_word, c.words[k]);
            EXPECT_EQ(s.timer_seconds, static_cast<double>(0.000001f) * c.words[k]);
        }
    }
}

// A GPS second that has moved on while the timer still shows more than 0.999 s is taken back by 1.
// The comparison is with the previous corrected second: in the last case the third scan's 101 is
// above the corrected 100, so it becomes 100 too.
TEST_F(ScanFile, GpsSecondAheadOfTheTimerIsTakenBack)
{
    struct Case {
        const char* what;
        float timer_unit;
        std::vector<std::uint32_t> gps_seconds, timers;
        std::vector<std::int32_t> corrected;
    };
    // 0.999f equals 16760439 / 2^24, so counts 16760439 and 16760440 lie at the limit and one step
    // above it, and only the second is corrected.
    const float unit24 = 1.0f / 16777216.0f;  // timer seconds then hit 0.999f exactly
    const Case cases[] = {
        {"timer shows 0.9995 s", 0.000001f, {100, 101}, {0, 999500}, {100, 100}},
        {"timer below 0.999 s", 0.000001f, {100, 101}, {0, 999000}, {100, 101}},
        {"timer at the single 0.999", unit24, {100, 101}, {0, 16760439}, {100, 101}},
        {"timer just above the single 0.999", unit24, {100, 101}, {0, 16760440}, {100, 100}},
        {"seconds not rising", 0.000001f, {100, 100}, {0, 999500}, {100, 100}},
        {"first scan never corrected", 0.000001f, {101}, {999500}, {101}},
        {"the corrected value is the previous one", 0.000001f, {100, 101, 101}, {0, 999500, 999600}, {100, 100, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Q120Header h;
        h.timer_unit = c.timer_unit;
        ScannerFileWriter w;
        w.header(h);
        for (std::size_t k = 0; k < c.gps_seconds.size(); ++k)
            w.scan({.gps_seconds = c.gps_seconds[k], .scan_timer = c.timers[k]});
        s = ScanState{};
        start(w);
        for (std::size_t k = 0; k < c.corrected.size(); ++k) {
            ASSERT_TRUE(next(static_cast<std::int32_t>(k + 1)).has_value());
            EXPECT_EQ(s.gps_seconds, c.corrected[k]);
        }
    }
}

// The listing has the first scan's epoch, a line for each of scans 1 to 5 and no such line for
// scan 6. A step of 36 s is 0.01 h: 10 + 1800.25 / 3600 = 10.500069, then 10.510069.
TEST_F(ScanFile, FirstScansAreListedAndRepeatedWhenTheFirstIsHandledAgain)
{
    rc.lsync = true;
    Q120Header h;  // epoch 10:00:00 from GPS
    ScannerFileWriter w;
    w.header(h);
    for (std::uint32_t k = 0; k < 7; ++k)
        w.scan({.scan_counter = static_cast<std::uint16_t>(k + 20),
                .gps_sync_flags = static_cast<std::uint8_t>(k + 1),
                .gps_seconds = 1800 + 36 * k,
                .scan_timer = 250000});
    start(w);
    // The first record is abandoned (a trajectory gap): the next one is handled as scan 1 again.
    for (std::int32_t iscan : {1, 1, 2, 3, 4, 5, 6}) ASSERT_EQ(next(iscan), ScanVerdict::take);
    // The second record carries counter 21, yet is listed as number 1: handling a record as scan 1
    // takes the numbering base and the first epoch anew.
    EXPECT_EQ(cap.text(),
              "\n"
              " First scan epoch (seconds from GPS init): 1800.250000\n"
              " scan no:   1   1, time (hr) 10.500069, GPS sync flags: 0000001\n"
              "\n"
              " First scan epoch (seconds from GPS init): 1836.250000\n"
              " scan no:   1   1, time (hr) 10.510069, GPS sync flags: 0000010\n"
              " scan no:   2   2, time (hr) 10.520069, GPS sync flags: 0000011\n"
              " scan no:   3   3, time (hr) 10.530069, GPS sync flags: 0000100\n"
              " scan no:   4   4, time (hr) 10.540069, GPS sync flags: 0000101\n"
              " scan no:   5   5, time (hr) 10.550069, GPS sync flags: 0000110\n"
              " Centre of scan data every 30 sec: \n"
              "     scan no     thr       lat        lon        h   ampl  flags\n");
}

TEST_F(ScanFile, TimeWindowBoundsAreInclusive)
{
    // Timer and seconds 0 put the scan exactly at the 10 h file start.
    struct Case {
        const char* what;
        double t1, t2;
        ScanVerdict verdict;
    };
    // nextafter moves a bound one double past 10, the smallest change that puts the scan outside
    // the window.
    const Case cases[] = {
        {"at t1", 10, 12, ScanVerdict::take},
        {"at t2", 8, 10, ScanVerdict::take},
        {"just before t1", std::nextafter(10.0, 11.0), 12, ScanVerdict::skip},
        {"just after t2", 8, std::nextafter(10.0, 9.0), ScanVerdict::end},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rc.t1 = c.t1;
        rc.t2 = c.t2;
        Q120Header h;
        ScannerFileWriter w;
        w.header(h).scan({});
        s = ScanState{};
        // 3 is a mark that differs from the scan time of 10. A skipped scan overwrites last_time
        // with its own time, while take and end leave it; check_time_gap is what sets it per
        // measurement.
        s.last_time = 3;
        start(w);
        EXPECT_EQ(next(1), c.verdict);
        EXPECT_EQ(s.scan_time, 10.0);
        EXPECT_EQ(s.last_time, c.verdict == ScanVerdict::skip ? 10.0 : 3.0);
    }
}

// Scans lie one second apart, so scan 10000 has k = 9999 and time 10 + 9999 / 3600 = 12.77750. The
// 20001 records go one past the second report.
TEST_F(ScanFile, ScansBeforeT1AreReportedEveryTenThousand)
{
    rc.lsync = true;
    rc.t1 = 20;  // after the whole file
    Q120Header h;
    ScannerFileWriter w;
    w.header(h);
    const std::uint32_t records = 20001;
    for (std::uint32_t k = 0; k < records; ++k)
        w.scan({.scan_counter = static_cast<std::uint16_t>(k), .gps_seconds = k});
    start(w);
    std::int32_t iscan = 1;
    // The condition tests whether a record came back, not which verdict it got, so skipped scans
    // keep the loop going until the data ends.
    while (const auto verdict = next(iscan)) {
        ASSERT_EQ(*verdict, ScanVerdict::skip);
        ++iscan;
    }
    EXPECT_EQ(iscan, static_cast<std::int32_t>(records) + 1);
    const std::string listing = cap.text();
    // Drops the opening listing: the first line ending in flags is the column heading, and 6 is
    // the length of that word with its newline.
    const std::string skipped = listing.substr(listing.find("flags\n") + 6);
    EXPECT_EQ(skipped,
              "  10000 10000 12.77750 skipped, before t1\n"
              "  20000 20000 15.55528 skipped, before t1\n");
    // Skipped scans move last_time along, so the step to a first scan inside the window is
    // measured from the scan before it.
    EXPECT_EQ(s.last_time, s.scan_time);
}

// With nthin 3, scans 1, 4, 7 and 10 are selected by their place in the file. When t1 cuts off the
// first four, the choice stays 7 and 10; a count from the first scan in the window would give 5
// and 8. The values 1, 0 and -2 select every scan.
TEST_F(ScanFile, ThinningCountsEveryScanHandled)
{
    struct Case {
        std::int32_t nthin;
        double t1;  // hours; scan k lies at 10 h + k seconds
        std::vector<std::int32_t> processed;
    };
    // The 1e-9 h taken off t1 keeps scan 5, at 10 h + 4 s, inside the window however the sum is
    // rounded.
    const Case cases[] = {
        {3, 0, {1, 4, 7, 10}},
        {3, 10 + 4 * (1.0 / 3600.0) - 1e-9, {7, 10}},  // the first four scans before t1
        {1, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {0, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {-2, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nthin);
        rc.nthin = c.nthin;
        rc.t1 = c.t1;
        Q120Header h;
        ScannerFileWriter w;
        w.header(h);
        for (std::uint32_t k = 0; k < 10; ++k) w.scan({.scan_counter = static_cast<std::uint16_t>(k), .gps_seconds = k});
        s = ScanState{};
        start(w);
        std::vector<std::int32_t> processed;
        for (std::int32_t iscan = 1; const auto verdict = next(iscan); ++iscan)
            if (*verdict == ScanVerdict::take && scan_selected(iscan, rc.nthin)) processed.push_back(iscan);
        EXPECT_EQ(processed, c.processed);
    }
}

TEST_F(ScanFile, MeasurementTimeAddsItsTermsInOrder)
{
    // Values picked so that other groupings of the sum, or a division by 3600
    // instead of the product with 1/3600, round to another double.
    struct Case {
        std::uint32_t gps_seconds, timer_count, scan_timer;
        bool tells_grouping, tells_scaling;
    };
    const Case cases[] = {{123400, 192, 777784, true, false}, {123400, 14, 777749, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timer_count);
        rc.lsync = true;
        rc.dtsec = 0.3;
        Q120Header h;
        h.meas_per_scan = 2;
        h.time_epoch_text = epoch_text(13, 7, 41);
        ScannerFileWriter w;
        w.header(h).scan({.gps_seconds = c.gps_seconds, .scan_timer = c.scan_timer},
                         std::vector<RawMeasurement>{{.timer_count = 0}, {.timer_count = c.timer_count}});
        s = ScanState{};
        start(w);
        // time_scan has to run first, as time_measurement builds on the scan's second and timer in
        // s. Its measurement index counts from 1, so 2 means the second entry of the record.
        ASSERT_EQ(next(1), ScanVerdict::take);

        // A measurement with timer 0 is at the scan's time.
        EXPECT_EQ(time_measurement(s, 1, rc), s.scan_time);

        const double gps = c.gps_seconds;
        const double timer = static_cast<double>(0.000001f) * c.timer_count;
        const double a = static_cast<double>(0.000001f) * c.scan_timer;
        const double epoch = 7 * (1.0 / 60.0) + 13 + 41 * (1.0 / 3600.0);
        const double thr = time_measurement(s, 2, rc);
        EXPECT_EQ(thr, (((gps + timer) + a) + 0.3) * (1.0 / 3600.0) + epoch);
        // These inequalities guard the chosen counts: if another grouping gave the same double,
        // the equality above would no longer prove the order.
        if (c.tells_grouping) {
            EXPECT_NE(thr, ((gps + (timer + a)) + 0.3) * (1.0 / 3600.0) + epoch);
            EXPECT_NE(thr, (((gps + a) + timer) + 0.3) * (1.0 / 3600.0) + epoch);
            EXPECT_NE(thr, ((gps + timer) + (a + 0.3)) * (1.0 / 3600.0) + epoch);
        }
        if (c.tells_scaling) {
            EXPECT_NE(thr, (((gps + timer) + a) + 0.3) / 3600.0 + epoch);
        }
    }
}

// A step in either direction is reported if it exceeds the threshold, except at point 1 of scan 1,
// which has no predecessor. From 11 back to 10.5 is half an hour and prints 1800 seconds.
// last_time becomes thr whether or not a line is printed.
TEST(CheckTimeGap, ReportsJumpsOfMoreThanTheSingleThreshold)
{
    const double threshold = 0.0001f;  // 9.999999747378752e-05 h
    struct Case {
        const char* what;
        std::int32_t iscan, i;
        double last_time, thr;
        const char* line;
    };
    const Case cases[] = {
        {"at the single threshold", 2, 1, 0, threshold, ""},
        {"double 0.0001 is above it", 2, 1, 0, 0.0001, " ** time gap scan      2   1  0.0001000, seconds     0.360\n"},
        {"backwards", 1, 3, 11, 10.5, " ** time gap scan      1   3 10.5000000, seconds  1800.000\n"},
        {"first point of the run", 1, 1, 0, 10.5, ""},
        {"second point of the first scan", 1, 2, 0, 10.5, " ** time gap scan      1   2 10.5000000, seconds 37800.000\n"},
        {"small step", 7, 9, 10.5, 10.50001, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = std::make_unique<ScanState>();
        s->last_time = c.last_time;
        test::Captured cap;
        check_time_gap(*s, c.iscan, c.i, c.thr, cap.out);
        EXPECT_EQ(cap.text(), c.line);
        EXPECT_EQ(s->last_time, c.thr);
    }
}

}  // namespace
}  // namespace veska

namespace veska {
namespace {

// The angle count within its facet is a remainder by a divisor of the run; the
// multiplying form must equal the division for every dividend a scanner word can hold
// and beyond.
TEST(Remainder, EqualsTheDivisionRemainder)
{
    // The fixed seed makes a failure repeatable.
    std::mt19937 rng(11);
    // The divisors take in 1, powers of two, neighbours of powers of two and the largest 32-bit
    // value, the edge cases for a remainder found by multiplying.
    const std::uint32_t divisors[] = {1, 2, 3, 7, 10, 1000, 4999, 10000, 40000, 65535, 65536, 1u << 23,
                                      (1u << 24) - 1, 2147483647u, 2147483648u, 4294967295u};
    for (std::uint32_t d : divisors) {
        const Remainder r(d);
        // Dividends next to a multiple of d are where a quotient wrong by one shows. For d =
        // 4294967295 the sums wrap as unsigned values, d + 1 to 0 and 2 * d - 1 to 4294967293, and
        // are still valid dividends.
        std::vector<std::uint32_t> ns = {0, 1, d - 1, d, d + 1, 2 * d - 1, (1u << 24) - 1, 1u << 24, 4294967295u};
        // Odd turns draw from the full 32 bits, even ones from the 24 bits of a scanner count.
        for (int k = 0; k < 200000; ++k) ns.push_back(k % 2 ? rng() : rng() & 0xFFFFFF);
        for (std::uint32_t n : ns) ASSERT_EQ(r.of(n), n % d) << n << " % " << d;
    }
    EXPECT_EQ(Remainder().of(12345), 0u);  // by 1
}

}  // namespace
}  // namespace veska
