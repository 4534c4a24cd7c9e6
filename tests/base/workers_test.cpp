// The worker pool runs every task once, on worker numbers below its thread
// count, never two at once on one worker, run after run, with or without a
// warming before, and across changes of the count (also while helpers
// watch for a run that a warming announced and that never came).
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "base/workers.h"

namespace zeb {
namespace {

TEST(WorkerPool, RunsEveryTaskOnceAndNeverTwoAtOnceOnAWorker) {
    WorkerPool pool;
    for (const int32_t threads : {1, 2, 3, 8, 1, 4}) {
        pool.setThreads(threads);
        EXPECT_EQ(pool.threads(), threads);
        for (const int32_t count : {0, 1, 7, 324}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(count) + " tasks");
            std::vector<std::atomic<int32_t>> runs(static_cast<size_t>(count));
            std::vector<std::atomic<int32_t>> inside(static_cast<size_t>(threads));
            std::atomic<bool> badWorker{false};
            std::atomic<bool> overlap{false};
            auto task = [&](int32_t t, int32_t worker) {
                if (worker < 0 || worker >= threads) {
                    badWorker = true;
                    return;
                }
                if (inside[worker].fetch_add(1) != 0) {
                    overlap = true;
                }
                runs[t].fetch_add(1);
                // Some work, so that the tasks spread over the workers.
                volatile int32_t sink = 0;
                for (int32_t k = 0; k < 2000; ++k) {
                    sink = sink + k;
                }
                inside[worker].fetch_sub(1);
            };
            if (count % 2 == 1) {
                pool.warm();
            }
            pool.run(count, task);
            EXPECT_FALSE(badWorker);
            EXPECT_FALSE(overlap);
            int32_t once = 0;
            for (const std::atomic<int32_t>& r : runs) {
                once += r.load() == 1 ? 1 : 0;
            }
            EXPECT_EQ(once, count);
        }
        pool.warm();
    }
}

TEST(WorkerPool, KeepsTheCountWithinItsRange) {
    WorkerPool pool;
    pool.setThreads(0);
    EXPECT_EQ(pool.threads(), 1);
    pool.setThreads(WorkerPool::kMostThreads + 5);
    EXPECT_EQ(pool.threads(), WorkerPool::kMostThreads);
}

}  // namespace
}  // namespace zeb
