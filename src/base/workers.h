// A converter's worker threads: one conversion's independent tasks (video
// segments, output bands) shared among the caller's thread and helpers that
// wait between conversions. With one thread, every task runs on the caller's
// thread, in order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace zeb {

class WorkerPool {
  public:
    static constexpr int32_t kMostThreads = 64;

    WorkerPool() = default;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool() { stopHelpers(); }

    // The threads that take part in run(), the caller's included: 1 to
    // kMostThreads. Helpers are started on the first run that needs them; a
    // pool whose helpers cannot be started runs on fewer.
    void setThreads(int32_t threads);
    int32_t threads() const { return wanted_; }

    // Tells the helpers that a run comes soon: those asleep wake and watch
    // for it while the caller does the work before it, so that the run
    // does not wait for them to be woken. Nothing with one thread, or before
    // the first run has started the helpers.
    void warm();

    // Runs task(t, worker) for every t in 0 .. count - 1 and returns when all
    // have run. Workers are numbered 0 (the caller) .. threads() - 1; no
    // two tasks run on the same worker at once, so a task may use its
    // worker's scratch. Tasks are taken in increasing order.
    template <class Task>
    void run(int32_t count, Task& task) {
        runTasks(
            count,
            [](void* data, int32_t t, int32_t worker) { (*static_cast<Task*>(data))(t, worker); },
            &task);
    }

  private:
    using Call = void (*)(void*, int32_t, int32_t);
    void runTasks(int32_t count, Call call, void* data);
    void startHelpers();
    void stopHelpers();
    void helperLoop(int32_t worker, uint64_t seen);
    void work(int32_t worker, uint64_t generation);

    int32_t wanted_ = 1;
    std::vector<std::thread> helpers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::atomic<uint64_t> generation_{0};  // one per run
    std::atomic<uint64_t> warmings_{0};    // one per warm()
    std::atomic<bool> stopping_{false};
    // The present run: its task, the tasks done, and the next task to take
    // beside the low 32 bits of the run's generation, so that a helper that
    // comes late to a run takes nothing from the next one. A run ends when
    // its tasks are done, whichever helpers took part.
    std::atomic<Call> call_{nullptr};
    std::atomic<void*> data_{nullptr};
    std::atomic<int32_t> count_{0};
    std::atomic<int32_t> completed_{0};
    std::atomic<uint64_t> claim_{0};
};

}  // namespace zeb
