/*
 * Lays out scanner headers and scan records as little-endian bytes at the end of one buffer, which
 * is drained to the output file if there is one. Appends take their space from grow(), whose
 * pointer holds only until the next grow(). A header also sets the sync word that later scans use
 * by default, so it has to come before them.
 */
#include "formats/scanner_file_writer.hpp"

#include <cstdio>
#include <cstring>

#include "common/byte_stream.hpp"
#include "common/out_file.hpp"

namespace veska {

namespace {

// Writes text blank-padded or cut to n bytes.
std::uint8_t* put_text_field(std::uint8_t* p, std::string_view s, std::size_t n)
{
    // Blanks go in first, so whatever the copy leaves uncovered is already padding: "Q120" in 8
    // bytes ends in four blanks.
    std::memset(p, ' ', n);
    std::memcpy(p, s.data(), s.size() < n ? s.size() : n);
    return p + n;
}

std::uint8_t* put_floats(std::uint8_t* p, const float* v, int n)
{
    for (int k = 0; k < n; ++k) p = put_le_f32(p, v[k]);
    return p;
}

std::int16_t record_length(std::int32_t bytes_per_scan, std::int16_t meas_per_scan)
{
    if (bytes_per_scan != -1) return static_cast<std::int16_t>(bytes_per_scan);
    // 2 sync bytes, 10 per measurement and 9 trailer bytes: 100 measurements give 1011. The
    // largest count whose length fits the signed 16 bits is 3275.
    return static_cast<std::int16_t>(10 * meas_per_scan + 11);
}

}  // namespace

std::string epoch_text(int hours, int minutes, int seconds, std::string_view date)
{
    char clock[32];
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", hours, minutes, seconds);
    std::string text(date.substr(0, 10));
    // Pads a short date too, so the clock starts at character 12 whatever the date's length.
    text.resize(11, ' ');
    text += clock;
    text.resize(32, ' ');
    return text;
}

ScannerFileWriter::ScannerFileWriter() = default;

ScannerFileWriter::ScannerFileWriter(const std::string& path) : out_(std::make_unique<OutFile>())
{
    out_->create(path);
    // grow() drains before it appends, so the buffer can pass flush_size by one append; the spare
    // 16 KiB absorbs that without a reallocation.
    buf_.reserve(flush_size + 16 * 1024);
}

ScannerFileWriter::~ScannerFileWriter()
{
    // A writer left without finish() writes what it holds; a failure here cannot be reported.
    if (!out_) return;
    // An exception leaving a destructor would end the program.
    try {
        drain();
    } catch (...) {
    }
    out_->flush_quietly();
}

void ScannerFileWriter::drain()
{
    out_->write(reinterpret_cast<const char*>(buf_.data()), buf_.size());
    buf_.clear();
}

void ScannerFileWriter::finish()
{
    if (!out_) return;
    drain();
    out_->close();
    // With out_ empty, a second finish() and the destructor return at once, and later appends stay
    // in memory.
    out_.reset();
}

ScannerFileWriter& ScannerFileWriter::header(const Q120Header& h)
{
    const std::int16_t bytes_per_scan = record_length(h.bytes_per_scan, h.meas_per_scan);
    std::uint8_t* p = grow(210);
    // Bytes no field below covers, such as 8, 9 and 47 to 56, stay zero.
    std::memset(p, 0, 210);
    put_le_u32(p + 0, static_cast<std::uint32_t>(h.hdr_bytes));
    put_le_u16(p + 4, static_cast<std::uint16_t>(bytes_per_scan));
    put_le_u8(p + 6, static_cast<std::uint8_t>(h.protocol_id));
    put_le_u8(p + 7, static_cast<std::uint8_t>(h.headerid));
    put_le_u16(p + 10, static_cast<std::uint16_t>(h.bytes_per_meas));
    put_le_u16(p + 12, static_cast<std::uint16_t>(h.meas_per_scan));
    put_le_u16(p + 18, static_cast<std::uint16_t>(h.measid));
    put_le_u8(p + 23, static_cast<std::uint8_t>(h.parIDmain));
    put_text_field(p + 26, h.instrument_id, 8);
    put_le_f32(p + 34, h.range_unit);
    put_le_f32(p + 38, h.angle_unit);
    put_le_f32(p + 42, h.timer_unit);
    put_le_u8(p + 46, static_cast<std::uint8_t>(h.polarangle_id));
    // From here the fields are contiguous: 12 floats reach offset 105, four rows of e with their
    // eps 169, the two texts 201 and 209, and syncflag fills the last byte.
    std::uint8_t* q = p + 57;
    q = put_floats(q, h.cal.a, 3);
    q = put_floats(q, h.cal.b, 3);
    q = put_floats(q, h.cal.c, 3);
    q = put_floats(q, h.cal.d, 3);
    for (int k = 0; k < 4; ++k) {
        q = put_floats(q, h.cal.e[k], 3);
        q = put_le_f32(q, h.cal.eps[k]);
    }
    q = put_text_field(q, h.time_epoch_text, 32);
    q = put_text_field(q, h.time_source, 8);
    put_le_u8(q, h.syncflag);
    // Keeps the resolved length, so a bytes_per_scan of -1 never becomes the sync word.
    syncseq_ = bytes_per_scan;
    return *this;
}

ScannerFileWriter& ScannerFileWriter::header(const Q140Header& h)
{
    const std::int16_t bytes_per_scan = record_length(h.bytes_per_scan, h.meas_per_scan);
    std::uint8_t* p = grow(47);
    // The fields shared with the Q120 header sit at the same offsets; bytes 6 to 9 and 14 to 33
    // stay zero.
    std::memset(p, 0, 47);
    put_le_u32(p + 0, static_cast<std::uint32_t>(h.hdr_bytes));
    put_le_u16(p + 4, static_cast<std::uint16_t>(bytes_per_scan));
    put_le_u16(p + 10, static_cast<std::uint16_t>(h.bytes_per_meas));
    put_le_u16(p + 12, static_cast<std::uint16_t>(h.meas_per_scan));
    put_le_f32(p + 34, h.range_unit);
    put_le_f32(p + 38, h.angle_unit);
    put_le_f32(p + 42, h.timer_unit);
    put_le_u8(p + 46, static_cast<std::uint8_t>(h.angleid));
    syncseq_ = bytes_per_scan;
    return *this;
}

void ScannerFileWriter::put(std::uint8_t* p, const RawMeasurement& m) { put_measurement(p, m); }

ScannerFileWriter& ScannerFileWriter::begin_scan(std::int16_t syncseq)
{
    put_le_u16(grow(2), static_cast<std::uint16_t>(syncseq));
    return *this;
}

ScannerFileWriter& ScannerFileWriter::end_scan(const ScanTrailer& trailer)
{
    put_trailer(grow(9), trailer);
    return *this;
}

ScannerFileWriter& ScannerFileWriter::scan(const ScanTrailer& trailer, std::span<const RawMeasurement> meas)
{
    return scan(syncseq_, trailer, meas);
}

ScannerFileWriter& ScannerFileWriter::scan(std::int16_t syncseq, const ScanTrailer& trailer,
                                           std::span<const RawMeasurement> meas)
{
    begin_scan(syncseq);
    // One grow() for all measurements keeps p valid through the loop. An empty span adds nothing,
    // leaving an 11-byte record.
    std::uint8_t* p = grow(10 * meas.size());
    for (const RawMeasurement& m : meas) {
        put(p, m);
        p += 10;
    }
    return end_scan(trailer);
}

ScannerFileWriter& ScannerFileWriter::raw(std::string_view bytes)
{
    // An empty view may hold a null pointer, which memcpy must not be given.
    if (!bytes.empty()) std::memcpy(grow(bytes.size()), bytes.data(), bytes.size());
    return *this;
}

}  // namespace veska
