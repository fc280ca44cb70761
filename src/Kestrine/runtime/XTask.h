#pragma once

#include "Kestrine/KestrineApi.h"

struct event_base;

// A unit of work run by a worker of the pool. The pool sets the event base of the worker that
// runs the task and then calls Init on that worker's thread.
class KESTRINE_API XTask {
public:
    XTask() = default;
    XTask(const XTask&) = default;
    XTask& operator=(const XTask&) = default;
    virtual ~XTask();

    event_base* base() const { return base_; }
    void set_base(event_base* base) { base_ = base; }
    int thread_id() const { return thread_id_; }
    void set_thread_id(int id) { thread_id_ = id; }

    // Runs on the worker thread when the pool starts the task; the result is not used by the pool.
    virtual bool Init() = 0;

protected:
    event_base* base_ = nullptr;
    int thread_id_ = 0;
};
