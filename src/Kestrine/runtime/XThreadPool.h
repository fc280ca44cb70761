#pragma once

#include <atomic>
#include <vector>

#include "Kestrine/KestrineApi.h"

class XThread;
class XTask;

// The process-wide pool of workers. The host calls Init once; tasks are handed to the workers in
// turn by Dispatch.
class KESTRINE_API XThreadPool {
public:
    static XThreadPool* Get();

    XThreadPool(const XThreadPool& other);
    XThreadPool(XThreadPool&& other) noexcept;
    XThreadPool& operator=(const XThreadPool& other);
    XThreadPool& operator=(XThreadPool&& other) noexcept;
    ~XThreadPool();

    // Starts `count` workers. A pool that already has workers keeps them and ignores the call.
    void Init(int count);
    // Queues the task on the next worker in turn and wakes that worker. False when there is no
    // task or no worker, or when the wake-up failed (the task then stays queued).
    bool Dispatch(XTask* task);
    // The number of workers asked for by Init; 0 before.
    int thread_count() const { return thread_count_; }

private:
    XThreadPool() = default;

    int thread_count_ = 0;
    std::atomic<int> last_thread_{-1};
    std::vector<XThread*> threads_;
};
