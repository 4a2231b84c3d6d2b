/*
 * Pins down the bytes ScannerFileWriter produces, through fixed offsets for a header, a full byte
 * string for a scan record, and a long file compared with its copy in memory. A writer made
 * without a path keeps its bytes for str() and bytes(); one made with a path has them on disk once
 * it is destroyed. Scans go out either in one scan() call or as begin_scan, measurements and
 * end_scan.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/byte_stream.hpp"
#include "formats/scanner_file_writer.hpp"
#include "support/test_files.hpp"

namespace veska {
namespace {

// No bounds check, and the pointer lives only as long as `bytes`; callers assert the size first.
const std::uint8_t* at(const std::string& bytes, std::size_t offset)
{
    return reinterpret_cast<const std::uint8_t*>(bytes.data()) + offset;
}

TEST(ScannerFileWriter, Q120HeaderFieldsSitAtTheirOffsets)
{
    Q120Header h;
    h.hdr_bytes = 258;
    h.meas_per_scan = 1;
    h.protocol_id = 6;
    h.measid = 0x1234;
    h.parIDmain = 9;
    h.instrument_id = "Q220";
    h.range_unit = 0.5f;
    h.angle_unit = 0.25f;
    h.timer_unit = 0.125f;
    h.polarangle_id = -3;
    h.cal.a[0] = 1.5f;
    h.cal.b[1] = 2.5f;
    h.cal.c[2] = 3.5f;
    h.cal.d[0] = 4.5f;
    h.cal.e[0][0] = 5.5f;
    h.cal.eps[0] = 6.5f;
    h.cal.e[1][0] = 7.5f;
    h.cal.eps[3] = 8.5f;
    h.time_epoch_text = epoch_text(9, 5, 7);
    h.time_source = "RTC";
    h.syncflag = 200;
    ScannerFileWriter w;
    w.header(h);
    const std::string b = w.str();
    ASSERT_EQ(b.size(), 210u);

    EXPECT_EQ(le_i32(at(b, 0)), 258);
    EXPECT_EQ(le_i16(at(b, 4)), 21);  // the record length of one measurement
    EXPECT_EQ(le_i8(at(b, 6)), 6);
    EXPECT_EQ(le_i8(at(b, 7)), 10);
    EXPECT_EQ(le_i16(at(b, 10)), 10);
    EXPECT_EQ(le_i16(at(b, 12)), 1);
    EXPECT_EQ(le_i16(at(b, 18)), 0x1234);
    EXPECT_EQ(le_i8(at(b, 23)), 9);
    EXPECT_EQ(b.substr(26, 8), "Q220    ");
    EXPECT_EQ(le_i8(at(b, 46)), -3);
    // From 57 on, a, b, c and d take three floats each, so b[1] is at 57 + 12 + 4 = 73. Then each
    // row of e is followed by its eps, 16 bytes a row: eps[0] at 117, eps[3] at 117 + 48 = 165.
    const struct {
        std::size_t offset;
        float value;
    } singles[] = {{34, 0.5f},  {38, 0.25f}, {42, 0.125f}, {57, 1.5f},  {73, 2.5f},
                   {89, 3.5f},  {93, 4.5f},  {105, 5.5f},  {117, 6.5f}, {121, 7.5f}, {165, 8.5f}};
    for (const auto& s : singles) EXPECT_EQ(le_f32(at(b, s.offset)), s.value) << s.offset;
    EXPECT_EQ(b.substr(169, 32), "2003/06/12 09:05:07             ");
    EXPECT_EQ(b.substr(201, 8), "RTC     ");
    // Must be read unsigned: as a signed byte 200 would be -56.
    EXPECT_EQ(le_u8(at(b, 209)), 200);
}

TEST(ScannerFileWriter, ScanRecordIsLaidOutLittleEndian)
{
    ScannerFileWriter w;
    w.scan(21, {.scan_counter = 0x0C0B, .gps_sync_flags = 0x0D, .gps_seconds = 0x100F0E, .scan_timer = 0x131211},
           std::vector<RawMeasurement>{
               {.range_count = 0x030201, .amplitude = 0x04, .angle_count = 0x070605, .timer_count = 0x0A0908}});
    // The field values are picked so that the bytes after the length count up from 01 to 13 hex,
    // which exposes any swapped byte or field. The length, 21, includes its own two bytes.
    const char want[] = "\x15\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10\x11\x12\x13";
    // The explicit length is needed because the second byte is zero and would end a C string.
    EXPECT_EQ(w.str(), std::string(want, sizeof want - 1));
}

TEST(ScannerFileWriter, FileHoldsTheSameBytesAsMemory)
{
    auto describe = [](ScannerFileWriter& w) {
        Q140Header q;
        q.meas_per_scan = 2;
        w.header(q);
        // Enough records to pass the writer's block size several times.
        for (std::uint32_t s = 0; s < 150000; ++s) {
            // Two measurements, as the header's meas_per_scan says; the scan's own fields come
            // last, as in the record.
            w.begin_scan();
            w.measurement({.range_count = s, .amplitude = static_cast<std::uint8_t>(s), .timer_count = 7});
            w.measurement({.range_count = s + 1, .angle_count = s});
            w.end_scan({.scan_counter = static_cast<std::uint16_t>(s), .gps_seconds = s});
        }
        w.raw("cut");
    };
    ScannerFileWriter memory;
    describe(memory);
    test::TempDir dir;
    const std::string path = dir.file("flight.dat");
    {
        ScannerFileWriter file(path);
        describe(file);
    }  // written out when the writer goes
    // Each scan takes 2 + 2 * 10 + 9 = 31 bytes; 47 are the header and 3 the raw "cut".
    EXPECT_EQ(memory.bytes().size(), 47u + 150000u * 31u + 3u);
    EXPECT_TRUE(test::read_file(path) == memory.str());
}

}  // namespace
}  // namespace veska
