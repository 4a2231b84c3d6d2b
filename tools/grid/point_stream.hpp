#pragma once
// The points of several point files, read and decoded on a thread of their own in
// batches, so that reading the files overlaps what is done with their points. A
// fixed number of batches circulate between the two threads: memory does not grow
// with the number of points.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "survey_points.hpp"

namespace veska::grid {

/// Consecutive points of one point file, in the units of the file's records.
struct PointBatch {
    static constexpr std::size_t capacity = 8192;
    std::size_t file = 0;       ///< index of the point file in the stream's list
    std::uint64_t first = 0;    ///< the first point's number in its file, from 1
    std::size_t size = 0;
    std::int64_t lat_e7[capacity], lon_e7[capacity];
    std::int32_t h_mm[capacity];
};

class PointStream {
public:
    /// Starts reading the files, in their order.
    PointStream(std::vector<std::string> paths, las::PointFormat format);
    /// Stops the reading thread, wherever it is.
    ~PointStream();
    PointStream(const PointStream&) = delete;
    PointStream& operator=(const PointStream&) = delete;

    /// The next batch, to be handed back with release(); nullptr after the last point.
    /// Stops the run with the reader's message when a file could not be read.
    const PointBatch* next();
    void release(const PointBatch* batch);

private:
    void read_files();
    void read_file(std::size_t file);

    std::vector<std::string> paths_;
    las::PointFormat format_;
    std::vector<PointBatch> batches_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<PointBatch*> free_;
    std::deque<PointBatch*> filled_;
    bool finished_ = false, cancelled_ = false;
    std::string failure_;
    std::thread reader_;
};

}  // namespace veska::grid
