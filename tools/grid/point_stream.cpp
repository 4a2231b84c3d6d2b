#include "point_stream.hpp"

#include <algorithm>
#include <exception>

#include "common/stop.hpp"

namespace veska::grid {

namespace {

constexpr std::size_t batches_in_flight = 8;

/// Reads up to a batch of points from where the reader stands into `b`; false once
/// the reader is at the end of its file.
bool fill(las::SurveyPointReader& reader, std::size_t file, PointBatch& b)
{
    b.file = file;
    b.first = reader.count() + 1;
    las::SurveyPoint p;
    std::size_t n = 0;
    bool more = true;
    while (n < PointBatch::capacity && (more = reader.next(p))) {
        b.lat_e7[n] = p.lat_e7;
        b.lon_e7[n] = p.lon_e7;
        b.h_mm[n] = static_cast<std::int32_t>(p.h_mm);
        ++n;
    }
    b.size = n;
    return more;
}

/// Whether every file's batches can be read wherever they lie: binary records, in
/// files that can be positioned.
bool positioned(const std::vector<std::string>& paths, las::PointFormat format)
{
    if (format != las::PointFormat::binary) return false;
    for (const std::string& path : paths)
        if (!las::can_read_again(path)) return false;
    return true;
}

}  // namespace

PointStream::PointStream(std::vector<std::string> paths, las::PointFormat format)
    : paths_(std::move(paths)), format_(format), positioned_(positioned(paths_, format)), slots_(batches_in_flight)
{
    if (!positioned_) {
        reader_ = std::thread([this] { read_in_order(); });
        return;
    }
    // The batches of every file numbered from the files' sizes. A file that cannot be
    // opened ends the numbering: its failure is due where its first batch would be.
    std::uint64_t n = 0;
    for (const std::string& path : paths_) {
        try {
            const std::uint64_t records = las::SurveyPointReader(path, format_).binary_records();
            file_start_.push_back(n);
            n += (records + PointBatch::capacity - 1) / PointBatch::capacity;
        } catch (const RunStop& e) {
            failed_at_ = n;
            failure_ = e.message();
            break;
        }
    }
    batches_ = n;
    reader_ = std::thread([this] { read_ahead(); });
}

PointStream::~PointStream()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
    }
    changed_.notify_all();
    reader_.join();
}

const PointBatch* PointStream::next()
{
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t want = released_;
    const Slot& s = slots_[want % slots_.size()];
    for (;;) {
        if (want >= failed_at_) stop(failure_);
        if (s.ready && s.number == want) return &s.batch;
        if (want >= batches_) return nullptr;
        std::uint64_t n = 0;
        if (claim(n)) {
            // Rather than wait for the batch wanted, read it, or one after it, here.
            lock.unlock();
            const std::string failure = read_batch_or_failure(cursor_, n);
            lock.lock();
            finish(n, failure);
            continue;
        }
        changed_.wait(lock);
    }
}

void PointStream::release(const PointBatch* batch)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Slot& s = slots_[released_ % slots_.size()];
        if (&s.batch != batch) return;
        s.ready = false;
        ++released_;
    }
    changed_.notify_all();
}

/// The next batch of binary files that no thread has taken, if its place is free;
/// called with the mutex held.
bool PointStream::claim(std::uint64_t& n)
{
    if (!positioned_ || claimed_ >= batches_ || claimed_ >= failed_at_ || claimed_ >= released_ + slots_.size())
        return false;
    n = claimed_++;
    return true;
}

/// Batch n read, or failed; called with the mutex held.
void PointStream::finish(std::uint64_t n, const std::string& failure)
{
    if (failure.empty()) {
        Slot& s = slots_[n % slots_.size()];
        s.number = n;
        s.ready = true;
    } else if (n < failed_at_) {
        failed_at_ = n;
        failure_ = failure;
    }
    changed_.notify_all();
}

void PointStream::read_batch(Cursor& cursor, std::uint64_t n)
{
    const std::size_t file = static_cast<std::size_t>(
        std::upper_bound(file_start_.begin(), file_start_.end(), n) - file_start_.begin() - 1);
    if (!cursor.reader || cursor.file != file) {
        cursor.reader = std::make_unique<las::SurveyPointReader>(paths_[file], format_);
        cursor.file = file;
    }
    cursor.reader->seek((n - file_start_[file]) * PointBatch::capacity);
    fill(*cursor.reader, file, slots_[n % slots_.size()].batch);
}

std::string PointStream::read_batch_or_failure(Cursor& cursor, std::uint64_t n)
{
    try {
        read_batch(cursor, n);
        return {};
    } catch (const RunStop& e) {
        return e.message();
    } catch (const std::exception& e) {
        return std::string("cannot read the point files: ") + e.what();
    }
}

/// The reading thread of binary files: the batches no thread has taken yet, in order,
/// as far as there are free places for them.
void PointStream::read_ahead()
{
    Cursor cursor;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        std::uint64_t n = 0;
        while (!cancelled_ && !claim(n)) {
            if (claimed_ >= batches_ || claimed_ >= failed_at_) return;
            changed_.wait(lock);
        }
        if (cancelled_) return;
        lock.unlock();
        const std::string failure = read_batch_or_failure(cursor, n);
        lock.lock();
        finish(n, failure);
    }
}

/// The reading thread of text files: every batch, file after file, line after line.
void PointStream::read_in_order()
{
    std::uint64_t n = 0;
    std::string failure;
    try {
        for (std::size_t f = 0; f < paths_.size(); ++f) {
            las::SurveyPointReader reader(paths_[f], format_);
            for (bool more = true; more;) {
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    changed_.wait(lock, [&] { return cancelled_ || n < released_ + slots_.size(); });
                    if (cancelled_) return;
                }
                PointBatch& b = slots_[n % slots_.size()].batch;
                more = fill(reader, f, b);
                // A file whose points fill its last batch ends with an empty one, not handed out.
                if (b.size == 0) break;
                std::lock_guard<std::mutex> lock(mutex_);
                finish(n++, {});
            }
        }
    } catch (const RunStop& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = std::string("cannot read the point files: ") + e.what();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure.empty()) {
        batches_ = n;
        changed_.notify_all();
    } else {
        finish(n, failure);
    }
}

}  // namespace veska::grid
