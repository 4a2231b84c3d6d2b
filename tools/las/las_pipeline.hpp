#pragma once
// The points of a LAS file on their way from the thread that reads (or makes) them to
// a thread that transforms them into the file's CRS and encodes their records: a ring
// of a few batches, each filled on one side while the others wait or are worked on.
// The batches are taken in the order they were handed over, so that the file is the
// same as one thread would write; memory use does not depend on the number of points.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "formats/point_records.hpp"
#include "las14_file.hpp"
#include "scanner/scan_records.hpp"

namespace veska::las {

/// Points a batch is filled with; a scan of a line adds up to iscandim more once a
/// batch is nearly full.
inline constexpr std::size_t batch_points = 8192;
inline constexpr std::size_t batch_room = batch_points + static_cast<std::size_t>(iscandim);

/// One batch of points: WGS 84 positions, then X and Y, and the rest of each record;
/// from a point file, the records as read, of which the rest is formed.
struct PointBatch {
    std::size_t n = 0;
    std::vector<formats::SurveyPoint> read;  ///< sized by a point file's reader only
    std::vector<double> lat = std::vector<double>(batch_room), lon = std::vector<double>(batch_room);
    std::vector<double> x = std::vector<double>(batch_room), y = std::vector<double>(batch_room);
    std::vector<Las14Point> points = std::vector<Las14Point>(batch_room);
};

/// Hands filled batches to a thread of its own that does `work` on each, in order.
/// A stop (or any failure) in `work` ends the thread's work; the filling side hears
/// of it, as that stop, at its next hand-over or at finish(). The thread is ended and
/// joined when the pipeline goes, whatever state it is in.
class BatchPipeline {
public:
    static constexpr std::size_t depth = 4;
    using Work = std::function<void(PointBatch&)>;

    explicit BatchPipeline(Work work);
    ~BatchPipeline();
    BatchPipeline(const BatchPipeline&) = delete;
    BatchPipeline& operator=(const BatchPipeline&) = delete;

    /// The batch to fill next, once the work on what it held before has ended. Throws
    /// the work's stop when it failed.
    PointBatch& next_batch();
    /// Hands the batch of next_batch() over to the work.
    void hand_over();
    /// Waits until the work is done on every batch handed over; throws its stop when
    /// it failed.
    void finish();

private:
    void run();
    void wait(std::unique_lock<std::mutex>& lock, std::uint64_t done_at_least);

    Work work_;
    std::vector<PointBatch> batches_;
    std::uint64_t handed_ = 0, done_ = 0;  ///< batches handed over, and done with, so far
    bool quit_ = false;
    std::exception_ptr failure_;
    std::mutex mutex_;
    std::condition_variable handed_one_, done_one_;
    std::thread thread_;
};

}  // namespace veska::las
