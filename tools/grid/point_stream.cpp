#include "point_stream.hpp"

#include <exception>

#include "common/stop.hpp"

namespace veska::grid {

namespace {
// Decoders of a binary file: decoding is the larger part of a point's cost, and two
// share it with the thread that bins the points.
constexpr std::size_t binary_decoders = 2;
constexpr std::size_t batches_per_decoder = 4;
}

PointStream::PointStream(std::vector<std::string> paths, las::PointFormat format)
    : paths_(std::move(paths)), format_(format),
      decoders_(format == las::PointFormat::binary ? binary_decoders : 1), slots_(decoders_ * batches_per_decoder)
{
    for (std::size_t k = 0; k < slots_.size(); ++k) slots_[k].free_for = k;
    for (std::size_t d = 0; d < decoders_; ++d) threads_.emplace_back([this, d] { decode_files(d); });
}

PointStream::~PointStream()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
}

const PointBatch* PointStream::next()
{
    std::unique_lock<std::mutex> lock(mutex_);
    Slot& s = slots_[next_batch_ % slots_.size()];
    changed_.wait(lock, [&] {
        return (s.filled && s.free_for == next_batch_) || next_batch_ >= failed_at_ ||
               (finished_ == decoders_ && next_batch_ >= batches_);
    });
    if (s.filled && s.free_for == next_batch_) {
        ++next_batch_;
        return &s.batch;
    }
    if (next_batch_ >= failed_at_) stop(failure_);
    return nullptr;
}

void PointStream::release(const PointBatch* batch)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (Slot& s : slots_) {
            if (&s.batch != batch) continue;
            s.filled = false;
            s.free_for += slots_.size();
        }
    }
    changed_.notify_all();
}

PointBatch* PointStream::claim(std::uint64_t n)
{
    std::unique_lock<std::mutex> lock(mutex_);
    Slot& s = slots_[n % slots_.size()];
    changed_.wait(lock, [&] { return (s.free_for == n && !s.filled) || cancelled_; });
    return cancelled_ ? nullptr : &s.batch;
}

void PointStream::hand_over(std::uint64_t n)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        slots_[n % slots_.size()].filled = true;
    }
    changed_.notify_all();
}

void PointStream::decode_files(std::size_t decoder)
{
    std::uint64_t first_batch = 0;  // the number of the current file's first batch
    std::uint64_t at = decoder;     // the batch being read
    std::string failure;
    try {
        for (std::size_t f = 0; f < paths_.size(); ++f)
            if (!decode_file(decoder, f, first_batch, at)) return;
    } catch (const RunStop& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = std::string("cannot read the point files: ") + e.what();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failure.empty()) {
            ++finished_;
            batches_ = first_batch;
        } else if (at < failed_at_) {
            failed_at_ = at;
            failure_ = failure;
        }
    }
    changed_.notify_all();
}

/// Reads this decoder's batches of one file: every one of a text file, every
/// decoders_-th of a binary one. False when the stream was cancelled.
bool PointStream::decode_file(std::size_t decoder, std::size_t file, std::uint64_t& first_batch, std::uint64_t& at)
{
    constexpr std::size_t capacity = PointBatch::capacity;
    at = first_batch + decoder;
    las::SurveyPointReader reader(paths_[file], format_);
    const bool positioned = decoders_ > 1;
    const std::uint64_t batches =
        positioned ? (reader.binary_records() + capacity - 1) / capacity : std::numeric_limits<std::uint64_t>::max();
    las::SurveyPoint p;
    bool more = true;
    std::uint64_t j = decoder;
    for (; j < batches && more; j += decoders_) {
        at = first_batch + j;
        PointBatch* b = claim(at);
        if (!b) return false;
        if (positioned) reader.seek(j * capacity);
        b->file = file;
        b->first = reader.count() + 1;
        b->size = 0;
        while (b->size < capacity && (more = reader.next(p))) {
            b->lat_e7[b->size] = p.lat_e7;
            b->lon_e7[b->size] = p.lon_e7;
            b->h_mm[b->size] = static_cast<std::int32_t>(p.h_mm);
            ++b->size;
        }
        // A text file whose points fill its last batch ends with an empty one, which
        // is not handed out: its number goes to the next file's first batch.
        if (b->size == 0 && !positioned) break;
        hand_over(at);
    }
    first_batch += positioned ? batches : j;
    return true;
}

}  // namespace veska::grid
