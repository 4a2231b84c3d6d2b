#pragma once
// Writes scanner files from a readable description: a Q120/220 or Q140 header,
// then scan records with their measurements and trailers. Used to make test files
// and simulated flights; the bytes are appended to a buffer and, when a file is
// named, written out in large blocks.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_stream.hpp"
#include "common/riegl_calibration.hpp"

namespace veska {

class OutFile;

/// The time_epoch_text of a header: a date of 10 characters and a blank, then
/// hh:mm:ss at characters 12 to 19, blank-padded to 32 characters.
std::string epoch_text(int hours, int minutes, int seconds, std::string_view date = "2003/06/12");

/// Description of a Q120/220 header (210 bytes). A bytes_per_scan of -1 stands
/// for the record length of meas_per_scan measurements, 10 * meas_per_scan + 11.
struct Q120Header {
    std::int32_t hdr_bytes = 210;
    std::int32_t bytes_per_scan = -1;
    std::int8_t protocol_id = 1;
    std::int8_t headerid = 10;
    std::int16_t bytes_per_meas = 10;
    std::int16_t meas_per_scan = 0;
    std::int16_t measid = 77;
    std::int8_t parIDmain = 8;
    std::string instrument_id = "Q120";  ///< blank-padded or cut to 8 characters
    float range_unit = 0.01f;            ///< metres per range count
    float angle_unit = 0.01f;            ///< gon per angle count
    float timer_unit = 0.000001f;        ///< seconds per timer count
    std::int8_t polarangle_id = 4;
    RieglCalibration cal;
    std::string time_epoch_text = epoch_text(10, 0, 0);  ///< blank-padded or cut to 32
    std::string time_source = "GPS";                      ///< blank-padded or cut to 8
    std::uint8_t syncflag = 1;
};

/// Description of a Q140 header (47 bytes). A bytes_per_scan of -1 as above.
struct Q140Header {
    std::int32_t hdr_bytes = 47;
    std::int32_t bytes_per_scan = -1;
    std::int16_t bytes_per_meas = 10;
    std::int16_t meas_per_scan = 0;
    float range_unit = 0.01f;
    float angle_unit = 0.01f;
    float timer_unit = 0.000001f;
    std::int8_t angleid = 4;
};

/// One measurement as the scanner records it: raw counts.
struct RawMeasurement {
    std::uint32_t range_count = 0;  ///< 24 bits
    std::uint8_t amplitude = 0;
    std::uint32_t angle_count = 0;  ///< 24 bits
    std::uint32_t timer_count = 0;  ///< 24 bits
};

/// The nine trailer bytes of a scan record.
struct ScanTrailer {
    std::uint16_t scan_counter = 0;
    std::uint8_t gps_sync_flags = 0;
    std::uint32_t gps_seconds = 0;  ///< 24 bits
    std::uint32_t scan_timer = 0;   ///< 24 bits
};

/// Puts a measurement's 10 bytes at p as the scanner records them: range count (24
/// bits), amplitude, angle count and timer count (24 bits each), little-endian.
/// Returns the position after them.
inline std::uint8_t* put_measurement(std::uint8_t* p, std::uint32_t range_count, std::uint32_t amplitude,
                                     std::uint32_t angle_count, std::uint32_t timer_count)
{
    // The first eight bytes as one word, then the timer count's upper two bytes.
    const std::uint64_t head = (range_count & 0xFFFFFF) | std::uint64_t{amplitude & 0xFF} << 24 |
                               std::uint64_t{angle_count & 0xFFFFFF} << 32 | std::uint64_t{timer_count & 0xFF} << 56;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &head, 8);
        p += 8;
    } else {
        p = put_le_u32(p, static_cast<std::uint32_t>(head));
        p = put_le_u32(p, static_cast<std::uint32_t>(head >> 32));
    }
    return put_le_u16(p, static_cast<std::uint16_t>(timer_count >> 8));
}

inline std::uint8_t* put_measurement(std::uint8_t* p, const RawMeasurement& m)
{
    return put_measurement(p, m.range_count, m.amplitude, m.angle_count, m.timer_count);
}

/// Puts a scan trailer's 9 bytes at p. Returns the position after them.
inline std::uint8_t* put_trailer(std::uint8_t* p, const ScanTrailer& t)
{
    p = put_le_u16(p, t.scan_counter);
    p = put_le_u8(p, t.gps_sync_flags);
    p = put_le_u24(p, t.gps_seconds);
    return put_le_u24(p, t.scan_timer);
}

/// Bytes of a scan record of n measurements: the sync word, 10 bytes a measurement,
/// the 9 trailer bytes.
constexpr std::size_t scan_record_bytes(std::size_t n) { return 10 * n + 11; }

class ScannerFileWriter {
public:
    /// Keeps the bytes in memory (see bytes() and str()).
    ScannerFileWriter();
    /// Creates or replaces the named file and writes to it in large blocks; stops
    /// the run when the file cannot be written.
    explicit ScannerFileWriter(const std::string& path);
    ~ScannerFileWriter();
    ScannerFileWriter(const ScannerFileWriter&) = delete;
    ScannerFileWriter& operator=(const ScannerFileWriter&) = delete;

    /// Appends a Q120/220 header; its bytes_per_scan becomes the default syncseq.
    ScannerFileWriter& header(const Q120Header& h);
    /// Appends a Q140 header; its bytes_per_scan becomes the default syncseq.
    ScannerFileWriter& header(const Q140Header& h);

    /// Appends one scan record with the default syncseq. The measurements are
    /// written as given: their number should be the header's meas_per_scan.
    ScannerFileWriter& scan(const ScanTrailer& trailer, std::span<const RawMeasurement> meas = {});
    /// Appends one scan record with the given syncseq.
    ScannerFileWriter& scan(std::int16_t syncseq, const ScanTrailer& trailer,
                            std::span<const RawMeasurement> meas = {});

    /// Piecewise scan record for long files: begin_scan, measurement per
    /// measurement, end_scan with the trailer.
    ScannerFileWriter& begin_scan() { return begin_scan(syncseq_); }
    ScannerFileWriter& begin_scan(std::int16_t syncseq);
    ScannerFileWriter& measurement(const RawMeasurement& m)
    {
        std::uint8_t* p = grow(10);
        put(p, m);
        return *this;
    }
    ScannerFileWriter& end_scan(const ScanTrailer& trailer);

    /// Appends bytes as they stand (a damaged or cut record).
    ScannerFileWriter& raw(std::string_view bytes);

    /// The bytes kept in memory (all of them when no file is named).
    const std::vector<std::uint8_t>& bytes() const { return buf_; }
    std::string str() const { return std::string(buf_.begin(), buf_.end()); }

    /// Writes what is left to the named file and closes it; also done on destruction.
    void finish();

private:
    static constexpr std::size_t flush_size = 1 << 20;

    std::uint8_t* grow(std::size_t n)
    {
        if (out_ && buf_.size() >= flush_size) drain();
        const std::size_t old = buf_.size();
        buf_.resize(old + n);
        return buf_.data() + old;
    }
    static void put(std::uint8_t* p, const RawMeasurement& m);
    void drain();

    std::vector<std::uint8_t> buf_;
    std::unique_ptr<OutFile> out_;
    std::int16_t syncseq_ = 0;
};

}  // namespace veska
