/*
 * Runs one worker thread over a ring of batches guarded by one mutex. The filling side alternates
 * next_batch() and hand_over(), which moves handed_ on, and run() follows with done_. Batch k
 * lives in slot k % depth, so the two counters alone tell which slots are free. finish() must come
 * before destruction, since batches still waiting when quit_ is set are dropped.
 */
#include "las_pipeline.hpp"

namespace veska::las {

// thread_ is declared last, so the mutex, conditions and batches exist before run() starts.
BatchPipeline::BatchPipeline(Work work) : work_(std::move(work)), batches_(depth), thread_([this] { run(); }) {}

BatchPipeline::~BatchPipeline()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    handed_one_.notify_all();
    thread_.join();
}

void BatchPipeline::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        handed_one_.wait(lock, [this] { return done_ < handed_ || quit_; });
        if (quit_) return;
        PointBatch& b = batches_[done_ % depth];
        // The work runs unlocked so that other slots can be filled meanwhile; done_ has not moved,
        // which keeps this slot the worker's.
        lock.unlock();
        std::exception_ptr failed;
        try {
            work_(b);
        } catch (...) {
            failed = std::current_exception();
        }
        lock.lock();
        if (failed) {
            failure_ = failed;
            done_one_.notify_all();
            return;
        }
        ++done_;
        done_one_.notify_all();
    }
}

void BatchPipeline::wait(std::unique_lock<std::mutex>& lock, std::uint64_t done_at_least)
{
    done_one_.wait(lock, [this, done_at_least] { return done_ >= done_at_least || failure_; });
    if (failure_) {
        const std::exception_ptr failed = failure_;
        lock.unlock();
        std::rethrow_exception(failed);
    }
}

PointBatch& BatchPipeline::next_batch()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The slot of batch `handed_` held batch `handed_ - depth` before; a failure of
    // the work is told here already when the slot was free.
    wait(lock, handed_ >= depth ? handed_ - depth + 1 : 0);
    // With depth 4, batch 5 reuses slot 1 and so needs done_ >= 2.
    return batches_[handed_ % depth];
}

void BatchPipeline::hand_over()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++handed_;
    }
    handed_one_.notify_one();
}

void BatchPipeline::finish()
{
    std::unique_lock<std::mutex> lock(mutex_);
    wait(lock, handed_);
}

}  // namespace veska::las
