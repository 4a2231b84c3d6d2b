/*
 * Keeps one status line on a terminal, redrawn in place at a limited rate. begin() sets the clock
 * and totals, update() draws when its time has come, and clear() removes the line so that other
 * text can use it.
 */
#include "app/progress.hpp"

#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "common/write_fully.hpp"

namespace veska {

namespace {

constexpr double first_after = 1.0;  ///< seconds: a short run shows no progress at all
constexpr double refresh = 0.25;     ///< seconds between two drawings

// The monotonic clock is unaffected by changes to the system time; only differences between two
// calls mean anything.
double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void put(int fd, const char* text, std::size_t n)
{
    // A terminal that refuses progress loses nothing else.
    write_fully(fd, text, n);
}

}  // namespace

void Progress::begin(std::int64_t total_scans, std::int32_t meas_per_scan)
{
    total_scans_ = total_scans;
    meas_per_scan_ = meas_per_scan;
    start_ = now();
    next_draw_ = start_ + first_after;
    countdown_ = clock_every;
}

void Progress::update(std::int64_t scans, std::int64_t points)
{
    const double t = now();
    if (t < next_draw_) return;
    next_draw_ = t + refresh;
    const double rate = static_cast<double>(scans) * meas_per_scan_ / (t - start_);
    char rate_text[32];
    if (rate >= 1e6)
        std::snprintf(rate_text, sizeof rate_text, "%.2f M", rate / 1e6);
    else
        std::snprintf(rate_text, sizeof rate_text, "%.0f", rate);
    char text[160];
    int n;
    if (total_scans_ > 0) {
        // The carriage return restarts the line and the closing sequence erases leftovers of a
        // longer one. The percentage is cut, not rounded: 1999 of 2000 shows 99%.
        n = std::snprintf(text, sizeof text, "\rveska: scan %lld of %lld (%lld%%), %lld points, %s measurements/s\033[K",
                          static_cast<long long>(scans), static_cast<long long>(total_scans_),
                          static_cast<long long>(scans * 100 / total_scans_), static_cast<long long>(points), rate_text);
    } else {
        n = std::snprintf(text, sizeof text, "\rveska: scan %lld, %lld points, %s measurements/s\033[K",
                          static_cast<long long>(scans), static_cast<long long>(points), rate_text);
    }
    put(fd_, text, static_cast<std::size_t>(n));
    shown_ = true;
}

// Repeated calls write nothing until update() has drawn again.
void Progress::clear()
{
    if (!shown_) return;
    shown_ = false;
    put(fd_, "\r\033[K", 4);
}

}  // namespace veska
