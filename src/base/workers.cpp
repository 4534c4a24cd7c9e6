#include "base/workers.h"

#include <system_error>

namespace zeb {

void WorkerPool::setThreads(int32_t threads) {
    const int32_t wanted = threads < 1 ? 1 : threads > kMostThreads ? kMostThreads : threads;
    if (wanted != wanted_) {
        stopHelpers();
        wanted_ = wanted;
    }
}

void WorkerPool::startHelpers() {
    stopping_ = false;
    // A helper waits for the first run after this one, however late it
    // starts.
    const uint64_t started = generation_;
    for (int32_t worker = static_cast<int32_t>(helpers_.size()) + 1; worker < wanted_; ++worker) {
        try {
            helpers_.emplace_back([this, worker, started] { helperLoop(worker, started); });
        } catch (const std::system_error&) {
            break;  // the run goes on with the helpers there are
        }
    }
}

void WorkerPool::stopHelpers() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& helper : helpers_) {
        helper.join();
    }
    helpers_.clear();
    stopping_ = false;
}

void WorkerPool::work(int32_t worker) {
    for (int32_t t = next_.fetch_add(1, std::memory_order_relaxed); t < count_;
         t = next_.fetch_add(1, std::memory_order_relaxed)) {
        call_(data_, t, worker);
    }
}

void WorkerPool::helperLoop(int32_t worker, uint64_t seen) {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) {
                return;
            }
            seen = generation_;
        }
        work(worker);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --busy_;
        }
        done_.notify_one();
    }
}

void WorkerPool::runTasks(int32_t count, Call call, void* data) {
    if (count <= 0) {
        return;
    }
    if (wanted_ <= 1 || count == 1) {
        for (int32_t t = 0; t < count; ++t) {
            call(data, t, 0);
        }
        return;
    }
    if (static_cast<int32_t>(helpers_.size()) + 1 < wanted_) {
        startHelpers();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        call_ = call;
        data_ = data;
        count_ = count;
        next_.store(0, std::memory_order_relaxed);
        busy_ = static_cast<int32_t>(helpers_.size());
        ++generation_;
    }
    wake_.notify_all();
    work(0);
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return busy_ == 0; });
}

}  // namespace zeb
