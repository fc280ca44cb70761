#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include "Kestrine/KestrineApi.h"

struct event_base;
class XTask;

// One worker of the pool: an event loop on a thread of its own, a queue of tasks waiting to
// start and a pipe through which other threads wake it.
class KESTRINE_API XThread {
public:
    XThread() = default;
    ~XThread();
    XThread(const XThread&) = delete;
    XThread& operator=(const XThread&) = delete;

    int thread_id() const { return thread_id_; }
    void set_thread_id(int id) { thread_id_ = id; }
    event_base* base() const { return base_; }

    // Sets the worker up and starts its thread; on a set-up failure the worker stays without a
    // loop.
    void Start();
    // Creates the wake-up pipe, the event base and the wake-up event.
    bool Setup();
    // The worker thread's body: runs the event loop.
    void Main();
    // Called from the loop when the wake-up pipe is readable: consumes one byte, runs the calls
    // handed over, and for a task byte starts the oldest queued task.
    void Notify(int sock, short what);
    // Queues a task for this worker (it is started by a later wake-up).
    void AddTask(XTask* task);
    // Wakes the worker to start one queued task.
    bool Activate();

    // Runs fn on this worker's loop thread, in order with the loop's own callbacks. Returns
    // false (and drops fn) when the worker cannot be woken. The caller waits for the outcome
    // itself if it needs to.
    bool RunInLoop(std::function<void()> fn);
    // Whether the worker's loop is running (false before Start and after a set-up failure).
    bool IsRunning() const { return running_.load(std::memory_order_acquire); }

    // The worker whose loop runs on the calling thread, or null on any other thread.
    static XThread* Current();
    // The worker that owns an event base, or null when no worker does.
    static XThread* ForBase(const event_base* base);

private:
    using PendingCall = std::pair<uint64_t, std::function<void()>>;

    int notify_send_sock_ = -1;
    event_base* base_ = nullptr;
    std::list<XTask*> tasks_;
    std::mutex tasks_mutex_;
    int thread_id_ = 0;

    int notify_recv_sock_ = -1;
    std::list<PendingCall> calls_;  // guarded by tasks_mutex_
    uint64_t last_call_id_ = 0;     // guarded by tasks_mutex_
    std::atomic<bool> running_{false};
};
