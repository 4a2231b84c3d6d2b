#include "point_stream.hpp"

#include <exception>

#include "common/stop.hpp"

namespace veska::grid {

namespace {
constexpr std::size_t batches_in_flight = 4;
}

PointStream::PointStream(std::vector<std::string> paths, las::PointFormat format)
    : paths_(std::move(paths)), format_(format), batches_(batches_in_flight)
{
    for (PointBatch& b : batches_) free_.push_back(&b);
    reader_ = std::thread([this] { read_files(); });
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
    changed_.wait(lock, [this] { return !filled_.empty() || finished_; });
    if (!filled_.empty()) {
        PointBatch* b = filled_.front();
        filled_.pop_front();
        return b;
    }
    if (!failure_.empty()) stop(failure_);
    return nullptr;
}

void PointStream::release(const PointBatch* batch)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(const_cast<PointBatch*>(batch));
    }
    changed_.notify_all();
}

void PointStream::read_files()
{
    std::string failure;
    try {
        for (std::size_t f = 0; f < paths_.size(); ++f) read_file(f);
    } catch (const RunStop& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = std::string("cannot read the point files: ") + e.what();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
        failure_ = failure;
    }
    changed_.notify_all();
}

void PointStream::read_file(std::size_t file)
{
    las::SurveyPointReader reader(paths_[file], format_);
    las::SurveyPoint p;
    bool more = true;
    while (more) {
        PointBatch* b = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return !free_.empty() || cancelled_; });
            if (cancelled_) return;
            b = free_.back();
            free_.pop_back();
        }
        b->file = file;
        b->first = reader.count() + 1;
        b->size = 0;
        while (b->size < PointBatch::capacity && (more = reader.next(p))) {
            b->lat_e7[b->size] = p.lat_e7;
            b->lon_e7[b->size] = p.lon_e7;
            b->h_mm[b->size] = static_cast<std::int32_t>(p.h_mm);
            ++b->size;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (b->size > 0)
                filled_.push_back(b);
            else
                free_.push_back(b);
        }
        changed_.notify_all();
    }
}

}  // namespace veska::grid
