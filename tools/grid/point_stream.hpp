#pragma once
// The points of several point files, read and decoded on threads of their own in
// batches, so that reading the files overlaps what is done with their points. The
// batches of a binary file, whose records are all of one size, are decoded by two
// threads in turn, each with a reader of its own positioned at its batches; a text
// file is read line after line by one. Either way the batches come out in the order
// of the files' points, and a fixed number of them circulate: memory does not grow
// with the number of points.
#include <condition_variable>
#include <cstdint>
#include <limits>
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
    /// Stops the reading threads, wherever they are.
    ~PointStream();
    PointStream(const PointStream&) = delete;
    PointStream& operator=(const PointStream&) = delete;

    /// The next batch, to be handed back with release(); nullptr after the last point.
    /// Stops the run with the reader's message when a file could not be read.
    const PointBatch* next();
    void release(const PointBatch* batch);

private:
    /// A place for one batch. The batches of all files are numbered in order, and
    /// batch n goes to place n modulo the number of places once batch n minus that
    /// number has been released.
    struct Slot {
        PointBatch batch;
        std::uint64_t free_for = 0;  ///< the number of the batch the place takes next
        bool filled = false;         ///< holds batch free_for, not yet handed out
    };
    static constexpr std::uint64_t no_failure = std::numeric_limits<std::uint64_t>::max();

    void decode_files(std::size_t decoder);
    bool decode_file(std::size_t decoder, std::size_t file, std::uint64_t& first_batch, std::uint64_t& at);
    PointBatch* claim(std::uint64_t n);
    void hand_over(std::uint64_t n);

    std::vector<std::string> paths_;
    las::PointFormat format_;
    std::size_t decoders_;
    std::vector<Slot> slots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t next_batch_ = 0;        ///< the number of the batch next() hands out
    std::size_t finished_ = 0;            ///< decoders through every file
    std::uint64_t batches_ = 0;           ///< of all files, once a decoder is through them
    std::uint64_t failed_at_ = no_failure;  ///< the first batch that could not be read
    std::string failure_;
    bool cancelled_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace veska::grid
