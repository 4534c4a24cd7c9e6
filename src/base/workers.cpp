#include "base/workers.h"

#include <chrono>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zeb {
namespace {

// Runs come in pairs within a conversion and conversions follow each
// other: a helper (and the caller waiting for the helpers) first watches
// for a short while, which costs less than being put to sleep and woken.
constexpr auto kWatch = std::chrono::microseconds(50);

template <class Done>
bool watchFor(Done done) {
    const auto until = std::chrono::steady_clock::now() + kWatch;
    for (;;) {
        for (int32_t k = 0; k < 64; ++k) {
            if (done()) {
                return true;
            }
#if defined(__SSE2__)
            _mm_pause();
#endif
        }
        if (std::chrono::steady_clock::now() >= until) {
            return done();
        }
    }
}

}  // namespace

void WorkerPool::setThreads(int32_t threads) {
    const int32_t wanted = threads < 1 ? 1 : threads > kMostThreads ? kMostThreads : threads;
    if (wanted != wanted_) {
        stopHelpers();
        wanted_ = wanted;
    }
}

void WorkerPool::startHelpers() {
    stopping_.store(false, std::memory_order_release);
    // A helper waits for the first run after this one, however late it
    // starts.
    const uint64_t started = generation_.load();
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
        stopping_.store(true, std::memory_order_release);
    }
    wake_.notify_all();
    for (std::thread& helper : helpers_) {
        helper.join();
    }
    helpers_.clear();
    stopping_.store(false, std::memory_order_release);
}

void WorkerPool::work(int32_t worker) {
    for (int32_t t = next_.fetch_add(1, std::memory_order_relaxed); t < count_;
         t = next_.fetch_add(1, std::memory_order_relaxed)) {
        call_(data_, t, worker);
    }
}

void WorkerPool::helperLoop(int32_t worker, uint64_t seen) {
    const auto woken = [&] {
        return stopping_.load(std::memory_order_acquire) ||
               generation_.load(std::memory_order_acquire) != seen;
    };
    for (;;) {
        if (!watchFor(woken)) {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, woken);
        }
        if (stopping_.load(std::memory_order_acquire)) {
            return;
        }
        seen = generation_.load(std::memory_order_acquire);
        work(worker);
        if (busy_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard<std::mutex> lock(mutex_);
            done_.notify_one();
        }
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
        busy_.store(static_cast<int32_t>(helpers_.size()), std::memory_order_relaxed);
        generation_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
    work(0);
    const auto finished = [&] { return busy_.load(std::memory_order_acquire) == 0; };
    if (!watchFor(finished)) {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, finished);
    }
}

}  // namespace zeb
