/*
 * Keeps the process-wide list of workers and hands tasks to them. Init starts each worker's thread
 * once. Dispatch picks the next worker in turn, queues the task on it and wakes it through that
 * worker's pipe. last_thread_ holds the index of the worker that got the previous task and is
 * shared by every thread that dispatches.
 */
#include "Kestrine/runtime/XThreadPool.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "Kestrine/platform/SocketStartup.h"
#include "Kestrine/runtime/XLog.h"
#include "Kestrine/runtime/XThread.h"

// A function-local static, so the pool is built on the first call, and C++ makes that
// initialization thread-safe. With the default constructor private, other pools can only come from
// copying or moving this one.
XThreadPool* XThreadPool::Get() {
    static XThreadPool pool;
    return &pool;
}

// A copy holds the same worker pointers, so both pools dispatch to the same threads. Copying
// starts and stops no worker.
XThreadPool::XThreadPool(const XThreadPool& other)
    : thread_count_(other.thread_count_),
      last_thread_(other.last_thread_.load()),
      threads_(other.threads_) {}

XThreadPool::XThreadPool(XThreadPool&& other) noexcept
    : thread_count_(other.thread_count_),
      last_thread_(other.last_thread_.load()),
      threads_(std::move(other.threads_)) {}

XThreadPool& XThreadPool::operator=(const XThreadPool& other) {
    thread_count_ = other.thread_count_;
    last_thread_.store(other.last_thread_.load());
    threads_ = other.threads_;
    return *this;
}

XThreadPool& XThreadPool::operator=(XThreadPool&& other) noexcept {
    thread_count_ = other.thread_count_;
    last_thread_.store(other.last_thread_.load());
    threads_ = std::move(other.threads_);
    return *this;
}

// The workers run until the process ends; only the list is released.
XThreadPool::~XThreadPool() = default;

void XThreadPool::Init(int count) {
    if (!threads_.empty()) {
        XLog::log(XLOG_ERROR, __FILE__, __LINE__,
                  "thread pool already has %d threads; Init(%d) ignored.", thread_count_, count);
        return;
    }
    const int version = kestrine::platform::SocketStartup::Start();
    if (version != 0) std::printf("WSAStartup version: %d\n", version);

    thread_count_ = count;
    last_thread_.store(-1);
    // A count below 1 is still recorded, so thread_count() reports it, but Dispatch then refuses
    // every task because thread_count_ is not positive.
    if (count < 1) return;
    // Worker ids run from 1 to count, while their indexes in threads_ run from 0.
    for (int i = 1; i <= count; ++i) {
        auto* worker = new XThread();
        worker->set_thread_id(i);
        worker->Start();
        threads_.push_back(worker);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool XThreadPool::Dispatch(XTask* task) {
    if (task == nullptr || thread_count_ <= 0) return false;
    // The next worker in turn; safe even when several host threads dispatch at once.
    int last = last_thread_.load(std::memory_order_relaxed);
    int next = 0;
    // On failure compare_exchange_weak reloads last with the value another thread stored, so each
    // caller gets its own step. With 3 workers and last at -1, successive calls get 0, 1, 2, then
    // 0.
    do {
        next = (last + 1) % thread_count_;
    } while (!last_thread_.compare_exchange_weak(last, next, std::memory_order_relaxed));
    XThread* worker = threads_[static_cast<size_t>(next)];
    // The task is queued before the wake-up byte is written, so the worker finds it when it reads
    // that byte.
    worker->AddTask(task);
    return worker->Activate();
}
