#pragma once
// The byte-level pieces both LAS writers share: little-endian doubles, fixed-width
// text fields, and the final header written over the provisional one.
#include <cstddef>
#include <cstdint>
#include <string>

namespace veska::las {

/// Puts a double as 8 little-endian bytes; returns the byte after it.
std::uint8_t* put_f64(std::uint8_t* p, double v);

/// Puts `text` into a field of `width` bytes, padded with NULs (cut when longer).
std::uint8_t* put_chars(std::uint8_t* p, const char* text, std::size_t width);

/// The header's bounds, max X, min X, max Y, min Y, max Z, min Z, as every reader
/// computes a coordinate: stored integer * scale + offset; all 0 without points.
/// `lo` and `hi` are the stored integers' extremes of X, Y and Z.
std::uint8_t* put_bounds(std::uint8_t* p, bool any, const std::int32_t lo[3], const std::int32_t hi[3],
                         const double scale[3], const double offset[3]);

/// Writes `n` bytes at the start of the file `fd` (the final header); stops the run,
/// naming the file `name`, on failure.
void write_at_start(int fd, const std::uint8_t* bytes, std::size_t n, const std::string& name);

/// Writes `n` bytes at the descriptor's place; stops the run, naming `name`, on failure.
void write_records(int fd, const std::uint8_t* bytes, std::size_t n, const std::string& name);

}  // namespace veska::las

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace veska::las {

/// Point records written out by a thread of their own while the next ones are made:
/// two buffers, one filled by the caller while the other goes to the file. A write
/// that fails stops the run at the next hand-over or at drain().
class RecordStream {
public:
    static constexpr std::size_t buffer_size = 1 << 20;
    RecordStream(int fd, std::string name);
    ~RecordStream();
    RecordStream(const RecordStream&) = delete;
    RecordStream& operator=(const RecordStream&) = delete;

    /// The buffer being filled.
    std::uint8_t* buffer() { return fill_.data(); }
    /// Hands the first `n` bytes of the buffer over for writing, after the write before
    /// it has ended; the buffer is then an empty one.
    void submit(std::size_t n);
    /// Waits until every byte handed over is written; stops the run when a write failed.
    void drain();

private:
    void run();
    void wait_idle(std::unique_lock<std::mutex>& lock);

    int fd_;
    std::string name_;
    std::vector<std::uint8_t> fill_, out_;
    std::size_t out_bytes_ = 0;
    bool pending_ = false, quit_ = false;
    int error_ = 0;  ///< errno of a failed write
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
};

}  // namespace veska::las
