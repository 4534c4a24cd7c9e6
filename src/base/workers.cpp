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
// A helper told that a run comes soon watches longer: the caller has the
// frame's set-up to do first (tens of microseconds, more on a loaded
// machine).
constexpr auto kWarmWatch = std::chrono::microseconds(300);

template <class Done>
bool watchFor(Done done, std::chrono::microseconds watch = kWatch) {
    const auto until = std::chrono::steady_clock::now() + watch;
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

void WorkerPool::work(int32_t worker, uint64_t generation) {
    const uint64_t run = generation & 0xFFFFFFFFu;
    for (;;) {
        uint64_t claim = claim_.load(std::memory_order_acquire);
        if ((claim >> 32) != run) {
            return;  // that run is over
        }
        const int32_t count = count_.load(std::memory_order_relaxed);
        const auto t = static_cast<int32_t>(claim & 0xFFFFFFFFu);
        if (t >= count) {
            return;
        }
        if (!claim_.compare_exchange_weak(claim, claim + 1, std::memory_order_acq_rel)) {
            continue;
        }
        // The claim succeeded within the run, which lasts until its tasks
        // are done: the task and its data are the run's.
        call_.load(std::memory_order_relaxed)(data_.load(std::memory_order_relaxed), t, worker);
        if (completed_.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
            std::lock_guard<std::mutex> lock(mutex_);
            done_.notify_one();
        }
    }
}

void WorkerPool::helperLoop(int32_t worker, uint64_t seen) {
    uint64_t warmings = warmings_.load(std::memory_order_acquire);
    const auto woken = [&] {
        return stopping_.load(std::memory_order_acquire) ||
               generation_.load(std::memory_order_acquire) != seen ||
               warmings_.load(std::memory_order_acquire) != warmings;
    };
    const auto runStarted = [&] {
        return stopping_.load(std::memory_order_acquire) ||
               generation_.load(std::memory_order_acquire) != seen;
    };
    for (;;) {
        if (!watchFor(woken)) {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, woken);
        }
        if (!runStarted()) {
            // Warmed: watch for the run that comes, then wait as before.
            warmings = warmings_.load(std::memory_order_acquire);
            if (!watchFor(runStarted, kWarmWatch)) {
                continue;
            }
        }
        if (stopping_.load(std::memory_order_acquire)) {
            return;
        }
        // A warming before this run is spent on it.
        warmings = warmings_.load(std::memory_order_acquire);
        seen = generation_.load(std::memory_order_acquire);
        work(worker, seen);
    }
}

void WorkerPool::warm() {
    if (wanted_ <= 1 || helpers_.empty()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        warmings_.fetch_add(1, std::memory_order_acq_rel);
    }
    wake_.notify_all();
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
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        call_.store(call, std::memory_order_relaxed);
        data_.store(data, std::memory_order_relaxed);
        count_.store(count, std::memory_order_relaxed);
        completed_.store(0, std::memory_order_relaxed);
        generation = generation_.load(std::memory_order_relaxed) + 1;
        claim_.store((generation & 0xFFFFFFFFu) << 32, std::memory_order_release);
        generation_.store(generation, std::memory_order_release);
    }
    wake_.notify_all();
    work(0, generation);
    const auto finished = [&] { return completed_.load(std::memory_order_acquire) == count; };
    if (!watchFor(finished)) {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, finished);
    }
}

}  // namespace zeb
