/*
 * Packs header fields into little-endian bytes and moves finished bytes to a file descriptor.
 * RecordStream passes records between its caller and one writer thread, with pending_ marking
 * which side owns out_. The caller fills buffer(), calls submit(), and ends with drain(), where a
 * failure of the last write surfaces.
 */
#include "las_bytes.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/byte_stream.hpp"
#include "common/stop.hpp"
#include "common/write_fully.hpp"

namespace veska::las {

std::uint8_t* put_f64(std::uint8_t* p, double v)
{
    std::uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    p = put_le_u32(p, static_cast<std::uint32_t>(u));
    return put_le_u32(p, static_cast<std::uint32_t>(u >> 32));
}

std::uint8_t* put_chars(std::uint8_t* p, const char* text, std::size_t width)
{
    std::size_t n = std::strlen(text);
    // A text of exactly `width` bytes gets no NUL: "ab" in 4 bytes is a, b, 0, 0, but "abcd" fills
    // them all.
    for (std::size_t k = 0; k < width; ++k) p[k] = k < n ? static_cast<std::uint8_t>(text[k]) : 0;
    return p + width;
}

std::uint8_t* put_bounds(std::uint8_t* p, bool any, const std::int32_t lo[3], const std::int32_t hi[3],
                         const double scale[3], const double offset[3])
{
    for (int a = 0; a < 3; ++a) {
        p = put_f64(p, any ? hi[a] * scale[a] + offset[a] : 0.0);
        p = put_f64(p, any ? lo[a] * scale[a] + offset[a] : 0.0);
    }
    return p;
}

void write_at_start(int fd, const std::uint8_t* bytes, std::size_t n, const std::string& name)
{
    std::size_t done = 0;
    while (done < n) {
        // pwrite leaves the descriptor's own position alone, so appended records are not
        // disturbed.
        const ssize_t w = ::pwrite(fd, bytes + done, n - done, static_cast<off_t>(done));
        if (w < 0 && errno == EINTR) continue;
        // A zero return sets no errno, so EIO stands in for it.
        if (w <= 0) stop("cannot write the header of " + name + ": " + std::strerror(w < 0 ? errno : EIO));
        done += static_cast<std::size_t>(w);
    }
}

void write_records(int fd, const std::uint8_t* bytes, std::size_t n, const std::string& name)
{
    if (!write_fully(fd, reinterpret_cast<const char*>(bytes), n))
        stop("cannot write " + name + ": " + std::strerror(errno));
}

}  // namespace veska::las

namespace veska::las {

RecordStream::RecordStream(int fd, std::string name)
    : fd_(fd), name_(std::move(name)), fill_(buffer_size), out_(buffer_size), thread_([this] { run(); })
{
}

RecordStream::~RecordStream()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void RecordStream::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return pending_ || quit_; });
        // Testing pending_ rather than quit_ lets a buffer already handed over be written before
        // the thread ends.
        if (!pending_) return;
        const std::size_t n = out_bytes_;
        // The write runs unlocked; out_ stays untouched meanwhile because submit() waits for
        // pending_ to clear.
        lock.unlock();
        const bool ok = write_fully(fd_, reinterpret_cast<const char*>(out_.data()), n);
        // Taken before relocking, which might change errno.
        const int err = ok ? 0 : errno;
        lock.lock();
        if (!ok && error_ == 0) error_ = err;
        pending_ = false;
        changed_.notify_all();
    }
}

void RecordStream::wait_idle(std::unique_lock<std::mutex>& lock)
{
    changed_.wait(lock, [this] { return !pending_; });
    // error_ is never cleared, so every later submit() or drain() stops too.
    if (error_ != 0) {
        const int err = error_;
        lock.unlock();
        stop("cannot write " + name_ + ": " + std::strerror(err));
    }
}

void RecordStream::submit(std::size_t n)
{
    std::unique_lock<std::mutex> lock(mutex_);
    wait_idle(lock);
    // The swap exchanges storage without copying, so a pointer from an earlier buffer() now points
    // into the bytes being written; call buffer() again.
    fill_.swap(out_);
    out_bytes_ = n;
    pending_ = true;
    lock.unlock();
    changed_.notify_all();
}

void RecordStream::drain()
{
    std::unique_lock<std::mutex> lock(mutex_);
    wait_idle(lock);
}

}  // namespace veska::las
