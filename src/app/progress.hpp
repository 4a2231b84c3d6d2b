#pragma once
// The progress line of a long run on a terminal: scans processed of the total the
// scanner file's size implies, points so far and the measurement rate, on standard
// error, refreshed a few times a second and cleared at the end. Nothing is shown
// when standard error is not a terminal, so logs stay clean.
#include <cstdint>

namespace veska {

class Progress {
public:
    /// A progress line on the terminal `fd` (standard error).
    explicit Progress(int fd) : fd_(fd) {}

    /// The run reaches its scan records: `total_scans` is what the file size implies.
    void begin(std::int64_t total_scans, std::int32_t meas_per_scan);
    /// After every scan record; reads the clock only every few scans.
    void scan_done(std::int64_t scans, std::int64_t points)
    {
        if (--countdown_ > 0) return;
        countdown_ = clock_every;
        update(scans, points);
    }
    /// Removes the line from the terminal (before other text goes to it, and at the end).
    void clear();
    /// For OutFile::set_before_write: clears the line before the listing writes.
    static void clear_before_write(void* progress) { static_cast<Progress*>(progress)->clear(); }

private:
    static constexpr int clock_every = 16;
    void update(std::int64_t scans, std::int64_t points);
    int fd_;
    int countdown_ = clock_every;
    bool shown_ = false;
    std::int64_t total_scans_ = 0;
    std::int32_t meas_per_scan_ = 0;
    double start_ = 0;       ///< seconds, monotonic clock
    double next_draw_ = 0;   ///< seconds, monotonic clock
};

}  // namespace veska
