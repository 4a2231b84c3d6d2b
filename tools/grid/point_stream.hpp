#pragma once
// The points of several point files in batches, read and decoded on a thread of
// their own so that reading the files overlaps what is done with their points.
//
// The records of a binary file are all of one size, so each batch's place in the
// files is known from the start and any thread can read any batch with a reader of
// its own: the thread that takes the points reads batches itself whenever the next
// one is not ready, rather than wait, and both processors stay busy. Text lines have
// no fixed size: a text file is read line after line by the reading thread alone, as
// are binary files when any of the files is not a regular one (a pipe or a FIFO,
// whose bytes arrive once, in order).
// Either way the batches come out in the order of the files' points, and a fixed
// number of them circulate: memory does not grow with the number of points.
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "formats/point_records.hpp"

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

    /// The next batch, to be handed back with release() before the next call;
    /// nullptr after the last point. Stops the run with the reader's message when a
    /// file could not be read.
    const PointBatch* next();
    void release(const PointBatch* batch);

private:
    static constexpr std::uint64_t unknown = std::numeric_limits<std::uint64_t>::max();

    /// A place for one batch: the batches of all files are numbered in order, and
    /// batch n goes to place n modulo the number of places.
    struct Slot {
        PointBatch batch;
        std::uint64_t number = 0;
        bool ready = false;  ///< holds batch `number`, read and not yet released
    };
    /// A thread's reader of binary files, open on the file of the last batch it read.
    struct Cursor {
        std::size_t file = 0;
        std::unique_ptr<las::SurveyPointReader> reader;
    };

    void read_in_order();
    void read_ahead();
    bool claim(std::uint64_t& n);
    void read_batch(Cursor& cursor, std::uint64_t n);
    std::string read_batch_or_failure(Cursor& cursor, std::uint64_t n);
    void finish(std::uint64_t n, const std::string& failure);

    std::vector<std::string> paths_;
    las::PointFormat format_;
    bool positioned_;                          ///< binary regular files: batches read in any order
    std::vector<std::uint64_t> file_start_;    ///< binary files: the number of each one's first batch
    std::vector<Slot> slots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t batches_ = unknown;    ///< of all files, once known
    std::uint64_t claimed_ = 0;          ///< binary files: batches before it are taken by a thread
    std::uint64_t released_ = 0;         ///< batches handed out and back
    std::uint64_t failed_at_ = unknown;  ///< the first batch that could not be read
    std::string failure_;
    bool cancelled_ = false;
    Cursor cursor_;  ///< the taking thread's, for the batches it reads itself
    std::thread reader_;
};

}  // namespace veska::grid
